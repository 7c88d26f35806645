// The status refresh and the balance over the coin caches, against a local network.
#include <cctype>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "identity/wallet_status.hpp"
#include "platform/files.hpp"
#include "support/temp_home.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_refresh_fixture.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/ordinals_client.hpp"
#include "wallet/text.hpp"

namespace {

using nlohmann::json;
namespace known = wallet_document_test::known;

struct wallet_balance : refresh_test::hd_wallet_on_localnet {
  void TearDown() override {
    {
      auto lock = wallet::lock_wallet();
      wallet::change_coins.clear();
      wallet::spent_registry.spent_keys.clear();
      wallet::shown_balance = -1;
    }
    refresh_test::hd_wallet_on_localnet::TearDown();
  }
  // Replaces the address's list as a fetch would, balance and all.
  static void put_coins(const std::string& address, std::vector<wallet::utxo> coins, std::int64_t balance) {
    auto lock = wallet::lock_wallet();
    for (auto& entry : wallet::address_utxo_cache) {
      if (entry.address == address) entry.balance = -1;
    }
    wallet::store_address_utxos(address, coins, true, false, true, balance);
  }
};

std::string txid_of(char c) { return std::string(64, c); }

TEST_F(wallet_balance, SettlementAfterAPayment) {
  struct settle_case {
    std::int64_t shown, spent, fetched, stored;
  };
  const std::vector<settle_case> cases = {
      {50000, 600, 50000, 50000},  // the API still lists the spent coin: not more than 8000 below 49400
      {50000, 600, 30000, 49400},  // the change is not listed yet
      {50000, 600, 41400, 41400},  // exactly 8000 below: kept
      {50000, 600, 41399, 49400},
      {-1, 600, 12345, 12345},     // nothing shown before
      {500, 600, 0, 0},            // expected never below 0
      {50000, 0, 10, 10},          // no payment
      {50000, 600, -1, -1},        // nothing fetched: nothing stored
  };
  for (const auto& c : cases) {
    auto lock = wallet::lock_wallet();
    wallet::shown_balance = c.shown;
    EXPECT_EQ(identity::settle_shown_balance(c.fetched, c.spent), c.stored) << c.shown << " " << c.fetched;
    EXPECT_EQ(wallet::shown_balance, c.fetched < 0 ? c.shown : c.stored);
    if (c.stored >= 0) {
      EXPECT_EQ(identity::load_face_balance(), c.stored);
    }
  }
}

// A call pays several times a second: the shown balance follows every payment, the face file at most every 10 s.
// (A payment within a second of the last count takes the shown balance less what it spent: see the next test.)
TEST_F(wallet_balance, PaymentsWriteTheFaceFileAtMostEveryTenSeconds) {
  static std::int64_t now = 0;
  now = std::int64_t{1} << 62;  // past any time an earlier payment of this process wrote at
  wallet::test_hooks::coin_clock = [] { return now; };
  struct step {
    std::int64_t advance_ns, fetched, shown, face;
  } steps[] = {
      {0, 50000, 50000, 50000},               // the first payment writes it
      {5'000'000'000, 40000, 40000, 50000},   // 5 s later: shown, not written
      {4'999'999'999, 30000, 30000, 50000},   // still within 10 s of the write
      {1, 20000, 30000, 30000},               // 10 s after the write, within a second of the count
      {1'000'000'000, 20000, 20000, 30000},   // counted again
  };
  for (const step& s : steps) {
    now += s.advance_ns;
    put_coins(known::main_address, {}, s.fetched);
    auto lock = wallet::lock_wallet();
    identity::emit_balance_event(0);
    EXPECT_EQ(wallet::shown_balance, s.shown);
    EXPECT_EQ(identity::load_face_balance(), s.face) << s.fetched;
  }
  wallet::test_hooks::coin_clock = nullptr;
}

TEST_F(wallet_balance, SpendableBalanceOverTheCaches) {
  auto balance = [] {
    auto lock = wallet::lock_wallet();
    return identity::compute_spendable_balance();
  };
  EXPECT_EQ(balance(), -1) << "nothing fetched";
  put_coins(known::main_address, {}, 0);
  EXPECT_EQ(balance(), 0) << "a valid entry with balance 0 is 0, not -1";
  put_coins(known::main_address, {{txid_of('a'), 0, 7000, 5}, {txid_of('b'), 1, 3000, 5}}, 9999);
  EXPECT_EQ(balance(), 9999) << "the reported balance counts";
  {
    // One outpoint written in either byte order, in either case, is one coin; another index is another coin.
    const std::string given = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeef1";
    std::string reversed = wallet::reverse_hex64(given);
    for (char& c : reversed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    put_coins(known::main_address, {{given, 0, 7000, 5}, {reversed, 0, 7000, 5}, {given, 1, 500, 5}}, -1);
    EXPECT_EQ(balance(), 7500);
    put_coins(known::main_address, {{"short", 0, 100, 5}, {"SHORT", 0, 100, 5}, {given, 0, 7000, 5}}, -1);
    EXPECT_EQ(balance(), 7100) << "a txid of another length is one coin in either case too";
  }
  put_coins(known::main_address, {{txid_of('a'), 0, 7000, 5}, {txid_of('b'), 1, 3000, 5}, {txid_of('a'), 0, 7000, 5}}, -1);
  EXPECT_EQ(balance(), 10000) << "without a reported balance each coin once";
  {
    auto lock = wallet::lock_wallet();
    wallet::mark_outpoint_spent(txid_of('a'), 0);
  }
  EXPECT_EQ(balance(), 3000) << "a spent coin is left out";

  // A house-oracle address of this wallet counts its coins of 1000 satoshis or more; one of nobody's does not.
  const std::string r1 = receive(1), r2 = receive(2);
  platform::network_settings settings = net.settings;
  settings.house_oracle_table[0][0] = r1;
  settings.house_oracle_table[1][0] = r2;
  platform::set_network_for_tests(settings);
  put_coins(r1, {{txid_of('c'), 0, 999, 5}, {txid_of('d'), 0, 2000, 5}}, -1);
  EXPECT_EQ(balance(), 5000);
  put_coins(known::identity_address, {{txid_of('e'), 0, 100000, 5}}, -1);
  EXPECT_EQ(balance(), 5000) << "an own address that is no house oracle does not count";

  // Change coins: only of owned house-oracle addresses, never the main address's, each outpoint once.
  {
    auto lock = wallet::lock_wallet();
    wallet::change_coin on_r2{txid_of('f'), 1, 4000, 0, {}, {}, hash_of(r2)};
    wallet::change_coin on_main{txid_of('9'), 1, 4000, 0, {}, {}, hash_of(known::main_address)};
    wallet::change_coin again{txid_of('d'), 0, 2000, 0, {}, {}, hash_of(r1)};
    wallet::change_coins = {on_r2, on_main, again};
  }
  EXPECT_EQ(balance(), 9000);
}

// The count of the main address's coins is brought up to date from what changed since the last one. After each
// step it must equal a count made afresh (forced by a raised replacement counter, as a store raises it).
TEST_F(wallet_balance, AKeptCountMatchesACountMadeAfresh) {
  auto counted = [] {
    auto lock = wallet::lock_wallet();
    const std::int64_t kept = identity::compute_spendable_balance();
    ++wallet::address_cache_replacements;
    const std::int64_t afresh = identity::compute_spendable_balance();
    // Kept from here on again, as after any count.
    EXPECT_EQ(identity::compute_spendable_balance(), afresh);
    return std::make_pair(kept, afresh);
  };
  // A payment as record_broadcast_tx leaves it: the input marked spent and dropped, the change added at the end.
  auto pay = [](const wallet::utxo& input, const wallet::utxo& change) {
    auto lock = wallet::lock_wallet();
    wallet::mark_outpoint_spent(input.txid, input.vout);
    wallet::drop_spent_outpoints_from_cache({{input.txid, input.vout}});
    wallet::add_coin_to_address_cache(known::main_address, change);
  };
  auto txid = [](int n) {
    std::string t = "00112233445566778899aabbccddeeff00112233445566778899aabbccddee00";
    t[62] = "0123456789abcdef"[n / 16 % 16];
    t[63] = "0123456789abcdef"[n % 16];
    return t;
  };
  put_coins(known::main_address, {{txid(1), 0, 50000, 5}, {txid(2), 1, 30000, 5}, {txid(3), 0, 20000, 5}}, -1);
  EXPECT_EQ(counted(), std::make_pair(std::int64_t{100000}, std::int64_t{100000}));

  struct step {
    const char* what;
    std::function<void()> act;
    std::int64_t balance;
  };
  std::string reversed_change = wallet::reverse_hex64(txid(10));
  for (char& c : reversed_change) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<step> steps = {
      {"a payment", [&] { pay({txid(1), 0, 50000, 5}, {txid(10), 3, 49000, 0}); }, 99000},
      {"another", [&] { pay({txid(2), 1, 30000, 5}, {txid(11), 3, 29500, 0}); }, 98500},
      {"one that spends the last coin of the last count",
       [&] { pay({txid(11), 3, 29500, 0}, {txid(12), 3, 29000, 0}); }, 98000},
      {"a coin already counted, in the other byte order",
       [&] {
         auto lock = wallet::lock_wallet();
         wallet::add_coin_to_address_cache(known::main_address, {reversed_change, 3, 49000, 0});
       },
       98000},
      {"an ordinal-protected coin", [&] {
         auto lock = wallet::lock_wallet();
         wallet::add_coin_to_address_cache(known::main_address, {txid(13), 0, wallet::ord_protected_satoshis, 0});
       }, 98000},
      {"another program marks a coin spent",
       [&] {
         auto lock = wallet::lock_wallet();
         nlohmann::json file = nlohmann::json::parse(test_support::read_text(wallet::spent_registry_path()));
         file["outpoints"].push_back(wallet::outpoint_key(txid(3), 0));
         std::string error;
         ASSERT_TRUE(platform::replace_file(wallet::spent_registry_path(), file.dump(), 0600, error)) << error;
         wallet::load_spent_registry();
       },
       78000},
      {"a mark taken back", [&] {
         auto lock = wallet::lock_wallet();
         wallet::unmark_spent_outpoints({{txid(3), 0, 20000, 5}}, true);
       }, 98000},
      {"more marks than the spent set keeps in order", [&] {
         auto lock = wallet::lock_wallet();
         for (int n = 0; n < 300; ++n) wallet::mark_outpoint_spent(std::string(64, 'f'), n);
         wallet::mark_outpoint_spent(txid(3), 0);
       }, 78000},
      {"a block: the list is fetched again", [&] {
         put_coins(known::main_address, {{txid(10), 3, 49000, 7}, {txid(12), 3, 29000, 7}, {txid(20), 0, 1000, 7}}, -1);
       }, 79000},
      {"someone pays the address, and a payment", [&] {
         auto lock = wallet::lock_wallet();
         wallet::add_coin_to_address_cache(known::main_address, {txid(21), 0, 5000, 0});
         lock.unlock();
         pay({txid(20), 0, 1000, 7}, {txid(22), 3, 800, 0});
       }, 83800},
  };
  for (const step& s : steps) {
    s.act();
    const auto [kept, afresh] = counted();
    EXPECT_EQ(afresh, s.balance) << s.what;
    EXPECT_EQ(kept, afresh) << s.what;
  }
}

// The count covers every coin of the main address, where a call adds a change coin with each payment: payments
// within a second of the last count take the shown balance less what they spent; the first one after it counts
// again, and a balance that was never shown is always counted.
TEST_F(wallet_balance, PaymentsWithinASecondOfACountTakeTheShownBalanceLessTheirSpend) {
  static std::int64_t now = 0;
  now = (std::int64_t{1} << 62) + (std::int64_t{1} << 40);  // past any count an earlier payment of this process made
  wallet::test_hooks::coin_clock = [] { return now; };
  auto pay = [](std::int64_t advance_ns, std::int64_t spent) {
    now += advance_ns;
    auto lock = wallet::lock_wallet();
    identity::emit_balance_event(spent);
    return wallet::shown_balance;
  };
  {
    auto lock = wallet::lock_wallet();
    wallet::shown_balance = -1;
  }
  put_coins(known::main_address, {}, 50000);
  EXPECT_EQ(pay(0, 600), 50000) << "counted";
  put_coins(known::main_address, {}, 49400);
  EXPECT_EQ(pay(400'000'000, 600), 49400) << "0.4 s later: 50000 less 600";
  EXPECT_EQ(pay(400'000'000, 600), 48800);
  EXPECT_EQ(pay(199'999'999, 1000), 47800) << "still within the second";
  EXPECT_EQ(pay(1, 600), 49400) << "a second after the count: counted again";
  EXPECT_EQ(pay(0, 50000), 0) << "never below 0";
  {
    auto lock = wallet::lock_wallet();
    wallet::shown_balance = -1;  // the main address changed, for one
  }
  EXPECT_EQ(pay(1, 600), 49400) << "nothing shown: counted";
  wallet::test_hooks::coin_clock = nullptr;
}

TEST_F(wallet_balance, StatusRefreshAndTheBalanceFallbacks) {
  net.fund(known::main_address, 25000);
  identity::wallet_status status;
  identity::refresh_wallet_status(status);
  EXPECT_TRUE(status.has_wallet);
  EXPECT_TRUE(status.is_hd);
  EXPECT_TRUE(status.fetched);
  EXPECT_TRUE(status.several_addresses);
  EXPECT_EQ(status.main_address, known::main_address);
  EXPECT_EQ(status.balance, 25000);
  EXPECT_EQ(identity::get_wallet_balance(), 25000);

  // Without coin lists the shown balance answers; after a restart (nothing shown) the face file does.
  {
    auto lock = wallet::lock_wallet();
    wallet::clear_coin_caches();
  }
  EXPECT_EQ(identity::get_wallet_balance(), 25000);
  {
    auto lock = wallet::lock_wallet();
    wallet::shown_balance = -1;
  }
  EXPECT_EQ(identity::get_wallet_balance(), 25000);
  platform::remove_file([] {
    auto lock = wallet::lock_wallet();
    return identity::face_balance_path();
  }());
  EXPECT_EQ(identity::get_wallet_balance(), -1);
}

TEST_F(wallet_balance, AWalletSwitchedDuringTheRefreshGivesNoBalance) {
  net.fund(known::main_address, 25000);
  wallet::refresh_test_hooks::while_released = [] {
    auto lock = wallet::lock_wallet();
    wallet::reset_wallet_fields();  // wiped and loaded again: another generation
    wallet::load_wallet();
  };
  identity::wallet_status status;
  identity::refresh_wallet_status(status);
  EXPECT_TRUE(status.has_wallet);
  EXPECT_FALSE(status.fetched);
  EXPECT_EQ(status.balance, 0);
  auto lock = wallet::lock_wallet();
  EXPECT_EQ(wallet::find_address_entry(known::main_address), nullptr) << "nothing of that refresh is stored";
}

TEST_F(wallet_balance, NoWalletNoStatus) {
  {
    auto lock = wallet::lock_wallet();
    wallet::reset_wallet_fields();
    wallet::bound_wallet_id.clear();
  }
  identity::wallet_status status;
  status.balance = 77;
  identity::refresh_wallet_status(status);
  EXPECT_FALSE(status.has_wallet);
  EXPECT_EQ(status.balance, 0);
  EXPECT_EQ(identity::get_wallet_balance(), -1);
}

}  // namespace
