// Two phones calling each other on one local network, each a whole phone engine in a process of its own with its
// own data folder, a wallet made by the keldra program and fake sound: what one microphone hears must come out of
// the other phone's speaker, the caller's wallet must pay the callee's price on the ledger, and both call logs must
// hold the call. A second call goes to the answer-phone: the callee's greeting plays, then the caller's message is
// left and played back. Every transaction of a run must pass the local network's own checks.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/localnet_fixture.hpp"
#include "support/phone_process.hpp"
#include "support/temp_home.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test_support::phone_process;

constexpr std::int32_t call_idle = 0, call_calling = 1, call_ringing = 2, call_connected = 3,
                       call_leaving_message = 4, call_recording_greeting = 5;
constexpr int bob_price = 3;  // satoshis a second
constexpr int alice_voice_hz = 1100, bob_voice_hz = 700, greeting_hz = 1300, beep_hz = 880;
// A toll's memo: {"protocol":"VL-Phone","type":"toll"} behind OP_FALSE OP_RETURN and its push.
const std::string toll_memo_script =
    "006a25" "7b2270726f746f636f6c223a22564c2d50686f6e65222c2274797065223a22746f6c6c227d";

std::int32_t state_of(const json& status) { return status.value("state", -1); }

struct two_phones : ::testing::Test {
  test_support::temp_home home;
  test_support::localnet_fixture net;

  // A phone whose handle is signed in and whose wallet has coins ready for calls.
  std::unique_ptr<phone_process> start_phone(const std::string& handle) {
    return test_support::start_funded_phone(net, handle);
  }

  // Toll payments that reached an address: the amount of each, in ledger order.
  std::vector<std::int64_t> tolls_to(const std::string& address) {
    std::vector<std::int64_t> amounts;
    const auto history = net.get(net.chain_url("/v1/bsv/main/address/" + address + "/history"));
    const json list = json::parse(history.body, nullptr, false);
    if (!list.is_array()) return amounts;
    for (const json& entry : list) {
      const auto doc_reply = net.get(net.chain_url("/v1/bsv/main/tx/hash/" + entry.value("tx_hash", "")));
      const json doc = json::parse(doc_reply.body, nullptr, false);
      if (!doc.is_object()) continue;
      bool memo = false;
      std::int64_t paid = 0;
      for (const json& out : doc["vout"]) {
        const json& script = out["scriptPubKey"];
        if (script.value("hex", "") == toll_memo_script) memo = true;
        const json addresses = script.value("addresses", json::array());
        if (addresses.size() == 1 && addresses[0] == address) {
          paid += static_cast<std::int64_t>(out.value("value", 0.0) * 1e8 + 0.5);
        }
      }
      if (memo) amounts.push_back(paid);
    }
    return amounts;
  }

  void expect_no_refusals() {
    const json refusals = net.admin_get("refusals")["refusals"];
    EXPECT_TRUE(refusals.empty()) << refusals.dump();
  }
};

TEST_F(two_phones, ACallCarriesVoiceBothWaysPaysTheCalleesPriceAndIsLoggedOnBothSides) {
  auto alice = start_phone("alice");
  auto bob = start_phone("bob");
  ASSERT_EQ(bob->command("fee " + std::to_string(bob_price))["published"], true);
  alice->command("price yes");

  alice->command("dial bob");
  json last;
  ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_ringing; }, 60s, &last)) << last.dump();
  EXPECT_EQ(last["peer"], "alice");
  bob->command("answer");
  ASSERT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_connected; }, 30s, &last))
      << last.dump();
  const auto connected_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_connected; }, 30s, &last)) << last.dump();

  alice->command("mark");
  bob->command("mark");
  alice->command("say " + std::to_string(alice_voice_hz));
  bob->command("say " + std::to_string(bob_voice_hz));
  // Speech both ways until each side has heard a second of the other.
  const auto heard_enough = [](phone_process& p, int hz) { return p.command("heard " + std::to_string(hz)); };
  json at_bob, at_alice;
  for (int i = 0; i < 200; ++i) {
    at_bob = heard_enough(*bob, alice_voice_hz);
    at_alice = heard_enough(*alice, bob_voice_hz);
    if (at_bob.value("ms", 0) >= 1000 && at_alice.value("ms", 0) >= 1000) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(at_bob.value("ms", 0), 1000) << "alice's voice at bob's speaker: " << at_bob.dump();
  EXPECT_GE(at_alice.value("ms", 0), 1000) << "bob's voice at alice's speaker: " << at_alice.dump();
  EXPECT_GE(at_bob.value("first_ms", 0LL), alice->command("said")["started_ms"].get<std::int64_t>())
      << "heard before it was said";

  // The call goes on until bob's ledger holds the toll that falls due ten seconds after the invite; then alice
  // hangs up.
  std::vector<std::int64_t> tolls;
  for (const auto limit = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < limit;) {
    tolls = tolls_to(bob->main_address);
    if (tolls.size() >= 2 || state_of(alice->status()) != call_connected) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(state_of(alice->status()), call_connected) << alice->status().dump();
  ASSERT_GE(tolls.size(), 2u) << "the first toll and one every ten seconds after the invite";
  alice->command("hangup");
  const auto talked = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - connected_at);
  ASSERT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_idle; }, 30s, &last)) << last.dump();
  ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_idle; }, 30s, &last)) << last.dump();
  tolls = tolls_to(bob->main_address);
  for (std::int64_t amount : tolls) EXPECT_EQ(amount, 10 * bob_price);

  // The side that hangs up logs the call, from its own handle to the peer; the other side logs nothing for a
  // connected call the peer ended.
  const json alice_calls = alice->command("calls")["calls"];
  ASSERT_EQ(alice_calls.size(), 1u) << alice_calls.dump();
  EXPECT_EQ(alice_calls[0]["from"], "alice");
  EXPECT_EQ(alice_calls[0]["to"], "bob");
  EXPECT_FALSE(alice_calls[0]["missed"].get<bool>());
  // At least as long as the test saw the call connected (whole seconds of the phone's clock).
  EXPECT_GE(alice_calls[0]["secs"].get<std::int64_t>(), talked.count() - 1);
  EXPECT_GT(alice_calls[0]["sats"].get<int>(), 0);
  EXPECT_EQ(bob->command("calls")["calls"].size(), 0u);

  expect_no_refusals();
  EXPECT_TRUE(alice->quit());
  EXPECT_TRUE(bob->quit());
}

TEST_F(two_phones, AnUnansweredCallPlaysTheGreetingAndLeavesAMessageTheCalleeCanPlay) {
  auto alice = start_phone("alice");
  auto bob = start_phone("bob");
  json last;

  // Bob records a greeting of three seconds; it is sent to his greeting address and his phone record names it.
  bob->command("answerphone on");
  bob->command("say " + std::to_string(greeting_hz));
  bob->command("record-greeting");
  ASSERT_TRUE(bob->wait_for([](const json& s) { return s.value("status", "") == "Recording the greeting."; }, 30s,
                            &last))
      << last.dump();
  // Three seconds of greeting on the tape, however slowly the machine records them.
  ASSERT_TRUE(bob->wait_for([](const json& s) { return s.value("recorded_secs", 0) >= 3; }, 60s, &last))
      << last.dump();
  bob->command("stop-recording");
  ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s, &last)) << last.dump();
  EXPECT_EQ(last["status"], "Greeting saved.");
  EXPECT_TRUE(last.value("greet_on", false));
  bob->command("say silence");

  // Alice calls; nobody answers, so the answer-phone takes the call after three rings and alice hears the greeting,
  // then the beep, then records a message of five seconds and hangs up.
  alice->command("mark");
  alice->command("dial bob");
  ASSERT_TRUE(bob->wait_for([](const json& s) { return state_of(s) == call_ringing; }, 60s, &last)) << last.dump();
  ASSERT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_leaving_message; }, 90s, &last))
      << last.dump();
  const json greeting = alice->command("heard " + std::to_string(greeting_hz));
  const json beep = alice->command("heard " + std::to_string(beep_hz));
  EXPECT_GE(greeting.value("ms", 0), 2000) << greeting.dump();
  ASSERT_GT(beep.value("windows", 0), 0) << beep.dump();
  EXPECT_LT(greeting.value("first_ms", 0LL), beep.value("first_ms", 0LL)) << "the greeting comes before the beep";

  alice->command("say " + std::to_string(alice_voice_hz));
  // Five seconds of her voice on the tape, however slowly the machine records them.
  ASSERT_TRUE(alice->wait_for([](const json& s) { return s.value("recorded_secs", 0) >= 5; }, 60s, &last))
      << last.dump();
  alice->command("hangup");
  ASSERT_TRUE(alice->wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s, &last)) << last.dump();
  EXPECT_EQ(last["status"], "Message left for bob.");

  // Bob's store holds the message, and it plays on his speaker.
  ASSERT_TRUE(bob->wait_for([](const json& s) { return s.value("messages", 0) == 1; }, 60s, &last)) << last.dump();
  const json message = bob->command("messages")["messages"][0];
  EXPECT_EQ(message["from"], "alice");
  EXPECT_GE(message["secs"].get<int>(), 4);
  bob->command("mark");
  ASSERT_EQ(bob->command("play-message 0")["started"], true);
  ASSERT_TRUE(bob->wait_for([](const json& s) { return s.value("playback_ended", 0) >= 1; }, 30s, &last))
      << last.dump();
  EXPECT_GE(bob->command("heard " + std::to_string(alice_voice_hz)).value("ms", 0), 4000);

  // Alice logged the call she made; bob logged it as missed, with the message.
  const json alice_calls = alice->command("calls")["calls"];
  ASSERT_EQ(alice_calls.size(), 1u) << alice_calls.dump();
  EXPECT_EQ(alice_calls[0]["to"], "bob");
  const json bob_calls = bob->command("calls")["calls"];
  ASSERT_EQ(bob_calls.size(), 1u) << bob_calls.dump();
  EXPECT_EQ(bob_calls[0]["from"], "alice");
  EXPECT_TRUE(bob_calls[0]["missed"].get<bool>());

  expect_no_refusals();
  EXPECT_TRUE(alice->quit());
  EXPECT_TRUE(bob->quit());
}

}  // namespace
