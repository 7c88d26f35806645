// Whether calls ring through a heavy flood of junk payments, and what the flood costs the phone that takes it: two
// headless phones on a local network, several senders paying one-satoshi junk to bob's address at a steady total
// rate, and alice dialling bob a few times while it pours in. Prints how long each call took to ring (or that it
// did not within the bound) and the CPU bob's phone spent per 1,000 junk payments. Run it through
// bench/flood_calls.sh (a Release build gives the figures worth quoting):
//   flood_calls [per_second=200] [senders=4] [calls=3] [ring_bound_seconds=10] [flood_seconds_between=20]
// The flood runs flood_seconds_between before the first dial and again between one call's end and the next dial.
// QUORVANE_HEADLESS_PHONE_PROGRAM names another build's headless phone, to set two builds side by side.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/localnet_fixture.hpp"
#include "support/phone_process.hpp"
#include "support/temp_home.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr int call_idle = 0, call_ringing = 2;

int state_of(const json& status) { return status.value("state", -1); }

double cpu_ms(test_support::phone_process& phone) { return phone.command("cpu").value("cpu_ms", 0.0); }

}  // namespace

int main(int argc, char** argv) {
  const int per_second = argc > 1 ? std::atoi(argv[1]) : 200;
  const int senders = argc > 2 ? std::atoi(argv[2]) : 4;
  const int calls = argc > 3 ? std::atoi(argv[3]) : 3;
  const int bound_seconds = argc > 4 ? std::atoi(argv[4]) : 10;
  const int between_seconds = argc > 5 ? std::atoi(argv[5]) : 20;
  if (per_second <= 0 || senders <= 0 || calls <= 0 || bound_seconds <= 0 || between_seconds < 0) {
    std::fprintf(stderr, "usage: flood_calls [per_second] [senders] [calls] [ring_bound_seconds] [flood_seconds_between]\n");
    return 2;
  }
  test_support::temp_home home;
  test_support::localnet_fixture net;
  auto alice = test_support::start_funded_phone(net, "alice");
  auto bob = test_support::start_funded_phone(net, "bob");
  if (::testing::Test::HasFailure()) return 1;
  alice->command("price yes");
  // Alice's first look-ups of bob (address, key, phone record) are made before the flood, so that every ring time
  // below is the inbox's alone.
  alice->command("dial bob");
  if (!bob->wait_for([](const json& s) { return state_of(s) == call_ringing; }, 60s)) {
    std::fprintf(stderr, "flood_calls: the call before the flood did not ring\n");
    return 1;
  }
  alice->command("hangup");
  alice->wait_for([](const json& s) { return state_of(s) == call_idle; }, 30s);
  bob->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s);

  // Each sender pays its share ten times a second.
  std::atomic<int> junk_sent{0};
  std::atomic<bool> flooding{true};
  std::vector<std::thread> flood;
  for (int s = 0; s < senders; ++s) {
    flood.emplace_back([&, s] {
      int ticks = 0, sent = 0;
      auto next = clock_type::now();
      while (flooding) {
        ++ticks;
        // The total due by the end of this tick, shared out so that the senders' shares add up to it.
        const long long due = static_cast<long long>(ticks) * per_second / 10;
        const int batch = static_cast<int>((due + s) / senders - sent);
        if (batch > 0) {
          net.admin_post("junk", {{"address", bob->main_address}, {"count", batch}});
          sent += batch;
          junk_sent += batch;
        }
        next += 100ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  const auto began = clock_type::now();
  const double cpu_before = cpu_ms(*bob);
  int rang_in_bound = 0;
  for (int call = 1; call <= calls; ++call) {
    std::this_thread::sleep_for(std::chrono::seconds(between_seconds));  // the flood pours in meanwhile
    const auto dialled = clock_type::now();
    alice->command("dial bob");
    json last;
    const bool rang = bob->wait_for([](const json& s) { return state_of(s) == call_ringing; },
                                    std::chrono::seconds(bound_seconds), &last);
    const double took = std::chrono::duration<double>(clock_type::now() - dialled).count();
    if (rang) {
      ++rang_in_bound;
      std::printf("call %d rang after %.2f s (%d junk payments sent so far)\n", call, took, junk_sent.load());
    } else {
      std::printf("call %d did not ring within %d s (%d junk payments sent so far)\n", call, bound_seconds,
                  junk_sent.load());
    }
    std::fflush(stdout);
    // Bob turns the call down, so that his phone is idle again at once and alice's hears of it on an address that
    // no flood reaches: the next ring time is again the inbox's alone.
    if (rang) bob->command("hangup");
    else alice->command("hangup");
    alice->wait_for([](const json& s) { return state_of(s) == call_idle; }, 30s);
    bob->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s);
  }
  const double flood_seconds = std::chrono::duration<double>(clock_type::now() - began).count();
  const double cpu_after = cpu_ms(*bob);
  flooding = false;
  for (std::thread& t : flood) t.join();
  const int sent = junk_sent.load();
  std::printf("%d of %d calls rang within %d s; %d junk payments from %d senders in %.1f s (%.0f a second)\n",
              rang_in_bound, calls, bound_seconds, sent, senders, flood_seconds, sent / std::max(flood_seconds, 1.0));
  std::printf("bob's phone: %.0f ms CPU during the flood, %.0f ms per 1,000 junk payments\n", cpu_after - cpu_before,
              (cpu_after - cpu_before) * 1000.0 / std::max(sent, 1));
  alice->quit();
  bob->quit();
  return rang_in_bound == calls ? 0 : 3;
}
