// The change file across loads and saves of this process: whatever happens to the file in between (another
// process writes it, it is damaged or removed, the wallet state forgets its coins), the next load merges what the
// file holds then, and the next save leaves a file that holds the whole list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "wallet/coin_state.hpp"
#include "wallet_document_fixture.hpp"

namespace {

using nlohmann::json;
using namespace wallet_document_test;
namespace keldra = test_support::keldra;

using outpoints = std::vector<std::pair<std::string, std::int32_t>>;

std::string txid_of(char digit) { return "cc" + std::string(62, digit); }

struct change_file : wallet_home {
  void SetUp() override {
    wallet_home::SetUp();
    bind_new_wallet(keldra::sample_hd_wallet_document(), keldra::wallet_form::sealed);
    ASSERT_TRUE(load());
  }
  static std::string path() {
    auto lock = wallet::lock_wallet();
    return wallet::change_coins_path();
  }
  static json entry(const std::string& txid, std::int32_t vout) {
    return json{{"addr", known::main_address}, {"sats", 1500}, {"txid", txid}, {"vout", vout}};
  }
  // A file as another program would write it: the same form, replaced whole.
  static void write_entries(const std::vector<json>& coins) {
    std::string error;
    platform::make_folders(platform::parent_folder(path()));
    ASSERT_TRUE(platform::replace_file(path(), json{{"coins", json(coins)}}.dump(), 0600, error)) << error;
  }
  static void load_coins() {
    auto lock = wallet::lock_wallet();
    wallet::load_change_coins();
  }
  static void save_coins() {
    auto lock = wallet::lock_wallet();
    wallet::save_change_coins();
  }
  static outpoints memory() {
    auto lock = wallet::lock_wallet();
    outpoints out;
    for (const wallet::change_coin& coin : wallet::change_coins) out.emplace_back(coin.txid, coin.vout);
    return out;
  }
  // The file's outpoints; fails the test when it does not parse.
  static outpoints file() {
    const auto document = platform::parse_json(test_support::read_text(path()));
    EXPECT_TRUE(document && document->contains("coins")) << test_support::read_text(path());
    outpoints out;
    if (!document) return out;
    for (const json& coin : document->value("coins", json::array())) {
      out.emplace_back(coin.value("txid", ""), coin.value("vout", -1));
    }
    return out;
  }
};

TEST_F(change_file, WhatHappensToTheFileBetweenLoadsIsMergedOrMended) {
  const std::string first = txid_of('1');
  const std::string other = txid_of('2');
  struct between_case {
    const char* what;
    void (*change)(const std::string& first, const std::string& other);
    outpoints expected;
  };
  const between_case cases[] = {
      {"nothing happened", [](const std::string&, const std::string&) {}, {{first, 0}}},
      {"another process added a coin",
       [](const std::string& f, const std::string& o) { write_entries({entry(f, 0), entry(o, 3)}); },
       {{first, 0}, {other, 3}}},
      {"another process rewrote it in place, longer",
       [](const std::string& f, const std::string& o) {
         test_support::write_text(path(), json{{"coins", json::array({entry(f, 0), entry(o, 3)})}}.dump());
       },
       {{first, 0}, {other, 3}}},
      {"the wallet state forgot its coins",
       [](const std::string&, const std::string&) {
         auto lock = wallet::lock_wallet();
         wallet::change_coins.clear();
       },
       {{first, 0}}},
      {"the file was removed", [](const std::string&, const std::string&) { platform::remove_file(path()); },
       {{first, 0}}},
      {"the file lost its end",
       [](const std::string&, const std::string&) {
         const std::string text = test_support::read_text(path());
         test_support::write_text(path(), text.substr(0, text.size() - 2));
       },
       {{first, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto lock = wallet::lock_wallet();
      wallet::change_coins.clear();
    }
    platform::remove_file(path());
    platform::remove_file(path() + wallet::coin_state_damaged_suffix);
    write_entries({entry(first, 0)});
    load_coins();  // the file read
    ASSERT_EQ(memory(), (outpoints{{first, 0}}));
    save_coins();  // and written by this process
    ASSERT_EQ(file(), (outpoints{{first, 0}}));
    c.change(first, other);
    load_coins();
    EXPECT_EQ(memory(), c.expected);
    load_coins();
    EXPECT_EQ(memory(), c.expected) << "a second load adds nothing";
    save_coins();
    EXPECT_EQ(file(), c.expected);
  }
  // The damaged file was moved aside before the save, not overwritten.
  EXPECT_TRUE(platform::file_exists(path() + wallet::coin_state_damaged_suffix));
}

// A coin the file holds for an address the wallet does not reach yet is merged once the wallet reaches it, also
// when the file was not read again in between.
TEST_F(change_file, ACoinOfALaterAddressIsMergedWhenTheWalletReachesIt) {
  write_entries({entry(txid_of('3'), 0), json{{"addr", known::account2_address_4},
                                              {"sats", 900},
                                              {"txid", txid_of('4')},
                                              {"vout", 1}}});
  load_coins();
  EXPECT_EQ(memory(), (outpoints{{txid_of('3'), 0}}));
  {
    auto lock = wallet::lock_wallet();
    wallet::recv_counts[2] = 4;
  }
  load_coins();
  EXPECT_EQ(memory(), (outpoints{{txid_of('3'), 0}, {txid_of('4'), 1}}));
}

}  // namespace

// A payment adds its change to the end of a file this process wrote instead of writing the list again; the coins it
// spends may stay in the file (a load leaves them out) until they make up a third of it, when the file is written
// whole. A file another process wrote in between is written whole at once.
TEST_F(change_file, SavesAppendNewCoinsAndWriteTheFileWholeWhenSpentOnesPileUp) {
  auto add = [](const std::string& txid, std::int32_t vout) {
    auto lock = wallet::lock_wallet();
    wallet::change_coin coin;
    coin.txid = txid;
    coin.vout = vout;
    coin.satoshis = 1500;
    ASSERT_TRUE(wallet::decode_address(known::main_address, coin.hash160));
    wallet::change_coins.push_back(std::move(coin));
  };
  // What a recorded broadcast does to memory: its input is marked spent and dropped.
  auto spend = [](const std::string& txid, std::int32_t vout) {
    auto lock = wallet::lock_wallet();
    wallet::mark_outpoint_spent(txid, vout);
    std::erase_if(wallet::change_coins, [&](const wallet::change_coin& c) { return c.txid == txid && c.vout == vout; });
  };
  auto inode = [] { return platform::stamp_of(path())->inode; };

  for (int vout = 0; vout < 4; ++vout) add(txid_of('1'), vout);
  save_coins();
  const auto first_inode = inode();
  ASSERT_EQ(file().size(), 4u);

  // Spend one, add one: the new coin goes to the end of the same file, the spent one stays there.
  spend(txid_of('1'), 0);
  add(txid_of('2'), 0);
  save_coins();
  EXPECT_EQ(inode(), first_inode) << "appended, not replaced";
  EXPECT_EQ(file(), (outpoints{{txid_of('1'), 0}, {txid_of('1'), 1}, {txid_of('1'), 2}, {txid_of('1'), 3},
                               {txid_of('2'), 0}}));
  // A load of that file (by this process after a wipe, or by another one) finds the coins memory holds; a save
  // with nothing new leaves the file alone.
  {
    auto lock = wallet::lock_wallet();
    wallet::change_coins.clear();
  }
  load_coins();
  EXPECT_EQ(memory(), (outpoints{{txid_of('1'), 1}, {txid_of('1'), 2}, {txid_of('1'), 3}, {txid_of('2'), 0}}));
  const auto unchanged = platform::stamp_of(path());
  save_coins();
  EXPECT_EQ(platform::stamp_of(path()), unchanged);
  const auto whole_inode = inode();

  // Spent coins pile up at an append each, until they pass a third of the file; then one whole write drops them.
  int appends = 0;
  for (int round = 0; round < 60 && inode() == whole_inode; ++round) {
    const outpoints listed = memory();
    spend(listed.front().first, listed.front().second);
    add(txid_of('3'), round);
    save_coins();
    ++appends;
  }
  EXPECT_NE(inode(), whole_inode) << "written whole at last";
  EXPECT_GT(appends, 10) << "but not before spent entries piled up";
  EXPECT_EQ(file(), memory());

  // Another process replaced the file: the load before the next payment's save reads it, and the save writes the
  // file whole.
  write_entries({entry(txid_of('4'), 0)});
  const auto replaced_inode = inode();
  load_coins();
  add(txid_of('5'), 0);
  save_coins();
  EXPECT_NE(inode(), replaced_inode);
  const outpoints written = file();
  EXPECT_EQ(written, memory());
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), std::make_pair(txid_of('5'), std::int32_t{0}));
  EXPECT_EQ(std::count(written.begin(), written.end(), std::make_pair(txid_of('4'), std::int32_t{0})), 1);

  // Another process replaced the file and a save comes before any load: nothing is appended to a file this
  // process did not write; memory is written whole.
  write_entries({entry(txid_of('6'), 0)});
  const auto foreign_inode = inode();
  add(txid_of('7'), 0);
  save_coins();
  EXPECT_NE(inode(), foreign_inode);
  EXPECT_EQ(file(), memory());
}
