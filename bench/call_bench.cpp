// A connected call between two phones on the local network, each a whole phone engine in a process of its own
// (the headless phone of the tests, fake sound): how long a word takes from the caller's mouth to the callee's ear,
// and how much CPU each phone spends per second of a call in which both sides talk.
//
// Mouth to ear: the caller starts a tone after a pause; the time runs from the moment the tone's first sample was
// spoken (the microphone delivers 200 ms buffers) to the moment the callee's speaker played the first 40 ms window
// that holds it. Both processes read the same wall clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "support/localnet_fixture.hpp"
#include "support/phone_process.hpp"
#include "support/temp_home.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int connected_state = 3;

bool wait_for_state(test_support::phone_process& phone, int state, std::chrono::seconds timeout) {
  return phone.wait_for([state](const json& s) { return s.value("state", -1) == state; }, timeout);
}

void BM_ConnectedCall(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_ALL);
  test_support::temp_home home;
  test_support::localnet_fixture net;
  const auto talk_seconds = static_cast<int>(state.range(0));
  try {
    test_support::phone_process alice("alice", net.settings_file);
    test_support::phone_process bob("bob", net.settings_file);
    net.fund(alice.main_address, 5'000'000);
    net.fund(bob.main_address, 5'000'000);
    net.mine();
    for (auto* phone : {&alice, &bob}) {
      if (!phone->wait_until_ready_to_call(60s)) {
        state.SkipWithError("a phone did not sign in");
        return;
      }
    }
    std::vector<double> delays;
    double alice_cpu_ms = 0, bob_cpu_ms = 0, talked_ms = 0;
    for (auto _ : state) {
      alice.command("dial bob");
      if (!wait_for_state(bob, 2, 60s)) {
        state.SkipWithError("bob did not ring");
        return;
      }
      bob.command("answer");
      if (!wait_for_state(alice, connected_state, 30s) || !wait_for_state(bob, connected_state, 30s)) {
        state.SkipWithError("the call did not connect");
        return;
      }
      // Both talk; the CPU of each whole phone process over that time.
      alice.command("say 1100");
      bob.command("say 700");
      std::this_thread::sleep_for(3s);
      const json a0 = alice.command("cpu"), b0 = bob.command("cpu");
      std::this_thread::sleep_for(std::chrono::seconds(talk_seconds));
      const json a1 = alice.command("cpu"), b1 = bob.command("cpu");
      alice_cpu_ms = a1["cpu_ms"].get<double>() - a0["cpu_ms"].get<double>();
      bob_cpu_ms = b1["cpu_ms"].get<double>() - b0["cpu_ms"].get<double>();
      talked_ms = a1["wall_ms"].get<double>() - a0["wall_ms"].get<double>();

      // Mouth to ear, a few times: a pause long enough to empty the callee's queue, then a new tone.
      bob.command("say silence");
      for (int sample = 0; sample < 5; ++sample) {
        alice.command("say silence");
        std::this_thread::sleep_for(3s);
        bob.command("mark");
        alice.command("say 1100");
        json heard;
        for (int i = 0; i < 100; ++i) {
          std::this_thread::sleep_for(100ms);
          heard = bob.command("heard 1100");
          if (heard.value("windows", 0) > 0 && heard.value("first_ms", -1LL) > 0) break;
        }
        const std::int64_t spoken = alice.command("said")["started_ms"];
        if (heard.value("first_ms", -1LL) > 0 && spoken > 0) {
          delays.push_back(static_cast<double>(heard["first_ms"].get<std::int64_t>() - spoken));
        }
      }
      alice.command("hangup");
      wait_for_state(alice, 0, 30s);
      wait_for_state(bob, 0, 30s);
    }
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
      state.counters["mouth_to_ear_ms_min"] = delays.front();
      state.counters["mouth_to_ear_ms_median"] = delays[delays.size() / 2];
      state.counters["mouth_to_ear_ms_max"] = delays.back();
    }
    state.counters["caller_cpu_ms_per_s"] = alice_cpu_ms * 1000.0 / talked_ms;
    state.counters["callee_cpu_ms_per_s"] = bob_cpu_ms * 1000.0 / talked_ms;
    alice.quit();
    bob.quit();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_ConnectedCall)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
