// A phone that ended at once (a crash, a power loss) in a call and started again: the first call between the two
// phones after that must ring and connect. A restarted caller's new call must not wait behind its dead call, which
// nobody will ever hang up, until that one rings out; a restarted callee must not ring the ended call again, and
// shows what its wallet holds on the ledger within seconds.
#include <chrono>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "support/localnet_fixture.hpp"
#include "support/phone_process.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int32_t call_idle = 0, call_ringing = 2, call_connected = 3;

std::int32_t state_of(const json& status) { return status.value("state", -1); }

// What the ledger holds at an address, its unconfirmed coins in and its coins spent in the mempool out: for a phone
// whose wallet pays and is paid at its main address only, the balance its identity line must show.
std::int64_t ledger_balance(const test_support::localnet_fixture& net, const std::string& address) {
  const json b = json::parse(net.get(net.chain_url("/v1/bsv/main/address/" + address + "/balance")).body, nullptr, false);
  if (!b.is_object()) return -2;
  return b.value("confirmed", std::int64_t{0}) + b.value("unconfirmed", std::int64_t{0});
}

// Dials the callee and waits for the caller to show a call other than old_call: that new call's id, or "" (last holds
// the caller's final status then).
std::string dial_new_call(test_support::phone_process& caller, const std::string& callee, const std::string& old_call,
                          json& last) {
  caller.command("dial " + callee);
  std::string new_call;
  const bool dialled = caller.wait_for(
      [&](const json& s) {
        new_call = s.value("call_id", "");
        return !new_call.empty() && new_call != old_call;
      },
      60s, &last);
  return dialled ? new_call : "";
}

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
  const std::string new_call = dial_new_call(*alice, "bob", dead_call, last);
  ASSERT_FALSE(new_call.empty()) << last.dump();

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

  const std::string new_call = dial_new_call(*alice, "bob", ended_call, last);
  ASSERT_FALSE(new_call.empty()) << last.dump();
  ASSERT_TRUE(bob->wait_for(
      [&](const json& s) { return state_of(s) == call_ringing && s.value("call_id", "") == new_call; }, 90s, &last))
      << last.dump();
  bob->command("answer");
  EXPECT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_connected; }, 60s, &last))
      << last.dump();
  alice->command("hangup");
  EXPECT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s, &last)) << last.dump();
}

// After a restart of either side the callee's identity line must catch up with the ledger within seconds of the
// call's end: whether a phone ended at once or shut down, while ringing, in a call or after it. The line's refresh
// must not wait behind a call that only seems to go on.
TEST_F(restart_in_call, TheCalleeShowsTheLedgersBalanceSoonAfterARestartOfEitherSide) {
  enum class restart_of { caller_while_ringing, callee_in_call, callee_after_call };
  struct restart_case {
    const char* name;
    restart_of which;
    bool killed;
  };
  const restart_case cases[] = {
      {"caller killed while its call rang", restart_of::caller_while_ringing, true},
      {"callee killed in the call", restart_of::callee_in_call, true},
      {"callee shut down after the call", restart_of::callee_after_call, false},
  };
  auto alice = test_support::start_funded_phone(net, "alice");
  auto bob = test_support::start_funded_phone(net, "bob");
  ASSERT_EQ(bob->command("fee 3")["published"], true);
  bob->command("answerphone off");
  alice->command("price yes");
  const auto restart = [](test_support::phone_process& phone, bool killed) {
    if (killed) phone.kill_and_restart();
    else EXPECT_TRUE(phone.restart());
  };

  for (const restart_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t before_call = ledger_balance(net, bob->main_address);
    alice->command("dial bob");
    json last;
    ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_ringing; }, 60s, &last)) << last.dump();
    if (c.which == restart_of::caller_while_ringing) {
      const std::string dead_call = last["call_id"];
      restart(*alice, c.killed);
      ASSERT_TRUE(alice->wait_until_ready_to_call(60s, &last)) << last.dump();
      alice->command("price yes");
      alice->command("dial bob");
      ASSERT_TRUE(bob->wait_for(
          [&](const json& s) { return state_of(s) == call_ringing && s.value("call_id", "") != dead_call; }, 60s,
          &last))
          << last.dump();
    }
    bob->command("answer");
    ASSERT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_connected; }, 60s, &last))
        << last.dump();
    // The call pays bob before it ends, so that the balance to be shown differs from the one before the call.
    ASSERT_TRUE(test_support::wait_until([&] { return ledger_balance(net, bob->main_address) > before_call; }))
        << "the call's first toll";

    if (c.which == restart_of::callee_in_call) restart(*bob, c.killed);
    alice->command("hangup");
    ASSERT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s, &last)) << last.dump();
    if (c.which == restart_of::callee_after_call) {
      ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s, &last)) << last.dump();
      restart(*bob, c.killed);
    }
    bob->command("answerphone off");

    // Bob's own coin preparation may spend at his address meanwhile: the ledger is read afresh for every look.
    const auto since = std::chrono::steady_clock::now();
    std::int64_t ledger = -2;
    const bool caught_up = bob->wait_for(
        [&](const json& s) {
          ledger = ledger_balance(net, bob->main_address);
          return s.value("balance", std::int64_t{-1}) == ledger &&
                 s.value("identity", "") == "bob   " + std::to_string(ledger) + " sats";
        },
        20s, &last);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    std::cout << c.name << ": bob's shown balance met the ledger after " << took.count() << " ms\n";
    EXPECT_TRUE(caught_up) << "ledger " << ledger << ", bob: " << last.dump();
    ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s, &last)) << last.dump();
  }
}

}  // namespace
