// A phone ended at once (a crash, a power loss) and started again on the same data folder, with no block mined in
// between: the call coins it split before are unconfirmed still, and it must know them again as its own at once,
// as a block can be many minutes away.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/localnet_fixture.hpp"
#include "support/phone_process.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;

struct phone_restart : ::testing::Test {
  test_support::temp_home home;
  test_support::localnet_fixture net;
};

TEST_F(phone_restart, SplitCoinsOfTheRunBeforeAreReadyWithoutABlock) {
  auto alice = test_support::start_funded_phone(net, "alice");
  const int before = alice->command("coins").value("ready", 0);
  ASSERT_GE(before, 50);
  const auto tip = net.admin_get("status")["tip"];

  alice->kill_and_restart();
  int ready = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((ready = alice->command("coins").value("ready", 0)) < 50 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_GE(ready, 50) << "ready call coins after the restart (" << before << " before)";
  EXPECT_EQ(net.admin_get("status")["tip"], tip) << "no block was mined meanwhile";
}

}  // namespace
