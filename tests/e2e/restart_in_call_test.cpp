// A phone that ended at once (a crash, a power loss) in a call and started again: the first call between the two
// phones after that must ring and connect. A restarted caller's new call must not wait behind its dead call, which
// nobody will ever hang up, until that one rings out; a restarted callee must not ring the ended call again.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/localnet_fixture.hpp"
#include "support/phone_process.hpp"
#include "support/temp_home.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int32_t call_idle = 0, call_ringing = 2, call_connected = 3;

std::int32_t state_of(const json& status) { return status.value("state", -1); }

struct restart_in_call : ::testing::Test {
  test_support::temp_home home;
  test_support::localnet_fixture net;
};

TEST_F(restart_in_call, ANewCallFromTheRestartedCallerTakesOverTheDeadOneStillRinging) {
  auto alice = test_support::start_funded_phone(net, "alice");
  auto bob = test_support::start_funded_phone(net, "bob");
  // Without the answer-phone the dead call would ring at bob for ten rings.
  bob->command("answerphone off");
  alice->command("price yes");

  alice->command("dial bob");
  json last;
  ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_ringing; }, 60s, &last)) << last.dump();
  const std::string dead_call = last["call_id"];

  alice->kill_and_restart();
  ASSERT_TRUE(alice->wait_until_ready_to_call(60s, &last)) << last.dump();
  alice->command("price yes");
  const json before_dial = bob->status();
  if (state_of(before_dial) != call_ringing || before_dial["call_id"] != dead_call) {
    GTEST_SKIP() << "the dead call rang out before the caller was back: " << before_dial.dump();
  }
  alice->command("dial bob");
  std::string new_call;
  ASSERT_TRUE(alice->wait_for(
      [&](const json& s) {
        new_call = s.value("call_id", "");
        return !new_call.empty() && new_call != dead_call;
      },
      60s, &last))
      << last.dump();

  // The first change at bob is the new call taking the line, not the dead call ringing out.
  ASSERT_TRUE(bob->wait_for(
      [&](const json& s) { return state_of(s) != call_ringing || s.value("call_id", "") != dead_call; }, 90s, &last))
      << last.dump();
  EXPECT_EQ(state_of(last), call_ringing) << last.dump();
  EXPECT_EQ(last["call_id"], new_call) << last.dump();
  EXPECT_EQ(last["peer"], "alice");
  bob->command("answer");
  EXPECT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_connected; }, 60s, &last))
      << last.dump();
  EXPECT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_connected; }, 60s, &last))
      << last.dump();

  // The dead call is in bob's log as one the caller left.
  const json calls = bob->command("calls")["calls"];
  bool dead_logged_missed = false;
  for (const json& c : calls) {
    if (c.value("id", "") == dead_call && c.value("missed", false)) dead_logged_missed = true;
  }
  EXPECT_TRUE(dead_logged_missed) << calls.dump();

  alice->command("hangup");
  EXPECT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s, &last)) << last.dump();
}

TEST_F(restart_in_call, ACalleeRestartedMidCallTakesTheNextCall) {
  auto alice = test_support::start_funded_phone(net, "alice");
  auto bob = test_support::start_funded_phone(net, "bob");
  bob->command("answerphone off");
  alice->command("price yes");

  alice->command("dial bob");
  json last;
  ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_ringing; }, 60s, &last)) << last.dump();
  const std::string ended_call = last["call_id"];
  bob->command("answer");
  ASSERT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_connected; }, 60s, &last))
      << last.dump();

  bob->kill_and_restart();
  ASSERT_TRUE(bob->wait_until_ready_to_call(60s, &last)) << last.dump();
  bob->command("answerphone off");
  alice->command("hangup");
  ASSERT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s, &last)) << last.dump();

  alice->command("dial bob");
  std::string new_call;
  ASSERT_TRUE(alice->wait_for(
      [&](const json& s) {
        new_call = s.value("call_id", "");
        return !new_call.empty() && new_call != ended_call;
      },
      60s, &last))
      << last.dump();
  ASSERT_TRUE(bob->wait_for(
      [&](const json& s) { return state_of(s) == call_ringing && s.value("call_id", "") == new_call; }, 90s, &last))
      << last.dump();
  bob->command("answer");
  EXPECT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_connected; }, 60s, &last))
      << last.dump();
  alice->command("hangup");
  EXPECT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s, &last)) << last.dump();
}

}  // namespace
