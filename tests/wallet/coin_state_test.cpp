// The spent registry, the change coins and their files in the data folder.
#include "wallet/coin_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unordered_set>
#include <unistd.h>
#include <vector>

#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "wallet/text.hpp"
#include "wallet_document_fixture.hpp"

namespace {

using nlohmann::json;
using namespace wallet_document_test;
namespace keldra = test_support::keldra;

// A txid and its byte-reversed form.
const std::string txid_a = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string txid_a_reversed = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
// Sixty-two b's and "01" make 64 digits. Its byte-reversed form starts with "01", so the two forms
// differ and one mark of txid_b stores two keys.
const std::string txid_b = std::string(62, 'b') + "01";

// Counts nanoseconds, as the constant below shows. The clock hook takes a plain function, so the
// time it returns has to live in a namespace variable that the tests move by hand.
std::int64_t fake_now = 0;
std::int64_t fake_clock() { return fake_now; }
constexpr std::int64_t second = 1'000'000'000;

// Gives each test a freshly bound wallet and helpers that take the wallet lock for just one call.
// State the helpers don't cover is reached through the wallet globals, and a test must then hold
// the lock itself.
struct coin_state : wallet_home {
  std::string id;

  void SetUp() override {
    wallet_home::SetUp();
    // Set again for each test, because the variable outlives the fixture and an earlier test may
    // have moved it on.
    fake_now = 1000 * second;
    wallet::test_hooks::coin_clock = fake_clock;
    id = bind_new_wallet(keldra::sample_hd_wallet_document(), keldra::wallet_form::sealed);
  }

  static std::string spent_path() {
    auto lock = wallet::lock_wallet();
    return wallet::spent_registry_path();
  }
  static std::string change_path() {
    auto lock = wallet::lock_wallet();
    return wallet::change_coins_path();
  }
  // Text that doesn't parse gives a null value, not an exception. Null has size 0 but differs from
  // an empty array, so comparing with json::array() also proves that the file was readable.
  static json file_json(const std::string& path) {
    auto parsed = platform::parse_json(test_support::read_text(path));
    return parsed ? *parsed : json();
  }
  static void mark(const std::string& txid, std::int32_t vout) {
    auto lock = wallet::lock_wallet();
    wallet::mark_outpoint_spent(txid, vout);
  }
  static bool spent(const std::string& txid, std::int32_t vout) {
    auto lock = wallet::lock_wallet();
    return wallet::outpoint_is_spent(txid, vout);
  }
  // The folder is made first because a test may call this before anything has been saved. The
  // entries go in unchecked, which lets a test plant malformed ones.
  static void write_change_file(const json& coins) {
    platform::make_folders(platform::parent_folder(change_path()));
    test_support::write_text(change_path(), json{{"coins", coins}}.dump());
  }
  static json change_entry(const std::string& address, std::int64_t sats, const std::string& txid, int vout) {
    return json{{"addr", address}, {"sats", sats}, {"txid", txid}, {"vout", vout}};
  }
};

// One mark has to answer for the txid in either byte order and in either letter case, while the
// output index must match exactly.
TEST_F(coin_state, MarkingStoresBothByteOrders) {
  mark(txid_a, 3);
  EXPECT_TRUE(spent(txid_a, 3));
  EXPECT_TRUE(spent(txid_a_reversed, 3));
  EXPECT_TRUE(spent(wallet::lowercase(txid_a), 3));
  std::string upper = txid_a;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(spent(upper, 3));
  EXPECT_FALSE(spent(txid_a, 4));

  const std::string path = spent_path();
  EXPECT_EQ(path, keldra::data_folder() + "/ord_snap/" + id + "_spent.json");
  const std::string text = test_support::read_text(path);
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << "compact";
  // Both sides are compared in sorted order, so the check doesn't depend on how the key set is
  // iterated. Only two keys are stored: upper case is handled at lookup and adds none.
  json outpoints = file_json(path)["outpoints"];
  std::vector<std::string> keys(outpoints.begin(), outpoints.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{txid_a + ":3", txid_a_reversed + ":3"}));
  EXPECT_EQ(test_support::file_mode(path), 0600);
}

// Only a full 64-digit txid gets a second, reversed key. A shorter one is stored once, yet its
// lookup still ignores case: "ABC" finds "abc:0".
TEST_F(coin_state, AShortTxidHasOneKey) {
  mark("abc", 0);
  auto lock = wallet::lock_wallet();
  EXPECT_EQ(wallet::spent_registry.spent_keys, (wallet::spent_key_set{"abc:0"}));
  EXPECT_TRUE(wallet::outpoint_is_spent("ABC", 0));
}

// An unforced un-mark drops a key only when its mark is old enough. The marks fall at 1000 s and
// 1001 s and the un-mark at 1020 s, so their ages are 20 s and 19 s; the first is dropped and the
// second stays, which pins the limit between them.
TEST_F(coin_state, UnmarkingSparesRecentMarksUnlessForced) {
  mark(txid_a, 0);
  fake_now += 1 * second;
  mark(txid_b, 0);
  // A key known only from the file, never marked in this process.
  {
    auto lock = wallet::lock_wallet();
    // Inserted directly, so it gets no mark time. Sixty-four c's reversed are the same string, so
    // this single key stands for both byte orders.
    wallet::spent_registry.spent_keys.insert(std::string(64, 'c') + ":1");
    wallet::save_spent_registry();
    wallet::spent_registry.spent_keys.clear();  // the un-mark reads them back from the file
  }
  fake_now += 19 * second;  // txid_a marked 20 s ago, txid_b 19 s ago
  {
    auto lock = wallet::lock_wallet();
    // The third outpoint has no mark time, counts as not recent and is dropped. The mark times
    // were not cleared above, which is why txid_b is still known to be recent after its key has
    // been reread from the file.
    wallet::unmark_spent_outpoints({{txid_a, 0, 5, 1}, {txid_b, 0, 5, 1}, {std::string(64, 'c'), 1, 5, 1}}, false);
    EXPECT_FALSE(wallet::outpoint_is_spent(txid_a, 0));
    EXPECT_TRUE(wallet::outpoint_is_spent(txid_b, 0));
    EXPECT_TRUE(wallet::outpoint_spent_recently(txid_b, 0));
    EXPECT_FALSE(wallet::outpoint_is_spent(std::string(64, 'c'), 1));
    // The mark time has to go with the key, or a removed outpoint would still carry a time.
    EXPECT_EQ(wallet::spent_registry.spent_mark_times.count(txid_a + ":0"), 0u);
  }
  EXPECT_EQ(file_json(spent_path())["outpoints"].size(), 2u) << "txid_b's two keys remain on disk";

  auto lock = wallet::lock_wallet();
  // The clock hasn't moved, so txid_b is still 19 s old; only the force flag lets it go this time.
  wallet::unmark_spent_outpoints({{txid_b, 0, 5, 1}}, true);
  EXPECT_FALSE(wallet::outpoint_is_spent(txid_b, 0));
  // The file is rewritten with an empty list, not deleted. spent_path() takes the lock again while
  // this test holds it, so lock_wallet has to be re-entrant on one thread.
  EXPECT_EQ(file_json(spent_path())["outpoints"], json::array());
}

// Both calls are forced, so the age of a mark can't be the reason nothing happens. With no key
// removed there is nothing to save, and the file must not come into being.
TEST_F(coin_state, UnmarkingWhatIsNotSpentWritesNothing) {
  auto lock = wallet::lock_wallet();
  wallet::unmark_spent_outpoints({{txid_a, 0, 5, 1}}, true);
  wallet::unmark_spent_outpoints({}, true);
  EXPECT_FALSE(platform::file_exists(wallet::spent_registry_path()));
}

TEST_F(coin_state, EmptySavesAndTheNamelessWallet) {
  {
    auto lock = wallet::lock_wallet();
    // An explicit save writes the file even with nothing to store, unlike an un-mark that changes
    // nothing.
    wallet::save_spent_registry();
    wallet::save_change_coins();
  }
  EXPECT_EQ(test_support::read_text(spent_path()), R"({"outpoints":[]})");
  EXPECT_EQ(test_support::read_text(change_path()), R"({"coins":[]})");

  // Nothing names the wallet: the tag is "wallet" and nothing is written.
  reset_everything();
  auto lock = wallet::lock_wallet();
  EXPECT_EQ(wallet::wallet_tag(), "wallet");
  // Without a wallet name the mark still counts in memory, so the outpoint tests as spent although
  // no file is written.
  wallet::mark_outpoint_spent(txid_a, 0);
  wallet::save_change_coins();
  EXPECT_TRUE(wallet::outpoint_is_spent(txid_a, 0));
  EXPECT_FALSE(platform::file_exists(wallet::spent_registry_path()));
  EXPECT_FALSE(platform::file_exists(wallet::change_coins_path()));
}

// The tag becomes part of file names. The bound id is preferred, then the identity address, then
// the main address, then the fixed word "wallet".
TEST_F(coin_state, WalletTags) {
  struct row {
    std::string bound;
    std::string identity;
    std::string main;
    std::string tag;
  };
  // In the tag each byte outside the plain set becomes one underscore: the space and the # of "my
  // wallet #2" give "my_wallet__2". The accented letter is two bytes in UTF-8, so with the hyphen
  // after it "caf___1" has three underscores. Length is cut at 80.
  const row rows[] = {
      {"w1700000000000", "1Identity", "1Main", "w1700000000000"},
      {"", known::identity_address, known::main_address, known::identity_address},
      {"", "", known::main_address, known::main_address},
      {"my wallet #2", "", "", "my_wallet__2"},
      {"caf\xc3\xa9-1", "", "", "caf___1"},
      {std::string(100, 'x'), "", "", std::string(80, 'x')},
      {"", "", "", "wallet"},
  };
  for (const row& r : rows) {
    auto lock = wallet::lock_wallet();
    // The globals are set directly and not restored; nothing is saved here, so no file appears
    // under these names.
    wallet::bound_wallet_id = r.bound;
    wallet::identity_address = r.identity;
    wallet::main_address = r.main;
    EXPECT_EQ(wallet::wallet_tag(), r.tag) << r.bound;
  }
}

TEST_F(coin_state, SameOutpoint) {
  std::string upper_a = txid_a;
  for (char& c : upper_a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(wallet::same_outpoint(txid_a, 1, upper_a, 1));
  EXPECT_TRUE(wallet::same_outpoint(txid_a, 1, txid_a_reversed, 1));
  EXPECT_TRUE(wallet::same_outpoint(upper_a, 1, txid_a_reversed, 1));
  EXPECT_FALSE(wallet::same_outpoint(txid_a, 1, txid_a, 2));
  EXPECT_FALSE(wallet::same_outpoint(txid_a, 1, txid_b, 1));
  EXPECT_TRUE(wallet::same_outpoint("ab", 0, "AB", 0));
  // Reversal works on whole bytes, not on digits: "ab" is one byte and reads the same reversed, so
  // "ba" is a different id.
  EXPECT_FALSE(wallet::same_outpoint("ab", 0, "ba", 0));
}

// The file holds only address, value and outpoint, so each entry is checked again on reading and
// its keys are looked up in the loaded wallet. An entry that fails a check is skipped without
// stopping the ones after it.
TEST_F(coin_state, ChangeCoinsAreReadOnlyWhenWellFormedAndOwn) {
  ASSERT_TRUE(load());
  // Marked before the load, because the reader compares each entry with the spent registry as it
  // stands at that moment.
  mark(txid_b, 9);
  write_change_file({
      change_entry(known::main_address, 1000, txid_a, 0),                 // kept
      change_entry(known::main_address, 1000, txid_a_reversed, 0),        // same outpoint, other byte order
      change_entry("1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", 500, txid_a, 1), // not the wallet's
      change_entry(known::main_address, 500, txid_a, -1),                 // negative index
      change_entry(known::main_address, 0, txid_a, 2),                    // no value
      change_entry(known::main_address, 500, "xyz", 3),                   // not a txid
      change_entry(known::main_address, 500, txid_b, 9),                  // spent
      change_entry("", 500, txid_a, 4),                                   // no address
      json{{"addr", known::main_address}, {"sats", 700}, {"txid", txid_a}, {"vout", "5"}},  // wrong type
      "not an object",
      change_entry(known::identity_address, 800, txid_a, 6),              // kept: the identity key
      change_entry(known::account2_address_4, 900, txid_a, 7),            // kept only when recv[2] reaches 4
  });
  auto lock = wallet::lock_wallet();
  wallet::load_change_coins();
  // Of the twelve entries only the first and the identity one pass, and they keep their file
  // order, so index 0 has vout 0 and index 1 has vout 6.
  ASSERT_EQ(wallet::change_coins.size(), 2u);
  const wallet::change_coin& first = wallet::change_coins[0];
  EXPECT_EQ(first.txid, txid_a);
  EXPECT_EQ(first.vout, 0);
  EXPECT_EQ(first.satoshis, 1000);
  // The file has no height field, so a coin read from it has height 0.
  EXPECT_EQ(first.height, 0);
  EXPECT_EQ(first.priv.view(), known::main_priv);
  EXPECT_EQ(first.pub, known::main_pub);
  EXPECT_EQ(wallet::address_from_hash160(first.hash160), known::main_address);
  EXPECT_EQ(wallet::change_coins[1].vout, 6);
  EXPECT_EQ(wallet::change_coins[1].pub, known::identity_pub);

  // Loading again adds nothing twice.
  wallet::load_change_coins();
  EXPECT_EQ(wallet::change_coins.size(), 2u);
  // Raising the count brings the fourth address of account 2 into the range the wallet searches.
  // The same file then yields one more coin, added after the two already held.
  wallet::recv_counts[2] = 4;
  wallet::load_change_coins();
  ASSERT_EQ(wallet::change_coins.size(), 3u);
  EXPECT_EQ(wallet::change_coins[2].priv.view(), known::account2_priv_4);
  EXPECT_EQ(wallet::change_coins[2].pub, known::account2_pub_4);
}

// Saving applies checks of its own: of the five coins pushed below, those with a short txid, a
// zero value or a spent outpoint are left out.
TEST_F(coin_state, SavedChangeCoinsLeaveOutSpentAndMalformedOnes) {
  ASSERT_TRUE(load());
  auto lock = wallet::lock_wallet();
  wallet::hash160_bytes main_hash{};
  ASSERT_TRUE(wallet::decode_address(known::main_address, main_hash));
  // The private and public keys stay unset, since saving needs only the hash, from which the
  // address is written.
  const auto coin = [&](std::string txid, int vout, std::int64_t sats) {
    wallet::change_coin c;
    c.txid = std::move(txid);
    c.vout = vout;
    c.satoshis = sats;
    c.hash160 = main_hash;
    return c;
  };
  wallet::change_coins.push_back(coin(txid_b, 1, 300));
  wallet::change_coins.push_back(coin(txid_a, 0, 100));
  wallet::change_coins.push_back(coin("short", 0, 100));
  wallet::change_coins.push_back(coin(txid_a, 2, 0));
  wallet::change_coins.push_back(coin(txid_a, 3, 50));
  // Marked under the reversed txid while the coin holds the normal form; the coin must still be
  // recognised as spent.
  wallet::mark_outpoint_spent(txid_a_reversed, 3);
  wallet::save_change_coins();
  // The coins keep their order in memory, so txid_b comes before txid_a. The fields come out
  // alphabetically because nlohmann's json keeps object keys sorted. No private key is written.
  EXPECT_EQ(test_support::read_text(wallet::change_coins_path()),
            R"({"coins":[{"addr":")" + known::main_address + R"(","sats":300,"txid":")" + txid_b +
                R"(","vout":1},{"addr":")" + known::main_address + R"(","sats":100,"txid":")" + txid_a +
                R"(","vout":0}]})");
}

// The child process writes through the real code and exits; this process, which never saw those writes in
// memory, finds them on disk.
TEST_F(coin_state, SpentOutpointsAndChangeCoinsSurviveARestart) {
  // No lock is held at the fork; a child that inherited a held lock could find it unusable.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // Leaving by _exit skips static destructors and the rest of the test program, so only the parent
  // goes on to the checks and the fixture's teardown.
  if (child == 0) {
    // The exit status is the child's only report: 1 means the wallet didn't load, 2 that the
    // address didn't decode. A failed expectation inside the child would not reach the parent.
    int status = 0;
    {
      auto lock = wallet::lock_wallet();
      if (!wallet::load_wallet()) status = 1;
      wallet::mark_outpoint_spent(txid_b, 4);
      wallet::change_coin coin;
      coin.txid = txid_a;
      coin.vout = 1;
      coin.satoshis = 4321;
      if (!wallet::decode_address(known::main_address, coin.hash160)) status = 2;
      wallet::change_coins.push_back(std::move(coin));
      wallet::save_change_coins();
    }
    ::_exit(status);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  {
    auto lock = wallet::lock_wallet();
    // Without this the checks below would prove nothing, since the values might come from memory
    // and not from the files.
    EXPECT_TRUE(wallet::spent_registry.spent_keys.empty());
    EXPECT_TRUE(wallet::change_coins.empty());
  }
  ASSERT_TRUE(load());
  auto lock = wallet::lock_wallet();
  EXPECT_TRUE(wallet::outpoint_is_spent(txid_b, 4)) << "loading the wallet merges its spent file";
  EXPECT_FALSE(wallet::outpoint_spent_recently(txid_b, 4)) << "mark times are never persisted";
  wallet::load_change_coins();
  ASSERT_EQ(wallet::change_coins.size(), 1u);
  EXPECT_EQ(wallet::change_coins[0].txid, txid_a);
  EXPECT_EQ(wallet::change_coins[0].vout, 1);
  EXPECT_EQ(wallet::change_coins[0].satoshis, 4321);
  // The child saved a coin without keys, so these were found again from the address during
  // loading.
  EXPECT_EQ(wallet::change_coins[0].priv.view(), known::main_priv);
  EXPECT_EQ(wallet::change_coins[0].pub, known::main_pub);
}

TEST_F(coin_state, DamagedFilesCountAsEmptyAndAreMovedAsideNotOverwritten) {
  const std::string spent_file = spent_path();
  const std::string change_file = change_path();
  platform::make_folders(platform::parent_folder(spent_file));
  // Cut off in the middle of the second key. The first key is complete, yet it isn't rescued: text
  // that doesn't parse counts as holding nothing.
  const std::string damaged_spent = R"({"outpoints":["aa:0","bb)";
  const std::string damaged_change = "\x00\x01garbage";
  test_support::write_text(spent_file, damaged_spent);
  test_support::write_text(change_file, damaged_change);

  ASSERT_TRUE(load()) << "the wallet loads whatever its coin-state files hold";
  auto lock = wallet::lock_wallet();
  EXPECT_TRUE(wallet::spent_registry.spent_keys.empty());
  wallet::load_change_coins();
  EXPECT_TRUE(wallet::change_coins.empty());

  wallet::mark_outpoint_spent(txid_a, 0);
  wallet::save_change_coins();
  EXPECT_EQ(test_support::read_text(spent_file + ".bad"), damaged_spent);
  EXPECT_EQ(test_support::read_text(change_file + ".bad"), damaged_change);
  // Just the two byte orders of the new mark; nothing of the damaged text gets into the new file.
  EXPECT_EQ(file_json(spent_file)["outpoints"].size(), 2u);
  EXPECT_EQ(file_json(change_file), json::parse(R"({"coins":[]})"));

  // Files of the wrong shape parse: they are read as holding nothing and simply replaced.
  test_support::write_text(spent_file, R"({"outpoints": "aa:0"})");
  // Emptied first, so that the check after the load shows what the file gave and not the mark made
  // above.
  wallet::spent_registry = {};
  wallet::load_spent_registry();
  EXPECT_TRUE(wallet::spent_registry.spent_keys.empty());
  wallet::save_spent_registry();
  // The wrongly shaped file was valid JSON and wasn't moved aside here, so this copy still holds
  // the first damaged text.
  EXPECT_EQ(test_support::read_text(spent_file + ".bad"), damaged_spent);
}

// A second damaged file keeps its own copy: the first one's is never overwritten.
TEST_F(coin_state, EachDamagedFileKeepsItsOwnCopy) {
  const std::string spent_file = spent_path();
  platform::make_folders(platform::parent_folder(spent_file));
  const std::string first = R"({"outpoints":["aa:0")";
  const std::string second = R"({"outpoints":["bb:1")";
  auto lock = wallet::lock_wallet();
  // Inside this test the name second means the damaged text and hides the time constant.
  for (const std::string& damaged : {first, second}) {
    test_support::write_text(spent_file, damaged);
    // In the second round this key is already in memory, but the mark must still look at the file,
    // or the second damaged text would get no copy.
    wallet::mark_outpoint_spent(txid_a, 0);
  }
  EXPECT_EQ(test_support::read_text(spent_file + ".bad"), first);
  EXPECT_EQ(test_support::read_text(spent_file + ".bad.2"), second);
}

// A change file cut again and again (power losses during calls) leaves only its newest damaged copies behind,
// including copies an older run left in greater number.
TEST_F(coin_state, DamagedCopiesAreKeptNewestFewOnly) {
  const std::string change_file = change_path();
  platform::make_folders(platform::parent_folder(change_file));
  // Eight older copies take the suffixes 2 to 9, while plain ".bad" is still free. A rule that
  // only filled free names would leave these behind.
  for (int n = 2; n <= 9; ++n) test_support::write_text(change_file + ".bad." + std::to_string(n), "old");
  auto lock = wallet::lock_wallet();
  std::vector<std::string> damaged;
  for (int i = 0; i < wallet::coin_state_damaged_kept + 3; ++i) {
    // Each text is cut JSON ending in its own number, so the copies can be told apart by content.
    damaged.push_back(R"({"coins":[{"txid":")" + std::to_string(i));
    test_support::write_text(change_file, damaged.back());
    wallet::save_change_coins();
  }
  // Only contents are compared, since which suffix a copy ends up with is not part of the promise.
  // A multiset also exposes a duplicate or a leftover "old".
  std::multiset<std::string> kept;
  for (int n = 1; n <= platform::move_aside_max_copies; ++n) {
    const std::string name = change_file + ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
    if (platform::file_exists(name)) kept.insert(test_support::read_text(name));
  }
  // With K copies allowed, K + 3 damaged files were written; the first three and all the old ones
  // must be gone.
  const std::multiset<std::string> newest(damaged.end() - wallet::coin_state_damaged_kept, damaged.end());
  EXPECT_EQ(kept, newest);
}

// Another process (another instance on the same wallet) marks an outpoint after this one last read the spent file;
// this one's next mark keeps it, on disk and in what it tests.
TEST_F(coin_state, MarksOfAnotherProcessSurviveAMark) {
  ASSERT_TRUE(load());
  mark(txid_b, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child marks in its own copy of memory, so the parent can learn of this outpoint only
    // through the file.
    mark(txid_a, 1);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Testing an outpoint looks only at memory and doesn't reread the file.
  EXPECT_FALSE(spent(txid_a, 1)) << "not read yet";

  // This mark has to merge the file's keys before writing. Saving only the keys in memory would
  // erase the other process's mark.
  mark(txid_b, 2);
  json outpoints = file_json(spent_path())["outpoints"];
  std::vector<std::string> keys(outpoints.begin(), outpoints.end());
  std::sort(keys.begin(), keys.end());
  // Three marks with two byte orders each give six keys.
  std::vector<std::string> expected = {txid_a + ":1", txid_a_reversed + ":1"};
  for (const std::string& txid : {txid_b, wallet::reverse_hex64(txid_b)}) {
    expected.push_back(txid + ":0");
    expected.push_back(txid + ":2");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(spent(txid_a, 1));
}

// Keys from the file are neither checked as txids nor changed to lower case: "x:1" is taken, while
// the empty entry and the number are dropped. Lookups use lower case, so the upper-case key can't
// be found by either spelling.
TEST_F(coin_state, SpentFileKeysAreTakenAsTheyStand) {
  platform::make_folders(platform::parent_folder(spent_path()));
  std::string upper_a = txid_a;
  for (char& c : upper_a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  test_support::write_text(spent_path(), json{{"outpoints", {upper_a + ":0", "", 5, "x:1"}}}.dump());
  auto lock = wallet::lock_wallet();
  wallet::load_spent_registry();
  EXPECT_EQ(wallet::spent_registry.spent_keys, (wallet::spent_key_set{upper_a + ":0", "x:1"}));
  EXPECT_FALSE(wallet::outpoint_is_spent(txid_a, 0)) << "upper-case keys load but never match";
  EXPECT_FALSE(wallet::outpoint_is_spent(upper_a, 0));
}

}  // namespace
