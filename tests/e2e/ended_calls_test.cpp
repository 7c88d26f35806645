// A call ends once, on both phones, also when one of them closes and starts again while the call's messages are
// still on the chain: the callee's phone restarted within an invite's window does not ring for a call that ended,
// and a callee who answers a call whose caller's phone closed meanwhile is told that the call is over.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/localnet_fixture.hpp"
#include "support/phone_process.hpp"
#include "support/temp_home.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test_support::phone_process;

constexpr std::int32_t call_idle = 0, call_ringing = 2, call_connected = 3;

std::int32_t state_of(const json& status) { return status.value("state", -1); }

struct ended_calls : ::testing::Test {
  test_support::temp_home home;
  test_support::localnet_fixture net;

  // Alice dials bob; the id of the call once bob's phone rings with it, empty when it did not ring in time.
  static std::string ring(phone_process& alice, phone_process& bob) {
    alice.command("dial bob");
    json last;
    const bool rang = bob.wait_for([](const json& s) { return state_of(s) == call_ringing; }, 60s, &last);
    EXPECT_TRUE(rang) << last.dump();
    return rang ? last.value("call_id", "") : std::string();
  }
  static void wait_signed_in(phone_process& p) {
    json last;
    EXPECT_TRUE(p.wait_for(
        [&](const json& s) { return s.value("connected", false) && s.value("own_handle", "") == p.handle; }, 60s,
        &last))
        << last.dump();
  }
};

TEST_F(ended_calls, AnAnsweredCallDoesNotRingAgainWhenTheCalleeRestartsWithinTheInviteWindow) {
  auto alice = test_support::start_funded_phone(net, "alice");
  auto bob = test_support::start_funded_phone(net, "bob");
  const std::string first = ring(*alice, *bob);
  ASSERT_FALSE(first.empty());
  bob->command("answer");
  json last;
  ASSERT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_connected; }, 60s, &last)) << last.dump();
  alice->command("hangup");
  ASSERT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_idle; }, 30s, &last)) << last.dump();
  ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s, &last)) << last.dump();
  const json alice_calls = alice->command("calls")["calls"];
  ASSERT_EQ(alice_calls.size(), 1u) << alice_calls.dump();
  const std::string invite_txid = alice_calls[0].value("txid", "");
  ASSERT_EQ(invite_txid.size(), 64u);

  // Bob's phone closes and starts again while the invite is well inside its window; its inbox lists it again.
  EXPECT_TRUE(bob->restart());
  wait_signed_in(*bob);
  ASSERT_TRUE(bob->wait_for([&](const json&) { return bob->command("seen " + invite_txid).value("seen", false); }, 90s))
      << "the restarted phone never took the invite up again";

  // The next ring bob's phone makes is alice's next call, and nothing rang before it.
  const std::string second = ring(*alice, *bob);
  EXPECT_NE(second, first) << "the ended call rang again after the restart";
  EXPECT_EQ(bob->status().value("ring_started", -1), 1);
  const json bob_calls = bob->command("calls")["calls"];
  for (const json& entry : bob_calls) EXPECT_NE(entry.value("id", ""), first) << entry.dump();
  alice->command("hangup");
  EXPECT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s, &last)) << last.dump();
  EXPECT_TRUE(alice->quit());
  EXPECT_TRUE(bob->quit());
}

TEST_F(ended_calls, ACalleeWhoAnswersACallItsCallerLeftIsToldTheCallIsOver) {
  auto alice = test_support::start_funded_phone(net, "alice");
  auto bob = test_support::start_funded_phone(net, "bob");
  const std::string id = ring(*alice, *bob);
  ASSERT_FALSE(id.empty());

  // Alice's phone closes while it rings out, which tells bob nothing, and starts again; bob answers the ringing.
  EXPECT_TRUE(alice->restart());
  bob->command("answer");
  json last;
  ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_connected; }, 30s, &last))
      << "the call stopped ringing before it was answered: " << last.dump();
  wait_signed_in(*alice);

  // Alice's phone is in no call; it tells bob's, and his call ends as one the peer hung up.
  ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_idle; }, 90s, &last))
      << "bob stayed in a call nobody was in: " << last.dump();
  EXPECT_EQ(last.value("status", ""), "They hung up.");
  EXPECT_EQ(state_of(alice->status()), call_idle);
  EXPECT_TRUE(alice->quit());
  EXPECT_TRUE(bob->quit());
}

}  // namespace
