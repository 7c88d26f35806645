// The CPU one poll of an idle phone costs on its own thread, against the local network: the inbox query on the
// kept service-host connection, and the unconfirmed history on the chain explorer. Each figure is the median of
// 40 requests, each after a pause as long as an idle poll's, CPU of the calling thread only (the transfer runs on
// it: the service host's on the slot's kept connection, the explorer's through libcurl), and each request's answer
// is checked so that a refused or empty request does not pass for a cheap one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <ctime>
#include <string>
#include <vector>


#include "anchor.hpp"
#include "phone/host_requests.hpp"
#include "platform/curl_transfer.hpp"
#include "platform/network_settings.hpp"
#include "phone/web_client.hpp"
#include "support/localnet_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

constexpr const char* sample_main_address = "18pBoqRpHUYf9udsab5G9LT3vQUPxEyMFf";

// A GET on the chain explorer as the inbox makes it: the base URL names the host and the path prefix.
std::string explorer_get(const std::string& path) {
  const std::string& base = platform::current_network().woc_base_url;
  const std::size_t slash = base.find('/', 8);
  const std::string host = base.substr(8, slash == std::string::npos ? std::string::npos : slash - 8);
  const std::string prefix = slash == std::string::npos ? std::string() : base.substr(slash);
  return phone::https_get(host, prefix + path, 2500, nullptr, 0);
}

// The median CPU of one request made as the idle phone makes it: a pause of a poll's length before each, so that
// the caches are as cold as they are then, and the pause itself not counted.
template <class Request>
double median_request_ms(Request request, benchmark::State& state) {
  std::vector<double> requests;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const double start = bench_anchor::thread_cpu_ms();
    if (!request()) {
      state.SkipWithError("a request gave no usable answer");
      return 0;
    }
    requests.push_back(bench_anchor::thread_cpu_ms() - start);
  }
  std::sort(requests.begin(), requests.end());
  return requests[requests.size() / 2];
}

void BM_PollRequestCpu(benchmark::State& state) {
  platform::start_curl();
  test_support::temp_home home;
  test_support::localnet_fixture net;
  net.fund(sample_main_address, 50'000);
  const double anchor = bench_anchor::libgsm_second_ms();
  double inbox_ms = 0, history_ms = 0;
  for (auto _ : state) {
    inbox_ms = median_request_ms(
        [] {
          const std::string body = phone::https_get(platform::current_network().service_host,
                                                    phone::inbox_query_path(sample_main_address, phone::inbox_query_limit), 2000, nullptr, 0);
          return phone::parse_inbox_answer(body).kind == phone::inbox_answer_kind::txids;
        },
        state);
    history_ms = median_request_ms(
        [] {
          const std::string body =
              explorer_get("/address/" + std::string(sample_main_address) + "/unconfirmed/history");
          return body.find(']') != std::string::npos;
        },
        state);
  }
  state.counters["inbox_query_cpu_ms"] = inbox_ms;
  state.counters["unconfirmed_history_cpu_ms"] = history_ms;
  bench_anchor::report(state, anchor, {"inbox_query_cpu_ms", "unconfirmed_history_cpu_ms"});
  phone::close_host_session();
}
BENCHMARK(BM_PollRequestCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
