// Signing the phone's records with the bound wallet and checking received records against the local network's
// identity directory. Received records are made by an independent signer (libsecp256k1 directly).
#include "identity/record_signing.hpp"

#include <gtest/gtest.h>

#include "identity/identity_directory.hpp"
#include "identity/signing_strings.hpp"
#include "support/localnet_fixture.hpp"
#include "tools/independent_signer.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_document_fixture.hpp"

namespace {

using nlohmann::json;
using wallet_document_test::hd_document;
namespace known = wallet_document_test::known;

const std::string self_check_error = "identity signature did not verify against veltrio.test PKI";

json phone_record(const json& kind_fields) {
  json record = {{"protocol", "VL-Phone"}, {"type", "vp"}, {"location", "vphone"}, {"handle", "alice"},
                 {"pay", known::main_address}};
  // The given fields are laid over the defaults, so a test can replace "handle" or add "ts"
  // through the same argument.
  for (const auto& [key, value] : kind_fields.items()) record[key] = value;
  return record;
}

// Alice is the identity of the bound wallet and carol a foreign sender with a new random key for
// each test. Both are registered with the directory, so a refusal comes from the rule under test
// and not from an unknown handle.
struct records : wallet_document_test::wallet_home {
  test_support::localnet_fixture net;
  signer::key carol = signer::key::random();
  std::string carol_pub = signer::hex(carol.pubkey);

  void SetUp() override {
    wallet_home::SetUp();
    // The key cache outlives a test, and carol's key changes with each one, so a leftover entry
    // would make her valid records fail. It is cleared before and after.
    identity::test_hooks::clear_pki_cache();
    net.register_handle("alice", known::identity_pub, known::main_address);
    net.register_handle("carol", carol_pub, wallet::address_from_pubkey(carol_pub));
  }
  void TearDown() override {
    identity::test_hooks::clear_pki_cache();
    wallet_home::TearDown();
  }
  void bind_alice() {
    // The wallet's handle is written "Alice", while signed records must carry "alice".
    bind_new_wallet(hd_document({{"paymail", "Alice"}}).dump());
    ASSERT_TRUE(load());
  }
  // Signed by carol's key over the record's own signing string.
  json signed_by_carol(json record) const {
    record["pubkey"] = carol_pub;
    // The signature covers only what signing_string takes from the record, so changes that are
    // meant to be signed must be made before this call.
    record["sig"] = carol.sign_message(identity::signing_string(record));
    return record;
  }
  static json carol_record(const json& changes = json::object()) {
    json record = {{"protocol", "VL-Art"}, {"type", "art_hide"}, {"location", "gallery"}, {"handle", "carol"},
                   {"actor", "carol"}, {"ts", 1700000000}, {"spot", "s1"}, {"pic", "p"}, {"cert", "c"}};
    for (const auto& [key, value] : changes.items()) {
      // A null removes the field instead of storing null, which is how the tables below describe a
      // missing "ts", "actor" or "location".
      if (value.is_null()) record.erase(key);
      else record[key] = value;
    }
    return record;
  }
};

TEST_F(records, EveryPhoneKindIsSignedAndVerifies) {
  bind_alice();
  const json kinds[] = {
      {{"kind", "invite"}, {"id", "c1"}},
      {{"kind", "accept"}, {"id", "c1"}},
      {{"kind", "hangup"}, {"id", "c1"}},
      {{"kind", "box"}, {"id", "c1"}},
      {{"kind", "audio"}, {"id", "c1"}, {"n", 3}, {"codec", "gsm"}, {"audio", "AAEC"}},
      {{"kind", "tape"}, {"id", "c1"}, {"mark", "start-end"}, {"codec", "gsm"}, {"audio", "AAEC"}, {"secs", 12}},
      {{"kind", "greet"}, {"audio", "AAEC"}, {"codec", "gsm"}, {"secs", 4}},
  };
  // Taken in whole seconds before signing, so that a "ts" filled in during the same second still
  // passes the comparison below.
  const std::int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
  for (const json& kind : kinds) {
    json record = phone_record(kind);
    // The starting text shows that a successful call clears the error.
    std::string error = "x";
    ASSERT_TRUE(identity::sign_record(record, error)) << kind.dump() << ": " << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(record["actor"], "alice");
    EXPECT_EQ(record["paymail"], "alice@veltrio.test");
    EXPECT_EQ(record["pubkey"], known::identity_pub);
    ASSERT_TRUE(record["ts"].is_number_integer());
    EXPECT_GE(record["ts"].get<std::int64_t>(), before);
    EXPECT_TRUE(identity::verify_record(record)) << kind.dump();

    // Every signed field, the key and the signature matter; the unsigned "pay" does not.
    for (const char* field : {"kind", "id", "n", "codec", "mark", "secs", "audio", "ts", "location", "type"}) {
      json changed = record;
      changed[field] = field == std::string("n") || field == std::string("secs") || field == std::string("ts")
                           ? json(record.value(field, 0) + 1)
                           : json(record.value(field, std::string()) + "x");
      EXPECT_FALSE(identity::verify_record(changed)) << kind.dump() << " " << field;
    }
    json changed = record;
    changed["pubkey"] = carol_pub;
    EXPECT_FALSE(identity::verify_record(changed));
    changed = record;
    // The signature is valid for carol's key, but the record still names alice's, so it must fail.
    changed["sig"] = carol.sign_message(identity::signing_string(record));
    EXPECT_FALSE(identity::verify_record(changed));
    changed = record;
    changed["pay"] = "1somewhereelse";
    EXPECT_TRUE(identity::verify_record(changed));
  }
  // Signing checks its own result and verify_record checks again, for seven kinds, yet the cached
  // key answers all but the first look-up.
  EXPECT_EQ(net.requests("bsvalias_id"), 1u);  // one directory look-up for all of them
}

TEST_F(records, SigningNeedsAWalletWithAHandle) {
  json record = phone_record({{"kind", "invite"}, {"id", "c1"}});
  // Without a wallet, or with one that has no handle, signing stops before it changes the record,
  // and the copy proves it.
  const json untouched = record;
  std::string error;
  EXPECT_FALSE(identity::sign_record(record, error));
  EXPECT_EQ(error, identity::record_error_connect);
  EXPECT_EQ(record, untouched);

  bind_new_wallet(hd_document().dump());
  ASSERT_TRUE(load());
  EXPECT_FALSE(identity::sign_record(record, error));
  EXPECT_EQ(error, identity::record_error_connect);
  EXPECT_EQ(record, untouched);
}

TEST_F(records, TimestampsAndHandlesInTheSelfCheck) {
  bind_alice();
  std::string error;
  // A "ts" given as text is replaced by the current time, while a number is kept as it is,
  // fraction included.
  json record = phone_record({{"kind", "invite"}, {"id", "c1"}, {"ts", "123"}});
  EXPECT_TRUE(identity::sign_record(record, error)) << error;
  EXPECT_TRUE(record["ts"].is_number_integer());
  EXPECT_GT(record["ts"].get<std::int64_t>(), 123);

  record = phone_record({{"kind", "invite"}, {"id", "c1"}, {"ts", 1700000000.5}});
  EXPECT_TRUE(identity::sign_record(record, error)) << error;
  EXPECT_EQ(record["ts"], 1700000000.5);

  // Zero and negative numbers are also kept, and then fail the self-check. By then the record has
  // been filled in and signed, so after this error, unlike the connect error, the caller's record
  // is changed.
  for (const json& ts : {json(0), json(-1)}) {
    record = phone_record({{"kind", "invite"}, {"id", "c1"}, {"ts", ts}});
    EXPECT_FALSE(identity::sign_record(record, error));
    EXPECT_EQ(error, self_check_error);
    EXPECT_EQ(record["ts"], ts);
    EXPECT_TRUE(record.contains("sig"));
  }

  // The handle of a phone record must name the signing identity. " @ALICE" passes because the
  // white space, the "@" and the case are ignored.
  record = phone_record({{"kind", "invite"}, {"id", "c1"}, {"handle", "bob"}});
  EXPECT_FALSE(identity::sign_record(record, error));
  EXPECT_EQ(error, self_check_error);
  record = phone_record({{"kind", "invite"}, {"id", "c1"}, {"handle", " @ALICE"}});
  EXPECT_TRUE(identity::sign_record(record, error)) << error;
}

TEST_F(records, AKeyOtherThanTheDirectorysIsRefused) {
  bind_alice();
  // The directory now gives alice's name to carol's key. Nothing has been signed yet in this test,
  // so the first look-up sees the new entry.
  net.register_handle("alice", carol_pub, known::main_address);
  json record = phone_record({{"kind", "invite"}, {"id", "c1"}});
  std::string error;
  EXPECT_FALSE(identity::sign_record(record, error));
  EXPECT_EQ(error, self_check_error);
  // A record that is validly signed, but by a key that is not the directory's key of its actor.
  const signer::key stranger = signer::key::random();
  // The record names carol as its actor but carries the stranger's key. The signature matches that
  // key, so only the comparison with the directory can refuse it.
  json forged = carol_record();
  forged["pubkey"] = signer::hex(stranger.pubkey);
  forged["sig"] = stranger.sign_message(identity::signing_string(forged));
  EXPECT_FALSE(identity::verify_record(forged));
  EXPECT_TRUE(identity::verify_record(signed_by_carol(carol_record())));
}

// Once a record of the held key passed the whole self-check, later ones leave out only the check of the signature
// itself: they still verify for a receiver, and the record's rules and the directory's key of the alias still
// decide, so a key the directory no longer gives the alias is refused at the next record.
TEST_F(records, LaterRecordsOfTheHeldKeyAreStillCheckedAgainstTheDirectory) {
  bind_alice();
  std::string error;
  // The first round passes the full self-check and the next two take the shorter way.
  // verify_record still does the full check on each, so a bad signature would show.
  for (int n = 1; n <= 3; ++n) {
    json record = phone_record({{"kind", "audio"}, {"id", "c1"}, {"n", n}, {"codec", "gsm"}, {"audio", "AAEC"}});
    ASSERT_TRUE(identity::sign_record(record, error)) << n << ": " << error;
    EXPECT_TRUE(identity::verify_record(record)) << n;
  }
  // One record breaks the handle rule and the other the timestamp rule; both must be refused
  // although the key has already passed the full check.
  const json refused[] = {
      phone_record({{"kind", "audio"}, {"id", "c1"}, {"n", 4}, {"handle", "bob"}}),
      phone_record({{"kind", "audio"}, {"id", "c1"}, {"n", 4}, {"ts", 0}}),
  };
  // Copied for each round because sign_record writes into its argument.
  for (json record : refused) {
    EXPECT_FALSE(identity::sign_record(record, error)) << record.dump();
    EXPECT_EQ(error, self_check_error);
  }
  // The directory's entry is looked up again once its cache entry is old; here it names another key.
  net.register_handle("alice", carol_pub, known::main_address);
  // Clearing the cache stands in for an entry that has grown old. With the old entry still
  // present, the wallet's key would match and the record would pass.
  identity::test_hooks::clear_pki_cache();
  json record = phone_record({{"kind", "audio"}, {"id", "c1"}, {"n", 5}, {"codec", "gsm"}, {"audio", "AAEC"}});
  EXPECT_FALSE(identity::sign_record(record, error));
  EXPECT_EQ(error, self_check_error);
}

TEST_F(records, TimestampRule) {
  // The value counts by its leading whole number, which must be above zero: "12abc" and 12.9 pass
  // as 12, "abc" has none. 1e300 does not fit an integer, a boolean is not a number, and the null
  // case removes the field.
  const struct {
    json ts;
    bool verifies;
  } cases[] = {
      {1700000000, true}, {"1700000000", true}, {"12abc", true}, {12.9, true},
      {0, false},         {-1, false},          {"0", false},    {1e300, false}, {"abc", false}, {true, false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identity::verify_record(signed_by_carol(carol_record({{"ts", c.ts}}))), c.verifies) << c.ts.dump();
  }
}

TEST_F(records, ReceivedRecordRules) {
  json alternates = signed_by_carol(carol_record());
  alternates["publicKey"] = alternates["pubkey"];
  alternates["signature"] = alternates["sig"];
  // The key and the signature are each found under their second spelling when the first is absent.
  json only_alternates = alternates;
  only_alternates.erase("pubkey");
  only_alternates.erase("sig");
  // An empty "pubkey" is still present, so it is used and fails; the valid "publicKey" beside it
  // is not tried.
  json empty_key = alternates;
  empty_key["pubkey"] = "";
  json key_in_capitals = signed_by_carol(carol_record());
  std::string upper = carol_pub;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The key text is changed after signing and the record still verifies, so the signature does not
  // depend on how the key is written.
  key_in_capitals["pubkey"] = " 0X" + upper;

  // The rules differ by type. A phone record needs a handle equal to its actor, an art record does
  // not. A whisper may lack its location, a message may not. A trade needs the location "veltrade"
  // and, if it has a paymail, not one of another domain. A web sign-in has no actor, so its handle
  // is checked against the key, and its nonce must not be empty.
  const struct {
    const char* what;
    json record;
    bool verifies;
  } cases[] = {
      {"art record of carol", signed_by_carol(carol_record()), true},
      {"spelled publicKey and signature", only_alternates, true},
      {"empty pubkey beside a valid publicKey", empty_key, false},
      {"key text in capitals with a prefix", key_in_capitals, true},
      {"art record for another handle", signed_by_carol(carol_record({{"handle", "bob"}})), true},
      {"vp record for another handle", signed_by_carol(carol_record({{"protocol", "VL-Phone"}, {"type", "vp"}, {"handle", "bob"}})), false},
      {"vp record of carol", signed_by_carol(carol_record({{"protocol", "VL-Phone"}, {"type", "vp"}, {"handle", "@Carol"}})), true},
      {"unknown protocol", signed_by_carol(carol_record({{"protocol", "VL-Other"}})), false},
      {"custom app", signed_by_carol(carol_record({{"location", "app"}, {"protocol", "my-app_2"}})), true},
      {"custom app with a built-in name", signed_by_carol(carol_record({{"location", "app"}, {"protocol", "VL-Phone"}})), false},
      {"custom app with a built-in id", signed_by_carol(carol_record({{"location", "app"}, {"protocol", "VL-PHONE"}})), false},
      {"custom app id of 33 bytes", signed_by_carol(carol_record({{"location", "app"}, {"protocol", std::string(33, 'a')}})), false},
      {"whisper without channel", signed_by_carol(carol_record({{"type", "whisper"}, {"location", nullptr}})), true},
      {"message without channel", signed_by_carol(carol_record({{"type", "message"}, {"location", nullptr}})), false},
      {"no actor", signed_by_carol(carol_record({{"actor", nullptr}})), false},
      {"trading road with a phone type", signed_by_carol(carol_record({{"protocol", "VL-VelTrade"}, {"type", "vp"}, {"location", "veltrade"}})), false},
      {"trade without paymail", signed_by_carol(carol_record({{"protocol", "VL-VelTrade"}, {"type", "vt_offer"}, {"location", "veltrade"}})), true},
      {"trade at another location", signed_by_carol(carol_record({{"protocol", "VL-VelTrade"}, {"type", "vt_offer"}})), false},
      {"trade with a foreign paymail", signed_by_carol(carol_record({{"protocol", "VL-VelTrade"}, {"type", "vt_offer"}, {"location", "veltrade"}, {"paymail", "carol@elsewhere.test"}})), false},
      {"web sign-in", signed_by_carol({{"type", "web_gate"}, {"handle", "Carol"}, {"origin", "https://x"}, {"path", "/"}, {"nonce", "n1"}}), true},
      {"web sign-in without nonce", signed_by_carol({{"type", "web_gate"}, {"handle", "carol"}, {"origin", "https://x"}, {"path", "/"}, {"nonce", ""}}), false},
      {"web sign-in for another handle", signed_by_carol({{"type", "xbsv"}, {"handle", "alice"}, {"origin", "https://x"}, {"path", "/"}, {"nonce", "n"}}), false},
      {"not an object", json::array({1}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(identity::verify_record(c.record), c.verifies) << c.what;
}

TEST(CustomAppId, Rules) {
  // An id has 1 to 32 letters, digits, "-" or "_", so 32 characters pass and 33 do not. Built-in
  // names are refused in any case, as "vl-phone" shows, which keeps a custom app from posing as a
  // built-in one.
  const std::pair<std::string, bool> cases[] = {
      {"my-app_2", true}, {"A", true},        {std::string(32, 'z'), true}, {std::string(33, 'z'), false},
      {"", false},        {"my app", false},  {"vl-phone", false},          {"VL-Veltrade", false},
      {"kpl-comms2", true}, {"app.x", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(identity::is_custom_app_id(text), ok) << text;
}

}  // namespace
