// A connected call between two phones on the local network, each a whole phone engine in a process of its own
// (the headless phone of the tests, fake sound): how long a word takes from the caller's mouth to the callee's ear,
// and how much CPU each phone spends per second of a call in which both sides talk.
//
// Mouth to ear: the caller starts a tone after a pause; the time runs from the moment the tone's first sample was
// spoken (the microphone delivers 200 ms buffers) to the moment the callee's speaker played the first 40 ms window
// that holds it. Both processes read the same wall clock.
//
// CPU is the whole phone process, every thread of it (service loop, audio thread, audio sender and chunk senders,
// fetch and txid workers, coin refreshes), less the stand-in sound device's own two threads, which a real sound
// server runs in a process of its own; their share is given apart. Each figure stands beside the anchor (libgsm
// encoding one second, bench/anchor.hpp) measured in the same run, and as a multiple of it.
//
// The idle phone: one headless phone, signed in with coins and a handle, left alone for 60 s: the share of one
// core its process used, the sound device's threads apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>


#include "anchor.hpp"
#include "platform/curl_transfer.hpp"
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

// CPU of a phone process between two "cpu" answers: the phone's own and the stand-in sound device's.
struct phone_cpu {
  double phone_ms = 0, device_ms = 0, wall_ms = 0;
};

phone_cpu cpu_between(const json& before, const json& after) {
  phone_cpu out;
  out.device_ms = after.value("sound_device_ms", 0.0) - before.value("sound_device_ms", 0.0);
  out.phone_ms = after["cpu_ms"].get<double>() - before["cpu_ms"].get<double>() - out.device_ms;
  out.wall_ms = after["wall_ms"].get<double>() - before["wall_ms"].get<double>();
  return out;
}

void BM_ConnectedCall(benchmark::State& state) {
  platform::start_curl();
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
    phone_cpu alice_cpu, bob_cpu;
    std::uint64_t paid_before = 0, paid_after = 0;
    const double anchor_before = bench_anchor::libgsm_second_ms();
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
      paid_before = net.requests("submit");
      const json a0 = alice.command("cpu"), b0 = bob.command("cpu");
      std::this_thread::sleep_for(std::chrono::seconds(talk_seconds));
      const json a1 = alice.command("cpu"), b1 = bob.command("cpu");
      paid_after = net.requests("submit");
      alice_cpu = cpu_between(a0, a1);
      bob_cpu = cpu_between(b0, b1);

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
    // Both sides sent voice the whole time: at least two payments a second between them.
    if (static_cast<double>(paid_after - paid_before) < 2.0 * talk_seconds) {
      state.SkipWithError("too few payments while both talked");
      return;
    }
    if (delays.empty()) {
      state.SkipWithError("the tone never reached the callee");
      return;
    }
    state.counters["payments_per_s"] = static_cast<double>(paid_after - paid_before) * 1000.0 / alice_cpu.wall_ms;
    state.counters["caller_cpu_ms_per_s"] = alice_cpu.phone_ms * 1000.0 / alice_cpu.wall_ms;
    state.counters["callee_cpu_ms_per_s"] = bob_cpu.phone_ms * 1000.0 / bob_cpu.wall_ms;
    state.counters["caller_sound_device_ms_per_s"] = alice_cpu.device_ms * 1000.0 / alice_cpu.wall_ms;
    state.counters["callee_sound_device_ms_per_s"] = bob_cpu.device_ms * 1000.0 / bob_cpu.wall_ms;
    bench_anchor::report(state, (anchor_before + bench_anchor::libgsm_second_ms()) / 2,
                         {"caller_cpu_ms_per_s", "callee_cpu_ms_per_s"});
    alice.quit();
    bob.quit();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_ConnectedCall)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_IdlePhone(benchmark::State& state) {
  platform::start_curl();
  test_support::temp_home home;
  test_support::localnet_fixture net;
  const auto idle_seconds = static_cast<int>(state.range(0));
  try {
    test_support::phone_process bob("bob", net.settings_file);
    net.fund(bob.main_address, 5'000'000);
    net.mine();
    if (!bob.wait_until_ready_to_call(60s)) {
      state.SkipWithError("the phone did not sign in");
      return;
    }
    std::this_thread::sleep_for(5s);  // the first refresh and coin preparation are done
    const double anchor_before = bench_anchor::libgsm_second_ms();
    phone_cpu used;
    std::uint64_t polls = 0;
    for (auto _ : state) {
      net.reset_counters();
      const json before = bob.command("cpu");
      std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
      const json after = bob.command("cpu");
      polls = net.requests("oi_txids");
      used = cpu_between(before, after);
    }
    // An idle phone still watches its inbox: about four queries a second.
    if (static_cast<double>(polls) < 3.0 * idle_seconds) {
      state.SkipWithError("the phone did not poll its inbox");
      return;
    }
    state.counters["inbox_queries_per_s"] = static_cast<double>(polls) * 1000.0 / used.wall_ms;
    state.counters["cpu_percent_of_a_core"] = 100.0 * used.phone_ms / used.wall_ms;
    state.counters["sound_device_percent_of_a_core"] = 100.0 * used.device_ms / used.wall_ms;
    state.counters["cpu_ms_per_s"] = used.phone_ms * 1000.0 / used.wall_ms;
    bench_anchor::report(state, (anchor_before + bench_anchor::libgsm_second_ms()) / 2, {"cpu_ms_per_s"});
    bob.quit();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_IdlePhone)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
