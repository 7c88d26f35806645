// Sending one call message: the record and envelope as they go on the chain, the wallet's replies and what each
// leaves behind; opening an envelope with the own identity key.
#include "phone/call_messages.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include "identity/signing_strings.hpp"
#include "phone/window_events.hpp"
#include "phone_call_fixture.hpp"
#include "platform/json_access.hpp"
#include "platform/network_settings.hpp"
#include "wallet/text.hpp"

namespace {

using nlohmann::json;
using phone_test::call_fixture;

// 2 + 62 = 64 characters, the hex length of a transaction id. The reply rows below depend on that
// length: "abc" is too short to be recorded, and 68 characters are cut back to these 64.
const std::string txid_a = "ab" + std::string(62, 'c');
// SHA-256 of empty input, which closes the signing string of a record that carries no audio.
const std::string empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The phone is in call "x" with the peer whose private key the test holds. Messages sent with id
// "x" therefore count on the current call, and the test can open whatever was sealed to that peer.
struct call_messages : call_fixture {
  void SetUp() override {
    call_fixture::SetUp();
    std::lock_guard lock(phone::state_mutex);
    phone::peer_pubkey = peer_pub;
    phone::call_id = "x";
  }
  // The payload the wallet was asked to pay, opened with the peer's key.
  std::pair<json, std::string> last_sent() {
    // Needs at least one recorded payload, since back() on an empty vector is undefined; call it
    // after a send that reached the wallet.
    const auto& sent = test_support::fake().payloads.back();
    json envelope = json::parse(sent.payload);
    std::string text;
    // EXPECT rather than ASSERT, because ASSERT works only in functions returning void; after a
    // failed opening the caller still gets whatever text there is.
    EXPECT_TRUE(phone::ecies_open(envelope["pmessage1"].get<std::string>(), phone_test::key_hex(peer_key), "", text));
    return {envelope, text};
  }
  // Takes state_mutex itself, so call it before locking that mutex in the test body.
  static std::int64_t fee_total() {
    std::lock_guard lock(phone::state_mutex);
    return phone::fee_total;
  }
};

TEST_F(call_messages, AnInviteGoesOutAsTheseBytes) {
  ASSERT_TRUE(phone::send_call_message("1AlicePays", peer_pub, {{"kind", "invite"}, {"id", "0123456789abcdef"}}, true));
  const auto& sent = test_support::fake().payloads.back();
  EXPECT_EQ(sent.destination, "1AlicePays");
  EXPECT_TRUE(sent.careful);
  EXPECT_EQ(sent.second_address, platform::current_network().phone_service_address);

  auto [envelope, record_text] = last_sent();
  const std::string sealed = envelope["pmessage1"];
  // The JSON library keeps object keys sorted, so the whole envelope can be compared as fixed
  // bytes; just the sealed part, which has a fresh ephemeral key, is copied from the actual
  // payload.
  EXPECT_EQ(sent.payload, R"({"enc_v":4,"location":"vphone","pmessage1":")" + sealed +
                              R"(","protocol":"VL-Phone","ts":1800000000,"type":"vp"})");
  // Magic, ephemeral key and MAC, and the padded ciphertext, all in hex.
  EXPECT_EQ(sealed.size(), 138 + 32 * (record_text.size() / 16 + 1));
  // The caller passed just kind and id; the other fields are filled in by the send.
  EXPECT_EQ(record_text, R"({"actor":"bob","handle":"bob","id":"0123456789abcdef","kind":"invite","location":"vphone",)"
                         R"("pay":"1BobPays","paymail":"bob@veltrio.test","protocol":"VL-Phone","pubkey":")" +
                             own_pub + R"(","sig":")" + std::string(86, 'A') + R"(==","ts":1,"type":"vp"})");
  json record = json::parse(record_text);
  // A distinct time makes its place in the signing string visible. Fields the invite lacks appear
  // as 0 or as empty slots, and pay, paymail and pubkey do not appear in the string at all.
  record["ts"] = 1700000000;
  EXPECT_EQ(identity::signing_string(record),
            "VL1|vp|vphone|bob|bob|1700000000|invite|0123456789abcdef|0|||0|" + empty_sha256);
}

TEST_F(call_messages, CallerFieldsAreReplacedAndTheRestKept) {
  // The last three fields try to override what the phone says about itself; the send's own values
  // must win, while n and audio pass through.
  ASSERT_TRUE(phone::send_call_message("1AlicePays", peer_pub,
                                       {{"kind", "audio"}, {"id", "x"}, {"n", 3}, {"codec", "gsm"}, {"audio", "AAEC"},
                                        {"protocol", "Other"}, {"handle", "mallory"}, {"pay", "1Elsewhere"}},
                                       false));
  json record = json::parse(last_sent().second);
  EXPECT_EQ(record["protocol"], "VL-Phone");
  EXPECT_EQ(record["handle"], "bob");
  EXPECT_EQ(record["pay"], "1BobPays");
  EXPECT_EQ(record["n"], 3);
  EXPECT_EQ(record["audio"], "AAEC");
  EXPECT_FALSE(test_support::fake().payloads.back().careful);
}

TEST_F(call_messages, WalletRepliesAndWhatTheyLeave) {
  struct row {
    std::string reply;
    bool sent;
    std::int64_t fee;  // -1: the estimate for the envelope
    std::string txid;  // recorded in seen_txids and invite_txid
    std::string status;
  };
  const std::string long_txid = txid_a + "ffff";
  // A missing, zero, non-numeric, too large or overflowing fee falls back to the estimate, because
  // the payment was still made. The txid and the fee are judged separately: "abc" records no txid,
  // yet its fee of 5 counts.
  const row rows[] = {
      {"success: " + txid_a + " 230", true, 230, txid_a, ""},
      {"success: " + txid_a + "   230 sats\r\n", true, 230, txid_a, ""},
      {"success: " + txid_a, true, -1, txid_a, ""},
      {"success: " + txid_a + " 0", true, -1, txid_a, ""},
      {"success: " + txid_a + " many", true, -1, txid_a, ""},
      {"success: " + txid_a + " 1000000001", true, -1, txid_a, ""},
      {"success: " + txid_a + " 99999999999999999999999", true, -1, txid_a, ""},
      {"success", true, -1, "", ""},
      {"success: abc 5", true, 5, "", ""},
      {"success: " + long_txid + " 7", true, 7, txid_a, ""},
      {"hold: waiting for a confirmed coin", false, 0, "", phone::status_holding_for_coin},
      {"error: broadcast failed", false, 0, "", "error: broadcast failed"},
      {"", false, 0, "", ""},
  };
  for (const row& r : rows) {
    {
      // State outlives a row: invite_txid keeps the first txid it gets, so without this reset
      // later rows would see an earlier one. The block releases the lock before the send.
      std::lock_guard lock(phone::state_mutex);
      phone::fee_total = 0;
      phone::forget_all_ids(phone::seen_txids);
      phone::invite_txid.clear();
      phone::status_text.clear();
    }
    test_support::clear_recorded_posts();
    test_support::fake().payload_replies = {r.reply};
    EXPECT_EQ(phone::send_call_message("1AlicePays", peer_pub, {{"kind", "hangup"}, {"id", "x"}}, true), r.sent) << r.reply;
    // The estimate depends on the envelope's length, so it is computed from the bytes really sent.
    const std::size_t envelope_bytes = test_support::fake().payloads.back().payload.size();
    EXPECT_EQ(fee_total(), r.fee == -1 ? phone::estimated_message_fee(envelope_bytes) : r.fee) << r.reply;
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::invite_txid, r.txid) << r.reply;
    EXPECT_EQ(phone::seen_txids.ids.size(), r.txid.empty() ? 0u : 1u) << r.reply;
    EXPECT_EQ(phone::status_text, r.status) << r.reply;
    // rfind with position 0 tests for a prefix. The row after the hold also shows that an error
    // reply clears the flag.
    EXPECT_EQ(phone::send_held, r.reply.rfind("hold:", 0) == 0) << r.reply;
    // The condition groups as (status empty and sent) ? 0 : 1, so the empty reply, which fails
    // without a text, still posts one change.
    EXPECT_EQ(test_support::count_posts(phone::msg_status_changed), r.status.empty() && r.sent ? 0 : 1) << r.reply;
  }
  EXPECT_EQ(phone::estimated_message_fee(500), 78);
  // Even zero bytes cost something, so the estimate has a fixed part besides the part that grows
  // with size.
  EXPECT_GE(phone::estimated_message_fee(0), 28);
}

TEST_F(call_messages, TheInviteTxidIsTheFirstOfTheCall) {
  // Replies are used up in order: the invite gets the first, the audio the second. Both fees add
  // up, 10 + 20 = 30, and both txids are remembered, but the second must not replace invite_txid.
  test_support::fake().payload_replies = {"success: " + txid_a + " 10", "success: " + std::string(64, 'd') + " 20"};
  ASSERT_TRUE(phone::send_call_message("1A", peer_pub, {{"kind", "invite"}, {"id", "x"}}, true));
  ASSERT_TRUE(phone::send_call_message("1A", peer_pub, {{"kind", "audio"}, {"id", "x"}}, false));
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::invite_txid, txid_a);
  EXPECT_EQ(phone::seen_txids.ids.size(), 2u);
  EXPECT_EQ(phone::fee_total, 30);
}

TEST_F(call_messages, AMessageOfAnEarlierCallGoesToThatCallsPeerAndCountsOnNoOther) {
  // A hang-up of call "x" goes out after call "y" from someone else took the phone.
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_id = "y";
    // The current call now has a different key from the one passed to the send. Sealing with this
    // global instead of the argument would make the opening in last_sent fail.
    phone::peer_pubkey = own_pub;
    phone::fee_total = 0;
    phone::invite_txid.clear();
    phone::forget_all_ids(phone::seen_txids);
  }
  test_support::fake().payload_replies = {"success: " + txid_a + " 40"};
  ASSERT_TRUE(phone::send_call_message("1AlicePays", peer_pub, {{"kind", "hangup"}, {"id", "x"}}, true));
  EXPECT_EQ(json::parse(last_sent().second)["kind"], "hangup") << "opened with the key of call x's peer";
  std::lock_guard lock(phone::state_mutex);
  // The message's id "x" differs from the current "y", so the 40 paid must not appear as a cost of
  // call "y", nor the hang-up's txid as its invite.
  EXPECT_EQ(phone::fee_total, 0);
  EXPECT_TRUE(phone::invite_txid.empty());
  EXPECT_TRUE(phone::holds_id(phone::seen_txids, txid_a)) << "still the phone's own broadcast";
}

TEST_F(call_messages, FailuresBeforeThePaymentPayNothing) {
  // Set by hand so that a send which wrongly resets the flag early would show.
  phone::send_held = true;
  EXPECT_FALSE(phone::send_call_message("1A", "", {{"kind", "invite"}, {"id", "x"}}, true));
  EXPECT_EQ(status(), phone::status_seal_key_failed);
  EXPECT_TRUE(phone::send_held) << "a send that never reached the wallet keeps the flag";
  // The right length for a compressed key, but not hex, unlike the empty key above.
  EXPECT_FALSE(phone::send_call_message("1A", "02" + std::string(64, 'z'), {{"kind", "invite"}, {"id", "x"}}, true));
  EXPECT_EQ(status(), phone::status_seal_key_failed);

  // The key is valid this time, so the failure comes from signing.
  test_support::fake().signing_works = false;
  EXPECT_FALSE(phone::send_call_message("1A", peer_pub, {{"kind", "invite"}, {"id", "x"}}, true));
  EXPECT_EQ(status(), "Connect Keldra");
  EXPECT_TRUE(test_support::fake().payloads.empty());
  EXPECT_EQ(fee_total(), 0);
}

TEST_F(call_messages, HeldSendsArePerThread) {
  test_support::fake().payload_replies = {"hold: waiting for a confirmed coin"};
  EXPECT_FALSE(phone::send_call_message("1A", peer_pub, {{"kind", "audio"}, {"id", "x"}}, false));
  EXPECT_TRUE(phone::send_held);
  // Starts as true, so the false expected below can only have been read by the other thread.
  bool other_thread_held = true;
  std::thread([&] { other_thread_held = phone::send_held; }).join();
  EXPECT_FALSE(other_thread_held);
  // The single scripted reply is used up, and the fake wallet then answers with a success, which
  // clears the flag on this thread.
  EXPECT_TRUE(phone::send_call_message("1A", peer_pub, {{"kind", "audio"}, {"id", "x"}}, false));
  EXPECT_FALSE(phone::send_held);
}

TEST_F(call_messages, OpeningWithTheOwnKey) {
  json envelope = phone::new_call_envelope(5);
  std::string error;
  ASSERT_TRUE(phone::seal_to_key("{\"kind\":\"accept\"}", own_pub, envelope, error)) << error;
  EXPECT_EQ(envelope["enc_v"], 4);
  std::string text;
  EXPECT_TRUE(phone::unseal_message(envelope, text));
  EXPECT_EQ(text, "{\"kind\":\"accept\"}");

  struct row {
    const char* what;
    // Fields laid over a copy of the good envelope; a null value removes the field.
    json change;
  };
  // The damaged row keeps valid hex: the 17-byte text seals to 138 + 64 = 202 digits, and 180 is
  // still an even count, so the opening must fail on the content rather than on the hex.
  const row rows[] = {
      {"enc_v 3", {{"enc_v", 3}}},
      {"enc_v as text", {{"enc_v", "4"}}},
      {"pmessage1 a number", {{"pmessage1", 12}}},
      {"no pmessage1", {{"pmessage1", nullptr}}},
      {"sealed to another key", {{"pmessage1", [&] {
         json other = phone::new_call_envelope(5);
         std::string e;
         phone::seal_to_key("x", peer_pub, other, e);
         return other["pmessage1"];
       }()}}},
      {"damaged", {{"pmessage1", envelope["pmessage1"].get<std::string>().substr(0, 180)}}},
  };
  for (const row& r : rows) {
    // A fresh copy each time, so that one row's change does not carry into the next.
    json changed = envelope;
    for (const auto& [key, value] : r.change.items()) {
      if (value.is_null()) changed.erase(key);
      else changed[key] = value;
    }
    // A failed opening must empty the output, or a caller could take an earlier message for this
    // one.
    text = "stale";
    EXPECT_FALSE(phone::unseal_message(changed, text)) << r.what;
    EXPECT_EQ(text, "") << r.what;
  }
  // The envelope is intact here, so the wallet's key alone causes the failure: first none at all,
  // then 64 characters that are not all hex.
  test_support::fake().identity_key_hex.clear();
  EXPECT_FALSE(phone::unseal_message(envelope, text));
  test_support::fake().identity_key_hex = "zz" + std::string(62, '0');
  EXPECT_FALSE(phone::unseal_message(envelope, text));
}

// The public vectors of ../data/ecies-vectors.json open through the phone's own opener.
TEST_F(call_messages, ThePublicSealedVectorsOpen) {
  std::ifstream file(std::string(QUORVANE_TESTDATA_DIR) + "/ecies-vectors.json");
  std::stringstream text;
  text << file.rdbuf();
  json vectors = json::parse(text.str());
  // Without this an empty list would skip the loop and the test would pass having checked nothing.
  ASSERT_FALSE(vectors["open"].empty());
  for (const json& v : vectors["open"]) {
    // The vectors are in base64 while pmessage1 is hex, so the bytes are re-encoded first.
    wallet::bytes sealed = wallet::base64_decode(v["sealed_base64"].get<std::string>());
    std::string hex = signer::hex(signer::bytes(sealed.begin(), sealed.end()));
    // unseal_message takes no key argument; each vector's key is supplied through the fake wallet,
    // so the key must be looked up afresh on each call.
    test_support::fake().identity_key_hex = v["private_key"];
    std::string opened;
    ASSERT_TRUE(phone::unseal_message({{"enc_v", 4}, {"pmessage1", hex}}, opened));
    EXPECT_EQ(opened, v["plaintext"].get<std::string>());
  }
}

}  // namespace
