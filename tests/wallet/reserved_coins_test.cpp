// Coins that other programs reserve through their files in the data folder: names of the files, what each kind of
// entry reserves, and damaged entries that release nothing else.
#include "wallet/reserved_coins.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.hpp"
#include "wallet_document_fixture.hpp"

namespace {

using nlohmann::json;
using namespace wallet_document_test;

// Contains letters as well as digits, so that upper(tx) really differs from it and case handling
// can be tested.
const std::string tx = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Each helper holds the wallet lock for one lookup and releases it on return, so a test can write
// files between lookups and see the change in the next one.
struct reserved_coins : wallet_home {
  void write(const std::string& path, const std::string& text) { test_support::write_text(path, text); }
  static bool emporium(std::int32_t vout) {
    auto lock = wallet::lock_wallet();
    return wallet::is_emporium_reserved(tx, vout);
  }
  static bool gallery(std::int32_t vout) {
    auto lock = wallet::lock_wallet();
    return wallet::outpoint_reserved_by_gallery(tx, vout);
  }
  static bool veltrade(std::int32_t vout) {
    auto lock = wallet::lock_wallet();
    // Asks in upper case on purpose: the txid in the question is normalized, although the text
    // stored in a hold is not.
    return wallet::outpoint_held_by_veltrade(upper(tx), vout);
  }
  static bool vbutton(std::int32_t vout) {
    auto lock = wallet::lock_wallet();
    return wallet::outpoint_used_by_vbutton(tx, vout);
  }
  // Takes the path function itself rather than its result, so that the call runs under the lock.
  static std::string path(std::string (*of)()) {
    auto lock = wallet::lock_wallet();
    return of();
  }
};

// The two naming rules differ: the reserves files turn each unsuitable byte into an underscore,
// while the vbutton file drops it. Without a bound wallet both use "none".
TEST_F(reserved_coins, FileNamesFollowTheBoundWallet) {
  const std::string folder = home.data_folder;
  EXPECT_EQ(path(wallet::emporium_reserves_path), folder + "/emporium/reserves_none.json");
  EXPECT_EQ(path(wallet::gallery_reserves_path), folder + "/gallery/reserves_none.json");
  EXPECT_EQ(path(wallet::veltrade_holds_path), folder + "/veltrade/reserves_none.json");
  EXPECT_EQ(path(wallet::vbutton_uses_path), folder + "/vbutton/nokeldra_none.json");
  EXPECT_TRUE(platform::folder_exists(folder + "/vbutton"));

  bind("my wallet#1-a_b");
  EXPECT_EQ(path(wallet::emporium_reserves_path), folder + "/emporium/reserves_my_wallet_1-a_b.json");
  EXPECT_EQ(path(wallet::vbutton_uses_path), folder + "/vbutton/nokeldra_mywallet1-a_b.json");
  // Five bytes, since the accented letter takes two in UTF-8, give five underscores after
  // "reserves_". Dropping them leaves nothing for vbutton, which falls back to "none".
  bind("../\xC3\xA9");
  EXPECT_EQ(path(wallet::gallery_reserves_path), folder + "/gallery/reserves______.json");
  EXPECT_EQ(path(wallet::vbutton_uses_path), folder + "/vbutton/nokeldra_none.json");
  // Names are cut to 64 characters.
  bind(std::string(100, 'w'));
  EXPECT_EQ(path(wallet::veltrade_holds_path), folder + "/veltrade/reserves_" + std::string(64, 'w') + ".json");
  EXPECT_EQ(path(wallet::vbutton_uses_path), folder + "/vbutton/nokeldra_" + std::string(64, 'w') + ".json");
  EXPECT_EQ(wallet::outpoint_key_normalize("AB:Cd:1"), "ab_cd_1");
}

TEST_F(reserved_coins, EachKindReservesExactlyItsCoins) {
  bind("w1");
  const std::int64_t now = 1'800'000'000;
  // Freezes the clock so that expiry can be tested to the second. The literal must stay equal to
  // now above.
  wallet::reserve_test_hooks::unix_now = [] { return std::int64_t{1'800'000'000}; };
  // The first entry still reserves its coin with an exp of 5, long past, so expiry plays no part
  // in this lookup. The unusable entries in the middle are skipped without losing the last one,
  // output 7.
  write(path(wallet::emporium_reserves_path),
        json{{"reserves", {{{"utxo", upper(tx) + ":1"}, {"listing", "L1"}, {"exp", 5}},
                           {{"utxo", ""}}, {{"origin", "x"}}, "loose", {{"utxo", tx + "_7"}}}}}.dump());
  // An exp of 0 means no expiry. Otherwise a reserve lasts through its exp second: now - 1 has
  // lapsed, now has not.
  write(path(wallet::gallery_reserves_path),
        json{{"reserves", {{{"pic_utxo", tx + "_1"}, {"cert_utxo", tx + ":2"}, {"exp", 0}},
                           {{"pic_utxo", tx + "_3"}, {"exp", now - 1}},
                           {{"pic_utxo", tx + "_4"}, {"exp", now}},
                           {{"cert_utxo", tx + "_5"}}}}}.dump());
  write(path(wallet::veltrade_holds_path),
        json{{"holds", {{{"utxo", tx + "_1"}}, {{"utxo", upper(tx) + ":2"}}, {{"utxo", upper(tx) + "_3"}}}}}.dump());
  // A use needs both an id and a raw transaction: u2 has no raw, so output 2 stays free, just as
  // output 3 does without an id. The number 7 among the inputs is passed over and output 6 after
  // it still counts.
  write(path(wallet::vbutton_uses_path),
        json{{"uses", {{{"id", "u1"}, {"raw", "0100"}, {"inputs", {upper(tx) + ":1", 7, tx + "_6"}}},
                       {{"id", "u2"}, {"inputs", {tx + "_2"}}},
                       {{"raw", "0100"}, {"inputs", {tx + "_3"}}}}}}.dump());
  struct coin_case {
    std::int32_t vout;
    bool emporium, gallery, veltrade, vbutton;
  } cases[] = {
      {0, false, false, false, false},
      {1, true, true, true, true},     // VelTrade holds only the lower-case form with an underscore
      {2, false, true, false, false},  // the gallery's certificate; VelTrade's colon form matches nothing
      {3, false, false, false, false}, // an expired gallery reserve; VelTrade's upper case; a use without an id
      {4, false, true, false, false},  // expiring this very second
      {5, false, false, false, false}, // a gallery entry without a picture is dropped
      {6, false, false, false, true},
      {7, true, false, false, false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(emporium(tc.vout), tc.emporium) << tc.vout;
    EXPECT_EQ(gallery(tc.vout), tc.gallery) << tc.vout;
    EXPECT_EQ(veltrade(tc.vout), tc.veltrade) << tc.vout;
    EXPECT_EQ(vbutton(tc.vout), tc.vbutton) << tc.vout;
  }
  // The hook is global and would otherwise keep the clock frozen for later tests.
  wallet::reserve_test_hooks::unix_now = nullptr;
}

// A wrong type in a side field, such as sats or exp, must not free the entry's own coin, and an
// entry with an unusable utxo must not hide those after it. Output 1 tests the first rule and
// output 2 the second.
TEST_F(reserved_coins, ADamagedEntryReleasesNothingElse) {
  bind("w2");
  write(path(wallet::veltrade_holds_path),
        json{{"holds", {{{"utxo", tx + "_1"}, {"sats", "many"}},
                        {{"utxo", 5}},
                        {{"utxo", tx + "_2"}, {"cover", 10}}}}}.dump());
  write(path(wallet::emporium_reserves_path),
        json{{"reserves", {{{"utxo", tx + "_1"}, {"exp", "soon"}}, {{"utxo", 7}}, {{"utxo", tx + "_2"}}}}}.dump());
  // The unreadable exp leaves the reserve standing rather than expired, and 1e300 is a spot value
  // no 64-bit integer can hold.
  write(path(wallet::gallery_reserves_path),
        json{{"reserves", {{{"pic_utxo", tx + "_1"}, {"exp", "later"}}, {{"pic_utxo", tx + "_2"}, {"spot", 1e300}}}}}
            .dump());
  write(path(wallet::vbutton_uses_path),
        json{{"uses", {{{"id", "u1"}, {"raw", "00"}, {"copied", "yes"}, {"inputs", {tx + "_1"}}},
                       {{"id", "u2"}, {"raw", "00"}, {"inputs", {tx + "_2"}}}}}}.dump());
  for (std::int32_t vout : {1, 2}) {
    EXPECT_TRUE(veltrade(vout)) << vout;
    EXPECT_TRUE(emporium(vout)) << vout;
    EXPECT_TRUE(gallery(vout)) << vout;
    EXPECT_TRUE(vbutton(vout)) << vout;
  }
  {
    auto lock = wallet::lock_wallet();
    std::vector<wallet::veltrade_hold> holds;
    // False does not mean an empty list: of three entries only the one with a numeric utxo is
    // dropped, and the other two are still delivered.
    EXPECT_FALSE(wallet::load_veltrade_holds(holds)) << "the damage is reported";
    EXPECT_EQ(holds.size(), 2u);
  }

  // Files that are no reserve files reserve nothing.
  for (const std::string& text : {std::string("not json"), std::string("[]"), std::string(R"({"holds":{}})"),
                                  std::string()}) {
    write(path(wallet::veltrade_holds_path), text);
    EXPECT_FALSE(veltrade(1)) << text;
  }
  // A missing file behaves like an unreadable one and holds nothing.
  platform::remove_file(path(wallet::veltrade_holds_path));
  EXPECT_FALSE(veltrade(1));
}

}  // namespace
