// The phone record: its exact published form and signature (made by the engine with a real wallet, checked here
// with libsecp256k1 and by the local network's service host), the look-up of a callee's record, the sync after a
// sign-in, the fee and greeting republications, and the answer-phone switch.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <secp256k1.h>

#include "phone/answer_phone.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/phone_record.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/store_files.hpp"
#include "phone/web_client.hpp"
#include "phone/window_events.hpp"
#include "support/fake_services.hpp"
#include "support/localnet_fixture.hpp"
#include "support/window_post_recorder.hpp"
#include "tools/independent_signer.hpp"
#include "wallet/wallet_document_fixture.hpp"

namespace {

using nlohmann::json;
using phone::phone_record;
using wallet_document_test::hd_document;
namespace known = wallet_document_test::known;

// Each fixture puts this text in the status line before a test, so finding it again afterwards
// shows that the code under test wrote no status.
const std::string untouched_status = "status before the test";
const std::string greet26 = "1BoatSLRHtKNngkdXEeobR76b5";  // 26 bytes: the shortest address the look-up keeps
// A key the fake wallet names; the fake signer reports the script's identity_pub.
const std::string fake_key = "03" + std::string(64, 'c');

// r||s in Base64 over the Bitcoin Signed Message digest of text, checked against a compressed key in hex.
bool signature_verifies(const std::string& text, const std::string& signature_base64, const std::string& key_hex) {
  // A signature of 64 bytes takes 22 Base64 groups, which is 88 characters with two of padding.
  // EVP_DecodeBlock counts the padding as zero bytes, so it reports 66 and not 64. Checking the
  // length first also keeps the decoder from writing past the end of rs.
  if (signature_base64.size() != 88) return false;
  unsigned char rs[66];
  if (EVP_DecodeBlock(rs, reinterpret_cast<const unsigned char*>(signature_base64.data()), 88) != 66) return false;
  // The message opens with one byte holding the length of the magic text, 24. The text itself
  // follows with its own length in front, and the whole is hashed twice with SHA-256.
  signer::bytes message{24};
  const std::string magic = "Bitcoin Signed Message:\n";
  message.insert(message.end(), magic.begin(), magic.end());
  signer::var(message, text.size());
  message.insert(message.end(), text.begin(), text.end());
  const signer::bytes digest = signer::sha256d(message);
  const signer::bytes key = signer::unhex(key_hex);
  secp256k1_pubkey pub;
  secp256k1_ecdsa_signature sig;
  // The order matters: verification may run only after both parses have filled pub and sig. The
  // compact parser reads the first 64 bytes of rs and leaves the two from the padding alone. The
  // library verifies low-S signatures only, so a high-S one fails here too.
  return secp256k1_ec_pubkey_parse(secp256k1_context_static, &pub, key.data(), key.size()) == 1 &&
         secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &sig, rs) == 1 &&
         secp256k1_ecdsa_verify(secp256k1_context_static, &sig, digest.data(), &pub) == 1;
}

// Returns a copy made under the lock, because a sync worker may be writing the status from its own
// thread.
std::string current_status() {
  std::lock_guard lock(phone::state_mutex);
  return phone::status_text;
}

// Changes the settings in memory only; a test that needs them in the handle's file has to save
// them itself.
void set_settings(std::int32_t fee, bool greeting) {
  std::lock_guard lock(phone::state_mutex);
  phone::phone_fee = fee;
  phone::greet_on = greeting;
}

// A local network, an empty data folder and store, the test clock at the real time (the host refuses a record
// whose "ts" is far from now), and a recorder for the window messages.
struct phone_record_test : wallet_document_test::wallet_home {
  // Stands before host because members are built in the order they are declared, and host reads
  // its value from net.
  test_support::localnet_fixture net;
  std::string host = net.settings.service_host;

  void SetUp() override {
    wallet_home::SetUp();
    // The host session and the back-off deadline outlive a test. The network is a new one for each
    // test, and a deadline left by a 429 answer would carry over into the next.
    phone::close_host_session();
    phone::backoff_deadline = 0;
    phone::test_clock_start(1'000'000, std::time(nullptr));
    reset_store();
    test_support::install_post_recorder();
  }
  void TearDown() override {
    // Without this, a later test that switches the handle would start a sync in the background and
    // upset its request counts.
    phone::set_sign_in_worker(nullptr);
    phone::set_answer_phone_painter(nullptr);
    test_support::remove_post_recorder();
    reset_store();
    phone::test_clock_stop();
    phone::close_host_session();
    phone::backoff_deadline = 0;
    wallet_home::TearDown();
  }
  static void reset_store() {
    // No handle is signed in afterwards, and the status line holds the marker text. The method is
    // static so that answer_phone_test can call it without deriving from this fixture.
    std::lock_guard lock(phone::state_mutex);
    phone::store_id.clear();
    phone::clear_store_lists();
    phone::status_text = untouched_status;
  }
  // Alice's wallet (Keldra's sample wallet with the handle "Alice"), bound and loaded, with the host knowing her.
  void bind_alice() {
    // The host knows the handle in lower case while the wallet spells it "Alice", so publications
    // succeed only if the engine lower-cases the alias. The ASSERT below leaves this helper only;
    // the calling test runs on after a failure.
    net.register_handle("alice", known::identity_pub, known::main_address);
    bind_new_wallet(hd_document({{"paymail", "Alice"}}).dump());
    ASSERT_TRUE(load());
  }
  // The fake wallet: an HD wallet with the handle "alice" whose identity key is fake_key.
  static void fake_alice(const std::string& alias = "alice", const std::string& key = fake_key) {
    // The key goes to both the signer and the wallet, because a record is refused when the two
    // differ. The receive key is set to another value, so the two cannot be mistaken for each
    // other. Tests that call this open a fake_services_scope first.
    test_support::fake().identity_pub = key;
    auto lock = wallet::lock_wallet();
    wallet::paymail_alias = alias;
    wallet::wallet_is_hd = true;
    wallet::identity_pub = key;
    wallet::main_pub = known::main_pub;
  }
  void answer_publication(int status, const std::string& body) {
    // A fault is used up by one request, after which the host answers for itself again. It has to
    // be set anew before each publication that needs a scripted reply.
    net.fault("phone_publish", {{"status", status}, {"body", body}, {"content_type", "application/json"}});
  }
  void answer_lookup(const std::string& body) {
    net.fault("bsvalias_id", {{"status", 200}, {"body", body}, {"content_type", "application/json"}});
  }
};

// Covers three forms of the record in turn: with a greeting address, withdrawing it, and with the
// greeting off. Each is built and compared here, then published and read back through the look-up,
// so the host has to accept the signature as well.
TEST_F(phone_record_test, ThePublishedRecordIsExactAndSignedByTheIdentityKey) {
  bind_alice();
  set_settings(7, true);
  // The test clock stands still until it is advanced, so the time read here is the one the engine
  // puts in the record, and whole bodies can be compared.
  const std::string ts = std::to_string(phone::unix_time());

  // The record carrying the greeting address.
  std::string body;
  ASSERT_TRUE(phone::build_phone_record(false, body));
  // The signature is taken from the body and pasted into the expected text. That comparison
  // therefore fixes every other byte, including the key order and the lack of spaces, and the
  // signature is verified separately below.
  std::string sig = json::parse(body)["sig"].get<std::string>();
  EXPECT_EQ(body, R"({"alias":"alice","greetAddress":")" + known::greeting_address + R"(","phoneFee":7,"pubkey":")" +
                      known::identity_pub + R"(","sig":")" + sig + R"(","ts":)" + ts + "}");
  const std::string text = "VL-PAYMAIL-PHONE|alice|" + known::identity_pub + "|" + known::greeting_address + "|7|" + ts;
  EXPECT_EQ(phone::phone_record_signed_text("alice", known::identity_pub, known::greeting_address, 7,
                                            phone::unix_time()),
            text);
  EXPECT_TRUE(signature_verifies(text, sig, known::identity_pub));
  // One added digit, or a different key of the same wallet, must make the check fail; otherwise
  // the success above would prove nothing.
  EXPECT_FALSE(signature_verifies(text + "0", sig, known::identity_pub));
  EXPECT_FALSE(signature_verifies(text, sig, known::main_pub));
  EXPECT_TRUE(phone::publish_phone_record(false));
  EXPECT_EQ(phone::lookup_phone_record("alice"), (phone_record{7, known::greeting_address}));

  // Withdrawing: "clearGreet" (not signed) and an empty address.
  phone::test_clock_advance(1000);
  // The clock has moved on, so the signed text needs the new time.
  const std::string ts2 = std::to_string(phone::unix_time());
  ASSERT_TRUE(phone::build_phone_record(true, body));
  sig = json::parse(body)["sig"].get<std::string>();
  EXPECT_EQ(body, R"({"alias":"alice","clearGreet":true,"greetAddress":"","phoneFee":7,"pubkey":")" +
                      known::identity_pub + R"(","sig":")" + sig + R"(","ts":)" + ts2 + "}");
  // The empty address leaves two separators side by side, and "clearGreet" does not appear in the
  // signed text.
  EXPECT_TRUE(signature_verifies("VL-PAYMAIL-PHONE|alice|" + known::identity_pub + "||7|" + ts2, sig,
                                 known::identity_pub));
  EXPECT_TRUE(phone::publish_phone_record(true));
  EXPECT_EQ(phone::lookup_phone_record("alice"), (phone_record{7, ""}));

  // Greeting off: an empty address and no "clearGreet"; the fee held to 1 to 100.
  struct fee_case {
    // The setting as stored and the fee expected in the record: -4 is raised to 1 and 250 is
    // lowered to 100.
    std::int32_t setting, published;
  } fees[] = {{0, 1}, {-4, 1}, {1, 1}, {100, 100}, {250, 100}};
  for (const auto& f : fees) {
    set_settings(f.setting, false);
    ASSERT_TRUE(phone::build_phone_record(false, body)) << f.setting;
    json record = json::parse(body);
    EXPECT_EQ(record["phoneFee"], f.published) << f.setting;
    EXPECT_EQ(record["greetAddress"], "");
    EXPECT_FALSE(record.contains("clearGreet"));
    // The signed text must carry the limited fee, not the raw setting, or it would disagree with
    // the record beside it.
    EXPECT_TRUE(signature_verifies("VL-PAYMAIL-PHONE|alice|" + known::identity_pub + "||" +
                                       std::to_string(f.published) + "|" + std::to_string(phone::unix_time()),
                                   record["sig"], known::identity_pub));
  }
  // The settings of the last row still stand, 250 with the greeting off, so the host ends up
  // holding 100 and no address.
  EXPECT_TRUE(phone::publish_phone_record(false));
  EXPECT_EQ(phone::lookup_phone_record("alice"), (phone_record{100, ""}));
  EXPECT_EQ(current_status(), untouched_status) << "publishing shows nothing of its own";
}

TEST_F(phone_record_test, NothingIsSentWithoutAHandleAKeyAndItsOwnSignature) {
  test_support::fake_services_scope scope;
  // The defaults describe a wallet that can publish, and each row spoils only what it names. The
  // two malformed keys are given to the signer as well, so that a mismatch between wallet and
  // signer cannot be the reason for the refusal.
  struct failure_case {
    const char* what;
    bool wallet_loads = true;
    std::string alias = "alice";
    std::string key = fake_key;
    bool hd = true;
    std::string signer_key = fake_key;
    bool signing_works = true;
  } cases[] = {
      {.what = "no wallet", .wallet_loads = false},
      {.what = "no handle", .alias = ""},
      {.what = "a key of 65 digits", .key = fake_key.substr(1), .signer_key = fake_key.substr(1)},
      {.what = "a key that is not hex", .key = "03" + std::string(64, 'g'), .signer_key = "03" + std::string(64, 'g')},
      {.what = "the signature fails", .signing_works = false},
      {.what = "another key signed", .signer_key = "02" + std::string(64, 'c')},
      {.what = "a wallet without an identity key names its receive key", .hd = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before the two blocks below: it sets the signer's key to the wallet's and marks
    // the wallet as HD, and both are then overwritten with the row's values.
    fake_alice(c.alias, c.key);
    {
      std::lock_guard lock(test_support::fake_mutex());
      test_support::fake().wallet_loads = c.wallet_loads;
      test_support::fake().identity_pub = c.signer_key;
      test_support::fake().signing_works = c.signing_works;
    }
    {
      auto lock = wallet::lock_wallet();
      wallet::wallet_is_hd = c.hd;
    }
    // Starts with old text to show that a refused build empties the body instead of leaving it as
    // it was.
    std::string body = "stale";
    EXPECT_FALSE(phone::build_phone_record(false, body));
    EXPECT_EQ(body, "");
    EXPECT_FALSE(phone::publish_phone_record(false));
  }
  // All the refusals happen before a request is made, so the host has seen none.
  EXPECT_EQ(net.requests("phone_publish"), 0u);

  // Capitals in the wallet's key and the signer's answer are the same key: the record carries it lower-cased.
  std::string upper = fake_key;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Also marks the wallet as HD again, which the last row had turned off.
  fake_alice("alice", upper);
  {
    std::lock_guard lock(test_support::fake_mutex());
    test_support::fake().wallet_loads = true;
    test_support::fake().signing_works = true;
  }
  std::string body;
  ASSERT_TRUE(phone::build_phone_record(false, body));
  EXPECT_EQ(json::parse(body)["pubkey"], fake_key);
}

TEST_F(phone_record_test, OnlyAQuotedOkThatIsTrueIsAnAcceptance) {
  test_support::fake_services_scope scope;
  fake_alice();
  // A scripted answer and whether it counts as acceptance. Only a parsed object whose "ok" is the
  // boolean true does: the text "yes", an unquoted name, a missing closing brace and an array are
  // all refusals.
  struct reply_case {
    int status;
    std::string body;
    bool accepted;
  } cases[] = {
      {200, R"({"ok":true})", true},
      {200, R"({"error":null,"ok":true,"stored":1})", true},
      {500, R"({"ok":true})", true},  // the status is not looked at
      {200, R"({"ok":false})", false},
      {200, R"({"ok":"yes"})", false},
      {200, R"({ok:true})", false},
      {200, R"({"ok":true)", false},
      {200, R"(["ok",true])", false},
      {200, "", false},
      {400, R"({"ok":false,"error":"bad signature"})", false},
  };
  for (const auto& c : cases) {
    answer_publication(c.status, c.body);
    EXPECT_EQ(phone::publish_phone_record(false), c.accepted) << c.status << " " << c.body;
  }
  net.fault("phone_publish", {{"drop", true}});
  EXPECT_FALSE(phone::publish_phone_record(false)) << "no answer";
  // Without a fault the host itself answers: it does not know this key, and says so.
  EXPECT_FALSE(phone::publish_phone_record(false));
  // Ten rows, the dropped request and the one the host answered make 12. The exact count also
  // shows that a failed publication is not tried again.
  EXPECT_EQ(net.requests("phone_publish"), std::size(cases) + 2);
}

TEST_F(phone_record_test, TheLookUpReadsTheCalleesFeeAndGreetingAddress) {
  // One character under the shortest address the look-up keeps, so the pair tests both sides of
  // the limit.
  const std::string greet25 = greet26.substr(0, 25);
  // A fee outside 1 to 100 becomes 1, not the nearest limit, so 250 gives 1 here although
  // publishing would send 100. A fraction is cut off: 12.9 gives 12. A fee sent as text also costs
  // the record its good address, while a missing fee keeps it. An address that is too short or of
  // the wrong type leaves the fee of 9 standing.
  struct lookup_case {
    std::string body;
    phone_record record;
  } cases[] = {
      {R"({"handle":"bob","phoneFee":7,"greetAddress":")" + greet26 + R"("})", {7, greet26}},
      {R"({"phoneFee":0})", {1, ""}},
      {R"({"phoneFee":250})", {1, ""}},
      {R"({"phoneFee":12.9})", {12, ""}},
      {R"({"phoneFee":true})", {1, ""}},
      {R"({"phoneFee":"12","greetAddress":")" + greet26 + R"("})", {1, ""}},
      {R"({"phoneFee":9,"greetAddress":")" + greet25 + R"("})", {9, ""}},
      {R"({"phoneFee":9,"greetAddress":["x"]})", {9, ""}},
      {R"({"greetAddress":")" + greet26 + R"("})", {1, greet26}},
      {R"(["phoneFee",7])", {1, ""}},
      {R"({"phoneFee":7)", {1, ""}},
  };
  for (const auto& c : cases) {
    answer_lookup(c.body);
    EXPECT_EQ(phone::lookup_phone_record("bob"), c.record) << c.body;
  }
  // The look-up was given a bare handle; the request must carry it with the host's domain added.
  EXPECT_EQ(net.counters()["routes"]["bsvalias_id"]["last_target"], "/api/bsvalias/id/bob@veltrio.test");

  // No usable answer at all: the defaults; a 429 also moves the shared back-off deadline.
  EXPECT_EQ(phone::lookup_phone_record("nobody"), phone_record{}) << "not found";
  net.fault("bsvalias_id", {{"drop", true}});
  EXPECT_EQ(phone::lookup_phone_record("bob"), phone_record{});
  // Neither a missing record nor a dropped connection may start the back-off.
  EXPECT_EQ(phone::backoff_deadline.load(), 0u);
  // The body is a valid record with a fee of 7, so getting the defaults shows that a 429 answer's
  // body is not used.
  net.fault("bsvalias_id", {{"status", 429}, {"body", R"({"phoneFee":7})"}});
  EXPECT_EQ(phone::lookup_phone_record("bob"), phone_record{});
  // The comparison can be exact because the test clock does not move between the look-up and this
  // line.
  EXPECT_EQ(phone::backoff_deadline.load(), phone::tick_ms() + phone::lookup_backoff_ms);
}

// Runs the workers' functions directly on the test's own thread, so their effects are complete
// when each call returns. The steps build on one another: each starts from the record the one
// before left at the host.
TEST_F(phone_record_test, TheSignInSyncPublishesOnlyWhatDiffers) {
  bind_alice();
  set_settings(7, true);
  ASSERT_TRUE(phone::publish_phone_record(false));
  // Leaves the publication that prepared the host's record out of the counts below.
  net.reset_counters();
  test_support::clear_recorded_posts();

  // The host already has this fee and greeting address: one look-up, no publication, nothing shown.
  phone::sync_phone_record_worker();
  EXPECT_EQ(net.requests("bsvalias_id"), 1u);
  EXPECT_EQ(net.requests("phone_publish"), 0u);
  EXPECT_EQ(current_status(), untouched_status);
  EXPECT_EQ(test_support::count_posts(phone::msg_status_changed), 0);

  phone::test_clock_advance(1000);
  set_settings(8, true);
  // Only the fee differs from the host's record, yet with the greeting on, the status speaks of
  // the greeting and not of the fee.
  phone::sync_phone_record_worker();
  EXPECT_EQ(net.requests("phone_publish"), 1u);
  EXPECT_EQ(current_status(), phone::status_greeting_published);
  EXPECT_EQ(phone::lookup_phone_record("alice"), (phone_record{8, known::greeting_address}));

  phone::test_clock_advance(1000);
  set_settings(8, false);
  // The host still holds the address while the setting is now off. That difference alone causes a
  // publication, and the status falls back to the fee.
  phone::sync_phone_record_worker();
  EXPECT_EQ(net.requests("phone_publish"), 2u);
  EXPECT_EQ(current_status(), "Callers pay 8 sat/s.");
  EXPECT_EQ(phone::lookup_phone_record("alice"), (phone_record{8, ""}));

  // The greeting deleted while the setting was still on: withdrawn all the same, nothing shown.
  phone::test_clock_advance(1000);
  // Turned on again so that the withdrawal cannot be explained by the setting.
  set_settings(8, true);
  {
    std::lock_guard lock(phone::state_mutex);
    phone::status_text = untouched_status;
  }
  phone::greeting_clear_thread();
  EXPECT_EQ(phone::lookup_phone_record("alice"), (phone_record{8, ""}));
  EXPECT_EQ(current_status(), untouched_status);

  // A fee change shows its fee, also 1.
  phone::test_clock_advance(1000);
  set_settings(1, false);
  // The sync stays silent when the fee goes back to 1; a change of fee made through here reports
  // it.
  phone::fee_publish_thread();
  EXPECT_EQ(current_status(), "Callers pay 1 sat/s.");
  EXPECT_EQ(phone::lookup_phone_record("alice"), (phone_record{1, ""}));
}

// Each row scripts the host's present record and its reply to a publication, then checks whether
// one was sent and what the status line says. With the greeting off and a fee of 1, the line stays
// as it was whether the host accepts or refuses.
TEST_F(phone_record_test, WhatTheSyncShowsAfterThePublication) {
  test_support::fake_services_scope scope;
  fake_alice();
  {
    std::lock_guard lock(test_support::fake_mutex());
    // The wallet's greeting address is the one in the first row's host record, so that row has
    // nothing to publish.
    test_support::fake().greet_address = greet26;
  }
  const std::optional<bool> no_publication;
  struct sync_case {
    const char* what;
    std::string host_record;  // the identity record's body
    std::int32_t fee;
    bool greeting;
    // Empty means that no publication is expected; otherwise it is the "ok" the host answers with.
    std::optional<bool> accepted;
    std::string status;
  } cases[] = {
      {"matching fee and greeting", R"({"phoneFee":7,"greetAddress":")" + greet26 + R"("})", 7, true, no_publication,
       untouched_status},
      {"no record, none wanted", "{}", 1, false, no_publication, untouched_status},
      {"greeting taken", "{}", 1, true, true, phone::status_greeting_published},
      {"greeting refused", "{}", 1, true, false, phone::status_fee_not_taken},
      {"fee taken", "{}", 7, false, true, "Callers pay 7 sat/s."},
      {"fee above 100 taken as 100", "{}", 250, false, true, "Callers pay 100 sat/s."},
      {"fee refused", "{}", 7, false, false, phone::status_fee_not_taken},
      {"fee back to 1 taken", R"({"phoneFee":5})", 1, false, true, untouched_status},
      {"fee back to 1 refused", R"({"phoneFee":5})", 1, false, false, untouched_status},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the marker text back, since the row before may have changed the status.
    reset_store();
    set_settings(c.fee, c.greeting);
    net.reset_counters();
    answer_lookup(c.host_record);
    // Set only when a publication is expected. An unused fault would stay behind and answer the
    // publication of a later row.
    if (c.accepted) answer_publication(200, *c.accepted ? R"({"ok":true})" : R"({"ok":false})");
    phone::sync_phone_record_worker();
    EXPECT_EQ(net.requests("phone_publish"), c.accepted ? 1u : 0u);
    EXPECT_EQ(current_status(), c.status);
  }

  // Not connected, or connected without a handle: not even a look-up.
  net.reset_counters();
  set_settings(7, true);
  {
    std::lock_guard lock(test_support::fake_mutex());
    test_support::fake().connected = false;
  }
  phone::sync_phone_record_worker();
  {
    std::lock_guard lock(test_support::fake_mutex());
    // Connected again before the handle is emptied, so the second sync is stopped by the missing
    // handle alone.
    test_support::fake().connected = true;
  }
  fake_alice("");
  phone::sync_phone_record_worker();
  EXPECT_EQ(net.requests("bsvalias_id"), 0u);
  EXPECT_EQ(net.requests("phone_publish"), 0u);

  // The fee change reports the host's refusal.
  fake_alice();
  answer_publication(200, R"({"ok":false})");
  phone::fee_publish_thread();
  EXPECT_EQ(current_status(), phone::status_fee_not_taken);
}

TEST_F(phone_record_test, EverySignInStartsTheSync) {
  bind_alice();
  // The handle's file holds a fee of 9.
  phone::switch_handle("alice");
  // Set after the sign-in, because switching the handle loads that handle's own settings.
  set_settings(9, false);
  ASSERT_TRUE(phone::save_all_taking_state());
  // Signs out, so that switching to "alice" below is a real change of handle and reads the file
  // again.
  phone::switch_handle("");
  reset_store();

  test_support::clear_recorded_posts();
  // Installed only now, so the sign-in that prepared the file started no sync and the single
  // publication counted at the end belongs to the second one.
  phone::install_phone_record_sync();
  phone::switch_handle("alice");
  // The worker's last act is the status line's window message.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits on the real clock, since the worker runs on its own thread and the test clock stands
  // still. After 30 seconds the loop gives up, and the checks below fail instead of the test
  // hanging.
  while (test_support::count_posts(phone::msg_status_changed) == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(current_status(), "Callers pay 9 sat/s.");
  EXPECT_EQ(phone::lookup_phone_record("alice"), (phone_record{9, ""}));
  EXPECT_EQ(net.requests("phone_publish"), 1u);
}

// The switch needs no network: an empty data folder and store.
struct answer_phone_test : ::testing::Test {
  test_support::temp_home home;
  void SetUp() override {
    phone_record_test::reset_store();
    test_support::install_post_recorder();
  }
  void TearDown() override {
    phone::set_answer_phone_painter(nullptr);
    test_support::remove_post_recorder();
    // The switch is a process-wide setting, so a test that ended with it on would affect the next.
    phone::reset_settings();
    phone_record_test::reset_store();
  }
};

TEST_F(answer_phone_test, TheSwitchSavesAndSaysHowManyRings) {
  // Static because the painter's lambda captures nothing and can reach only static storage. It
  // therefore keeps its content if the test is repeated in one process, and is cleared first.
  static std::vector<bool> painted;
  painted.clear();
  phone::set_answer_phone_painter([](bool on) { painted.push_back(on); });
  phone::switch_handle("alice");
  const std::string file = phone::handle_file_path_of(phone::handle_file_id("alice"));
  // Comes after the sign-in, so that only messages posted by the switch are counted.
  test_support::clear_recorded_posts();

  phone::toggle_answer_phone();
  EXPECT_TRUE(phone::answer_phone_on);
  EXPECT_EQ(current_status(), "Calls will divert to your answer-phone after three rings.");
  // The toggle only marks the settings as changed; the file read below is up to date once this
  // save has run.
  ASSERT_TRUE(phone::save_pending_now()) << "the switch is marked for the store saver";
  EXPECT_EQ(json::parse(test_support::read_text(file))["answerphone"], true);
  EXPECT_EQ(test_support::count_posts(phone::msg_status_changed), 1);

  phone::toggle_answer_phone();
  EXPECT_FALSE(phone::answer_phone_on);
  EXPECT_EQ(current_status(), "Calls will divert to your answer-phone after ten rings.");
  ASSERT_TRUE(phone::save_pending_now()) << "the switch is marked for the store saver";
  EXPECT_EQ(json::parse(test_support::read_text(file))["answerphone"], false);
  // The recorder was not cleared between the toggles, so the count is the total: one message for
  // each.
  EXPECT_EQ(test_support::count_posts(phone::msg_status_changed), 2);
  // The painter is called once per toggle and is given the new position of the switch.
  EXPECT_EQ(painted, (std::vector<bool>{true, false}));
  EXPECT_STREQ(phone::answer_phone_caption(true), "Answer-phone on");
  EXPECT_STREQ(phone::answer_phone_caption(false), "Answer-phone off");
}

}  // namespace
