// The CPU an idle phone's service loop uses: the loop runs for 60 s of real time against the local network with a
// connected wallet that has a handle and coins, polling the inbox and refreshing the balance as it does at home.
// Only the service loop (and the call txid worker it starts) runs in this process, so the figure, the share of one
// core this process used meanwhile, is the loop's alone: the audio thread, the audio sender and the fetch worker
// are not running. BM_IdlePhone (call_bench.cpp) measures a whole idle phone.
//
// On the shared 8-core development machine (Release): 1.3 to 1.8 % of a core while every chain, quota and rate
// request opened a new TLS connection and the loop re-read and re-wrote its files on every pass; 0.36 to 0.46 %
// with kept connections (about 258 inbox queries a minute). What remains is mostly the requests themselves
// (libcurl, TLS records and the kernel's loopback path, some 0.3 ms of CPU each) and the loop's wake-ups.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

#include "phone/app_state.hpp"
#include "phone/service_loop.hpp"
#include "phone/store.hpp"
#include "phone/web_client.hpp"
#include "platform/curl_transfer.hpp"
#include "support/keldra_fixture.hpp"
#include "support/localnet_fixture.hpp"
#include "support/temp_home.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_state.hpp"

namespace {

constexpr const char* sample_mnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr const char* sample_main_address = "18pBoqRpHUYf9udsab5G9LT3vQUPxEyMFf";
constexpr const char* sample_identity_pub = "02ded4e1e697bc768d79dd3f5c95cd56f332fdcf483c2a36933ba6c81d29bcf8b4";

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_IdleServiceLoopCpu(benchmark::State& state) {
  platform::start_curl();
  test_support::temp_home home;
  test_support::localnet_fixture net;
  net.register_handle("bob", sample_identity_pub, sample_main_address);
  net.fund(sample_main_address, 50'000);
  net.mine();
  const nlohmann::json document = {{"version", 2}, {"mnemonic", sample_mnemonic}, {"backup", true},
                                   {"recv", {0, 0, 0, 0, 0, 0}}, {"paymail", "bob"}};
  const std::string id = test_support::keldra::new_wallet_id();
  if (!test_support::keldra::write_wallet(id, document.dump(), test_support::keldra::wallet_form::plain)) {
    state.SkipWithError("no wallet");
    return;
  }
  {
    auto lock = wallet::lock_wallet();
    wallet::bound_wallet_id = id;
    if (!wallet::load_wallet()) {
      state.SkipWithError("the wallet does not load");
      return;
    }
  }
  const auto seconds = static_cast<int>(state.range(0));
  double used = 0;
  for (auto _ : state) {
    phone::app_running = true;
    std::thread loop(&phone::phone_service_worker);
    std::this_thread::sleep_for(std::chrono::seconds(5));  // signed in, first refresh done
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    used = process_cpu_seconds() - before;
    phone::app_running = false;
    loop.join();
  }
  state.counters["cpu_percent_of_a_core"] = 100.0 * used / seconds;
  state.counters["inbox_queries"] = static_cast<double>(net.requests("oi_txids"));
  phone::switch_handle("");
  phone::close_host_session();
}
BENCHMARK(BM_IdleServiceLoopCpu)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
