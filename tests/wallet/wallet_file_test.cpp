/*
 * Checks how a wallet document rests on disk and how it is read back: plain, sealed as a VL-REST1
 * record, or locked with a password. The tests write a file into a temporary wallet folder,
 * through the wallet code, Keldra's test support or as raw text, and then ask the wallet functions
 * to read it, unseal it or tell whether it is locked. Reading and writing take an explicit path,
 * while the password-lock question finds its file through the bound wallet id, so those tests bind
 * first. That id is process-wide and guarded by wallet_mutex, and it is cleared around each test.
 */
#include "wallet/wallet_file.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "identity/data_folder.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "platform/protect.hpp"
#include "support/keldra_fixture.hpp"
#include "support/temp_home.hpp"
#include "wallet/wallet_state.hpp"

namespace {

using nlohmann::json;
namespace keldra = test_support::keldra;

// The blanks after the colons and commas matter: dump() would drop them and dump(2) would break
// the lines, so a byte-for-byte comparison with this text fails if a document is parsed and
// written out again before sealing.
const std::string document_text = R"({"keldra_extra": [1, 2], "mnemonic": "abandon about", "version": 2})";

// Members are initialised in the order they are declared, so the temporary home is already in
// place when folder and path are worked out. Keep home first.
struct wallet_file : ::testing::Test {
  test_support::temp_home home;
  std::string folder = keldra::wallet_folder("w1700000000000");
  std::string path = folder + "/wallet.json";

  void SetUp() override {
    platform::make_folders(folder);
    std::lock_guard lock(wallet::wallet_mutex);
    wallet::bound_wallet_id.clear();
  }
  // A failed ASSERT leaves a test early, so the rename hook is cleared here as well; left set, it
  // would make writes fail in the tests that follow in this process.
  void TearDown() override {
    platform::test_hooks::before_rename = nullptr;
    std::lock_guard lock(wallet::wallet_mutex);
    wallet::bound_wallet_id.clear();
  }
  void bind(const std::string& id) {
    std::lock_guard lock(wallet::wallet_mutex);
    wallet::bound_wallet_id = id;
  }
};

TEST_F(wallet_file, SealedRecordRoundTripsAndIsPrivate) {
  ASSERT_TRUE(wallet::write_rest_record(path, document_text));

  const std::string on_disk = test_support::read_text(path);
  auto record = platform::parse_json(on_disk);
  ASSERT_TRUE(record && record->is_object());
  EXPECT_EQ(record->size(), 2u);
  EXPECT_EQ(platform::string_or(*record, "lock"), "VL-REST1");
  const std::string ct = platform::string_or(*record, "ct");
  EXPECT_EQ(ct.size() % 2, 0u);
  EXPECT_EQ(ct.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(on_disk, record->dump(2)) << "indent 2, keys in order, no trailing line break";
  EXPECT_EQ(test_support::file_mode(path), 0600);
  EXPECT_EQ(test_support::file_mode(platform::user_protect_key_path()), 0600);
  // The wallet file is the single entry, so the write left no temporary file beside it.
  EXPECT_EQ(keldra::folder_entries(folder), std::vector<std::string>{"wallet.json"});

  json document;
  ASSERT_TRUE(wallet::read_wallet_document(path, document));
  EXPECT_EQ(document, json::parse(document_text));

  // Keldra opens what the phone sealed, byte for byte.
  std::string plaintext;
  ASSERT_TRUE(keldra::open_sealed_record_text(on_disk, plaintext));
  EXPECT_EQ(plaintext, document_text);
}

// The file holds a plain document beforehand, so the comparison afterwards shows that the refusal
// comes before the target is touched.
TEST_F(wallet_file, EmptyPlaintextIsRefusedAndTheFileLeftAlone) {
  test_support::write_text(path, document_text);
  EXPECT_FALSE(wallet::write_rest_record(path, ""));
  EXPECT_EQ(test_support::read_text(path), document_text);
}

TEST_F(wallet_file, RecordsThatDoNotOpenAreRefused) {
  const std::string good = keldra::sealed_record_text(document_text);
  ASSERT_FALSE(good.empty());
  const std::string ct = platform::string_or(json::parse(good), "ct");
  auto record_with_ct = [](const json& ct_value) { return json{{"ct", ct_value}, {"lock", "VL-REST1"}}.dump(2); };
  std::string flipped = ct;
  // Digit 40 belongs to byte 20 of the blob. With one version byte and a 12-byte nonce in front,
  // the ciphertext starts at byte 13, so this damages the ciphertext. The new digit is still
  // hexadecimal and the length is unchanged, so the row gets past the format checks and fails at
  // the unsealing.
  flipped[40] = flipped[40] == '0' ? '1' : '0';

  struct refusal {
    const char* what;
    std::string file_text;
  };
  const std::vector<refusal> cases = {
      {"ct not hexadecimal", record_with_ct(std::string(ct.size(), 'g'))},
      {"ct of odd length", record_with_ct(ct.substr(1))},
      {"ct empty", record_with_ct("")},
      {"ct missing", json{{"lock", "VL-REST1"}}.dump()},
      {"ct a number", record_with_ct(12)},
      {"lock a number", json{{"ct", ct}, {"lock", 1}}.dump()},
      {"damaged blob", record_with_ct(flipped)},
      {"plaintext not JSON", keldra::sealed_record_text("not json")},
      {"plaintext not an object", keldra::sealed_record_text("[1,2]")},
      {"plaintext a password-locked wallet", keldra::sealed_record_text(R"({"lock":"VL-LOCK1","ct":"00"})")},
  };
  for (const auto& c : cases) {
    test_support::write_text(path, c.file_text);
    json document;
    EXPECT_FALSE(wallet::read_wallet_document(path, document)) << c.what;
  }

  // The unsealing step itself, on the documents it refuses.
  for (const char* text : {R"({"ct":"zz","lock":"VL-REST1"})", R"({"ct":"abc","lock":"VL-REST1"})",
                           R"({"ct":7,"lock":"VL-REST1"})", R"({"lock":"VL-REST1"})", R"({"ct":"00"})", "[]"}) {
    // The output starts with old content, so an empty string afterwards proves that a refusal
    // clears it. A caller that overlooks the false result then holds no stale secret.
    platform::secret_string plaintext("left over");
    EXPECT_FALSE(wallet::rest_record_unprotect(json::parse(text), plaintext)) << text;
    EXPECT_TRUE(plaintext.empty()) << text;
  }
}

TEST_F(wallet_file, ARecordSealedForAnotherUserDoesNotOpen) {
  ASSERT_TRUE(wallet::write_rest_record(path, document_text));
  const std::string sealed = test_support::read_text(path);
  // A new temporary home stands for the other user. Path and record stay the same, so what is left
  // to make the read fail is the change of user.
  test_support::temp_home other_user;
  test_support::write_text(path, sealed);  // path lies in the first user's folder, which still exists
  json document;
  EXPECT_FALSE(wallet::read_wallet_document(path, document));
}

TEST_F(wallet_file, ReadsEachFormTheWayItRests) {
  struct form_case {
    const char* what;
    std::string file_text;  // "" = no file
    bool readable;
    json expected;
  };
  const json plain = json::parse(document_text);
  // A text in lock other than the two known values counts as plain JSON and is returned whole,
  // while a lock that is not a text fails the read. Bytes after the first complete JSON value are
  // ignored, so "trailing" does no harm.
  const std::vector<form_case> cases = {
      {"plain JSON", document_text, true, plain},
      {"plain JSON with CR LF and bytes after it", "{\r\n  \"a\": 1\r\n}\r\ntrailing", true, json{{"a", 1}}},
      {"plain with another lock value", R"({"lock":"VL-OTHER","x":1})", true, json{{"lock", "VL-OTHER"}, {"x", 1}}},
      {"sealed", keldra::sealed_record_text(document_text), true, plain},
      {"password-locked", R"({"lock":"VL-LOCK1","ct":"00ff"})", false, {}},
      {"lock not a text", R"({"lock":true})", false, {}},
      {"not an object", "[1,2]", false, {}},
      {"not JSON", "{\"mnemonic\":", false, {}},
      {"missing", "", false, {}},
  };
  for (const auto& c : cases) {
    // The last row means no file at all, so the file of the row before has to go first.
    platform::remove_file(path);
    if (!c.file_text.empty()) test_support::write_text(path, c.file_text);
    json document;
    ASSERT_EQ(wallet::read_wallet_document(path, document), c.readable) << c.what;
    if (c.readable) {
      EXPECT_EQ(document, c.expected) << c.what;
    }
  }
}

TEST_F(wallet_file, ReadsTheWalletsKeldraWritesInEachForm) {
  const json sample = json::parse(keldra::sample_hd_wallet_document());
  const std::pair<keldra::wallet_form, bool> forms[] = {
      {keldra::wallet_form::plain, true},
      {keldra::wallet_form::sealed, true},
      {keldra::wallet_form::password_locked, false},
  };
  for (const auto& [form, readable] : forms) {
    const std::string id = keldra::create_wallet("Keldra wallet", form);
    ASSERT_FALSE(id.empty());
    json document;
    ASSERT_EQ(wallet::read_wallet_document(keldra::wallet_path(id), document), readable) << id;
    if (readable) {
      EXPECT_EQ(document, sample);
    }
    // wallet_is_password_locked takes no path and looks at the bound wallet, so each new id is
    // bound before the question.
    bind(id);
    std::lock_guard lock(wallet::wallet_mutex);
    EXPECT_EQ(wallet::wallet_is_password_locked(), !readable) << id;
  }
}

TEST_F(wallet_file, OpenRestRecordLeavesOtherDocumentsAlone) {
  // The record is opened in place. true means the document can be used, either because it was not
  // sealed and stays as it is, or because its plaintext has replaced it. An array, an object
  // without lock and a bare text all take the first way.
  for (json document : {json::array({1}), json{{"plain", true}}, json("text")}) {
    json before = document;
    EXPECT_TRUE(wallet::open_rest_record(document));
    EXPECT_EQ(document, before);
  }
  json bad_lock = {{"lock", 5}};
  EXPECT_FALSE(wallet::open_rest_record(bad_lock));
  json sealed = json::parse(keldra::sealed_record_text(document_text));
  ASSERT_TRUE(wallet::open_rest_record(sealed));
  EXPECT_EQ(sealed, json::parse(document_text));
}

TEST_F(wallet_file, PasswordLockIsSeenInTheFileOrBesideIt) {
  const std::string sealed = keldra::sealed_record_text(document_text);
  struct lock_case {
    const char* what;
    std::string file_text;  // "" = no file
    bool marker;
    bool locked;
    bool readable;
  };
  // Two signs count as a password lock: lock set to VL-LOCK1 in the file, or a .seal file beside
  // it. The marker counts even without a wallet file, yet it does not stop a read: "plain with
  // marker" is both locked and readable. A file that cannot be understood is unreadable but not
  // locked.
  const std::vector<lock_case> cases = {
      {"plain", document_text, false, false, true},
      {"plain with marker", document_text, true, true, true},
      {"sealed", sealed, false, false, true},
      {"sealed with marker", sealed, true, true, true},
      {"VL-LOCK1", R"({"ct":"00","lock":"VL-LOCK1"})", false, true, false},
      {"lock a number", R"({"lock":1})", false, false, false},
      {"not JSON", "VL-LOCK1", false, false, false},
      {"no file", "", false, false, false},
      {"no file but a marker", "", true, true, false},
  };
  bind("w1700000000000");
  for (const auto& c : cases) {
    platform::remove_file(path);
    platform::remove_file(path + ".seal");
    if (!c.file_text.empty()) test_support::write_text(path, c.file_text);
    // An empty marker is enough, since its presence is what counts.
    if (c.marker) test_support::write_text(path + ".seal", "");
    std::lock_guard lock(wallet::wallet_mutex);
    EXPECT_EQ(wallet::wallet_is_password_locked(), c.locked) << c.what;
    json document;
    EXPECT_EQ(wallet::read_wallet_document(path, document), c.readable) << c.what << " (the marker is ignored)";
  }
}

TEST_F(wallet_file, AFailedReplacementLeavesTheOldFileWholeAndNoTemporaryFile) {
  ASSERT_TRUE(wallet::write_rest_record(path, document_text));
  const std::string before = test_support::read_text(path);

  // Returning false from the hook makes the replacement fail just before the rename, when the new
  // content would otherwise take the place of the old file.
  platform::test_hooks::before_rename = [](const std::string&) { return false; };
  EXPECT_FALSE(wallet::write_rest_record(path, R"({"other":"wallet"})"));
  EXPECT_FALSE(wallet::write_file_atomic(path, "replacement"));
  platform::test_hooks::before_rename = nullptr;

  EXPECT_EQ(test_support::read_text(path), before);
  EXPECT_EQ(keldra::folder_entries(folder), std::vector<std::string>{"wallet.json"});

  // A target that cannot be replaced at all: a folder with something in it.
  const std::string blocked = folder + "/blocked";
  // A file cannot be renamed over a folder, so this failure comes from the file system and not
  // from the hook. The listing below would show a leftover temporary file as a third entry.
  platform::make_folders(blocked + "/inside");
  EXPECT_FALSE(wallet::write_rest_record(blocked, document_text));
  EXPECT_TRUE(platform::folder_exists(blocked + "/inside"));
  EXPECT_EQ(keldra::folder_entries(folder), (std::vector<std::string>{"blocked", "wallet.json"}));
}

TEST_F(wallet_file, WalletFilePathFollowsTheBinding) {
  std::lock_guard lock(wallet::wallet_mutex);
  EXPECT_EQ(wallet::wallet_file_path(), keldra::legacy_wallet_path()) << "unbound: the legacy file";
  wallet::bound_wallet_id = "w1700000000000";
  EXPECT_EQ(wallet::wallet_file_path(), path);
  // An id becomes part of a path, so separators, dots, blanks and line breaks are refused. The
  // empty path returned for them means no file, and the lock question then answers false.
  for (const char* unsafe : {"../x", "w1/../../etc", "w 1", ".", "w1\n"}) {
    wallet::bound_wallet_id = unsafe;
    EXPECT_EQ(wallet::wallet_file_path(), "") << unsafe;
    EXPECT_FALSE(wallet::wallet_is_password_locked()) << unsafe;
  }
}

TEST_F(wallet_file, CleanseStringEmptiesTheText) {
  std::string secret = "abandon abandon about";
  wallet::cleanse_string(secret);
  EXPECT_TRUE(secret.empty());
  std::string empty;
  wallet::cleanse_string(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
