// How many call coins a phone has ready right after a restart, with no block mined since its last run: a headless
// phone on a local network, funded and ready for calls, is ended at once (as a crash or a power loss would) or shut
// down, started again on its data folder, and its ready coins are counted at fixed times after the restart. On the
// real chain a block can be ten minutes or more away, and a call pays a few coins a second. Run it through
// bench/restart_coins.sh (a Release build gives the figures worth quoting):
//   restart_coins [rounds=3] [kill|quit]
// QUORVANE_HEADLESS_PHONE_PROGRAM names another build's headless phone, to set two builds side by side.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/localnet_fixture.hpp"
#include "support/phone_process.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

int ready_coins(test_support::phone_process& phone) { return phone.command("coins").value("ready", -1); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const bool kill = argc <= 2 || std::strcmp(argv[2], "quit") != 0;
  if (rounds <= 0 || (argc > 2 && std::strcmp(argv[2], "kill") != 0 && std::strcmp(argv[2], "quit") != 0)) {
    std::fprintf(stderr, "usage: restart_coins [rounds] [kill|quit]\n");
    return 2;
  }
  // When the ready coins are counted, in seconds after the restarted phone said it was up.
  const std::vector<int> sample_seconds = {1, 2, 5, 10};
  test_support::temp_home home;
  test_support::localnet_fixture net;
  auto phone = test_support::start_funded_phone(net, "alice");
  if (::testing::Test::HasFailure()) return 1;
  const auto tip = net.admin_get("status")["tip"];
  int worst_at_ten = -1;
  for (int round = 1; round <= rounds; ++round) {
    const int before = ready_coins(*phone);
    if (kill) phone->kill_and_restart();
    else phone->restart();
    const auto up = clock_type::now();
    std::printf("round %d (%s): %d ready before;", round, kill ? "killed" : "shut down", before);
    int last = -1;
    for (int s : sample_seconds) {
      std::this_thread::sleep_until(up + std::chrono::seconds(s));
      last = ready_coins(*phone);
      std::printf(" %d at %d s", last, s);
    }
    std::printf("\n");
    std::fflush(stdout);
    if (worst_at_ten < 0 || last < worst_at_ten) worst_at_ten = last;
  }
  const bool no_block = net.admin_get("status")["tip"] == tip;
  std::printf("fewest ready coins %d s after a restart: %d (%s)\n", sample_seconds.back(), worst_at_ten,
              no_block ? "no block was mined meanwhile" : "a block was mined meanwhile: the figure does not count");
  phone->quit();
  return no_block ? 0 : 3;
}
