// The refresh of the address coin caches against the local network: parallel fetches with wallet_mutex released,
// what is stored, a wallet switched meanwhile, threads that cannot start, the ordinals rescan, and the
// reconciliation of change coins.
#include "wallet/coin_refresh.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "coin_refresh_fixture.hpp"
#include "wallet/arc_client.hpp"
#include "wallet/coin_state.hpp"

namespace {

using nlohmann::json;
using namespace chain_test;
using namespace refresh_test;
using namespace wallet_document_test;

constexpr std::int64_t second = 1'000'000'000;

struct coin_refresh : hd_wallet_on_localnet {};

struct many_addresses : hd_wallet_on_localnet {
  many_addresses() { receive_count = 11; }
};

TEST_F(many_addresses, FetchesInParallelWithTheMutexReleasedAndStores) {
  const std::string first = receive(0);
  const std::string third = receive(2);
  const std::string funded_a = net.fund(first, 5000);
  const std::string funded_b = net.fund(third, 7000);
  // Each balance answer waits, so that the fetches overlap and the bound on threads shows.
  net.fault("woc_balance", {{"delay_ms", 300}, {"count", 0}});

  static bool released_while_fetching = false;
  released_while_fetching = false;
  wallet::refresh_test_hooks::while_released = [] {
    bool other_took_it = false;
    std::thread other([&] {
      if (wallet::wallet_mutex.try_lock()) {
        other_took_it = true;
        wallet::wallet_mutex.unlock();
      }
    });
    other.join();
    released_while_fetching = other_took_it && wallet::wallet_mutex.held_by_this_thread() == 0;
  };
  std::string error;
  EXPECT_TRUE(refresh(error)) << error;
  EXPECT_TRUE(released_while_fetching);
  EXPECT_EQ(wallet::wallet_mutex.held_by_this_thread(), 0u);
  EXPECT_LE(wallet::refresh_threads.peak.load(), wallet::refresh_thread_limit) << "13 addresses, at most 8 threads";
  EXPECT_GT(wallet::refresh_threads.peak.load(), 1u) << "the fetches overlap";
  EXPECT_EQ(wallet::refresh_threads.alive.load(), 0u);

  auto lock = wallet::lock_wallet();
  std::vector<std::string> own;
  wallet::list_own_addresses(own);
  ASSERT_EQ(own.size(), 13u) << "receive 0 to 11 and the identity address";
  EXPECT_EQ(own.back(), known::identity_address);
  EXPECT_EQ(wallet::address_utxo_cache.size(), own.size());
  for (const std::string& address : own) {
    const auto* e = entry(address);
    ASSERT_NE(e, nullptr) << address;
    EXPECT_TRUE(e->valid && e->complete) << address;
    EXPECT_TRUE(wallet::address_utxos_fresh(address)) << address;
  }
  ASSERT_EQ(entry(first)->coins.size(), 1u);
  EXPECT_EQ(entry(first)->coins[0].txid, funded_a);
  EXPECT_EQ(entry(first)->balance, 5000);
  EXPECT_EQ(entry(third)->balance, 7000);
  EXPECT_EQ(entry(receive(1))->balance, 0);
  EXPECT_TRUE(wallet::ord_api_failed) << "a stored refresh puts the one-satoshi rule in force";

  // Everything is fresh: a second refresh asks nothing.
  net.reset_counters();
  lock.unlock();
  EXPECT_TRUE(refresh(error));
  EXPECT_EQ(net.requests("woc_unspent_all"), 0u);
  (void)funded_b;
}

TEST_F(coin_refresh, AWalletSwitchedMeanwhileDropsTheResults) {
  const std::string other_id =
      test_support::keldra::new_wallet_id();  // another wallet, here a single key
  ASSERT_TRUE(test_support::keldra::write_wallet(
      other_id, json{{"priv", known::account2_priv_4}, {"pub", known::account2_pub_4}, {"address", known::account2_address_4}}.dump(),
      test_support::keldra::wallet_form::plain));
  static std::string switch_to;
  switch_to = other_id;
  wallet::refresh_test_hooks::while_released = [] {
    auto lock = wallet::lock_wallet();
    wallet::reset_wallet_fields();
    wallet::bound_wallet_id = switch_to;
  };
  std::string error;
  EXPECT_FALSE(refresh(error));
  EXPECT_EQ(error, wallet::wallet_changed_text);
  {
    auto lock = wallet::lock_wallet();
    EXPECT_TRUE(wallet::address_utxo_cache.empty()) << "nothing of the old wallet's fetch is stored";
    ASSERT_TRUE(wallet::load_wallet());
    EXPECT_EQ(wallet::main_address, known::account2_address_4) << "the other wallet is the bound one now";
  }

  // The same wallet wiped and loaded again in the meantime is a change too (its generation moved).
  switch_to = id;
  error.clear();
  EXPECT_FALSE(refresh(error));
  EXPECT_EQ(error, wallet::wallet_changed_text);

  // The rescan checks the same way.
  net.fund(known::main_address, 5000);
  error.clear();
  {
    auto lock = wallet::lock_wallet();
    EXPECT_FALSE(wallet::rescan_via_gorillapool(lock, error));
    EXPECT_EQ(error, wallet::wallet_changed_text);
    EXPECT_TRUE(wallet::address_utxo_cache.empty());
  }
  wallet::refresh_test_hooks::while_released = nullptr;
  {
    auto lock = wallet::lock_wallet();
    ASSERT_TRUE(wallet::load_wallet());
    EXPECT_TRUE(wallet::rescan_via_gorillapool(lock, error)) << error;
    const auto* e = entry(known::main_address);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->coins.size(), 1u);
    EXPECT_FALSE(e->complete) << "a rescan never makes an entry fresh";
  }

  // Without a wallet there is nothing to refresh.
  {
    auto lock = wallet::lock_wallet();
    wallet::reset_wallet_fields();
    wallet::bound_wallet_id.clear();
  }
  EXPECT_FALSE(refresh(error));
  EXPECT_EQ(error, wallet::no_wallet_text);
}

TEST_F(coin_refresh, ThreadsThatCannotStartCountAsFailedFetches) {
  net.fund(known::main_address, 5000);
  wallet::refresh_test_hooks::refuse_thread = [](std::size_t) { return true; };
  std::string error;
  EXPECT_TRUE(refresh(error)) << error;
  {
    auto lock = wallet::lock_wallet();
    ASSERT_EQ(wallet::address_utxo_cache.size(), 5u);
    for (const auto& e : wallet::address_utxo_cache) EXPECT_FALSE(e.valid) << e.address;
  }
  // One thread that starts serves every job.
  wallet::refresh_test_hooks::refuse_thread = [](std::size_t number) { return number != 3; };
  wallet::refresh_threads.peak = 0;
  EXPECT_TRUE(refresh(error)) << error;
  EXPECT_EQ(wallet::refresh_threads.peak.load(), 1u);
  auto lock = wallet::lock_wallet();
  for (const auto& e : wallet::address_utxo_cache) EXPECT_TRUE(e.valid) << e.address;
  EXPECT_EQ(entry(known::main_address)->coins.size(), 1u);
}

// The apply step and the cache's rules, on a clock the test moves.
std::int64_t fake_now = 0;

TEST_F(coin_refresh, AppliedResultsAndFreshness) {
  auto lock = wallet::lock_wallet();
  wallet::test_hooks::coin_clock = [] { return fake_now; };
  fake_now = 1000 * second;
  const std::string address = known::main_address;
  const wallet::hash160_bytes hash = hash_of(address);
  const std::string t1 = std::string(63, '1') + "a", t2 = std::string(63, '2') + "b", t3 = std::string(63, '3') + "c";
  const std::string t4 = std::string(63, '4') + "d";

  // A change coin at the address that the chain does not list yet, a coin marked spent 25 s ago and one 5 s ago.
  wallet::change_coin change;
  change.txid = t4;
  change.vout = 1;
  change.satoshis = 800;
  change.priv = wallet::main_priv;
  change.pub = wallet::main_pub;
  change.hash160 = hash;
  wallet::change_coins.push_back(change);
  wallet::mark_outpoint_spent(t2, 0);
  fake_now += 20 * second;
  wallet::mark_outpoint_spent(t3, 0);
  fake_now += 5 * second;

  const std::string t5 = std::string(63, '5') + "e";
  wallet::store_address_utxos(address, {{t5, 0, 9000, 900}}, true, false, true, 9000);

  // Only the unconfirmed list answered: the old confirmed coin stays, change coins are not reconciled, and the
  // entry is fresh all the same.
  std::vector<wallet::address_refresh_job> jobs(1);
  jobs[0].address = address;
  jobs[0].coins = {{t1, 0, 3000, 0}, {t2, 0, 2000, 0}, {t3, 0, 1000, 0}};
  jobs[0].fetch_ok = true;
  jobs[0].confirmed_ok = false;
  jobs[0].balance = 6000;
  wallet::apply_refresh_results(jobs);
  auto txids = [&] {
    std::vector<std::string> out;
    for (const auto& coin : entry(address)->coins) out.push_back(coin.txid);
    return out;
  };
  EXPECT_EQ(txids(), (std::vector<std::string>{t1, t2, t5, t4}))
      << "the 25 s old mark is lifted, the 5 s old one kept, the old coin kept, the change coin added";
  EXPECT_FALSE(wallet::outpoint_is_spent(t2, 0));
  EXPECT_TRUE(wallet::outpoint_is_spent(t3, 0));
  EXPECT_EQ(entry(address)->balance, 6000);
  EXPECT_EQ(wallet::change_coins.size(), 1u);

  struct fresh_case {
    std::int64_t after;
    bool fresh;
  } windows[] = {{0, true}, {7 * second + 900'000'000, true}, {8 * second, false}};
  const std::int64_t stored_at = fake_now;
  for (const auto& tc : windows) {
    fake_now = stored_at + tc.after;
    EXPECT_EQ(wallet::address_utxos_fresh(address), tc.fresh) << tc.after;
  }

  // A confirmed list: the change coin it lacks goes (it is no recent broadcast), and so does the old coin.
  fake_now = stored_at;
  jobs[0].confirmed_ok = true;
  jobs[0].balance = -1;
  wallet::apply_refresh_results(jobs);
  EXPECT_EQ(txids(), (std::vector<std::string>{t1, t2}));
  EXPECT_TRUE(wallet::change_coins.empty());
  EXPECT_EQ(entry(address)->balance, 6000) << "a store without a balance keeps the last one";

  // A failed fetch changes nothing; a first failed fetch makes an entry that is not valid.
  jobs[0].fetch_ok = false;
  jobs[0].coins.clear();
  wallet::apply_refresh_results(jobs);
  EXPECT_EQ(txids().size(), 2u);
  EXPECT_TRUE(entry(address)->valid);
  jobs[0].address = known::identity_address;
  wallet::apply_refresh_results(jobs);
  EXPECT_FALSE(entry(known::identity_address)->valid);

  // A refused spend: its inputs count as spent in either byte order and no list is fresh any more.
  std::vector<wallet::tx_input> refused(1);
  refused[0].txid = t1;
  refused[0].vout = 0;
  wallet::mark_inputs_spent_and_expire(refused);
  EXPECT_TRUE(wallet::outpoint_is_spent(chain_test::reversed(t1), 0));
  EXPECT_EQ(txids(), std::vector<std::string>{t2});
  EXPECT_FALSE(wallet::address_utxos_fresh(address));
  wallet::test_hooks::coin_clock = nullptr;
}

TEST_F(coin_refresh, CoinsAreHeldPackedAndAFloodOfDustIsBounded) {
  auto lock = wallet::lock_wallet();
  const std::string address = known::main_address;
  const std::string given = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeef1";
  // One outpoint in upper case and byte-reversed, another index, a txid of another length: read back in lower
  // case, each outpoint once when the old list is kept beside a new one, the odd txid as it stood.
  wallet::store_address_utxos(address, {{given, 0, 700, 5}, {given, 1, 50, 0}, {"short", 2, 9, -1}}, true, false,
                              true, -1);
  wallet::store_address_utxos(address, {{reversed(given), 0, 700, 5}}, true, true, true, -1);
  std::vector<std::tuple<std::string, std::int32_t, std::int64_t, std::int32_t>> read;
  for (const wallet::utxo& coin : entry(address)->coins) read.emplace_back(coin.txid, coin.vout, coin.satoshis, coin.height);
  const std::string lower = wallet::lowercase(given);
  EXPECT_EQ(read, (decltype(read){{reversed(given), 0, 700, 5}, {lower, 1, 50, 0}, {"short", 2, 9, -1}}));
  EXPECT_EQ(entry(address)->coins.unpacked().size(), 3u);

  // Past the limit the largest coins stay, and a change coin of the address stays though its outpoint is listed
  // among the dust left out.
  auto txid_of = [](std::size_t i) {
    char text[65];
    std::snprintf(text, sizeof text, "%016llx%048x", static_cast<unsigned long long>(i) * 0x9E3779B97F4A7C15ull, 7);
    return std::string(text);
  };
  std::vector<wallet::utxo> flood;
  flood.reserve(wallet::address_coin_limit + 2);
  for (std::size_t i = 0; i < wallet::address_coin_limit; ++i) flood.push_back({txid_of(i), 0, 1, 0});
  flood.push_back({txid_of(1'000'000), 1, 5000, 10});
  flood.push_back({txid_of(1'000'001), 0, 7000, 0});
  wallet::change_coin change;
  change.txid = txid_of(wallet::address_coin_limit - 1);
  change.satoshis = 1;
  change.hash160 = hash_of(address);
  wallet::change_coins.push_back(change);
  wallet::store_address_utxos(address, flood, true, false, true, -1);
  const wallet::coin_list& held = entry(address)->coins;
  ASSERT_EQ(held.size(), wallet::address_coin_limit + 1);
  EXPECT_EQ(held[0].satoshis, 7000);
  EXPECT_EQ(held[1].satoshis, 5000);
  EXPECT_EQ(held[held.size() - 1].txid, change.txid);
  EXPECT_EQ(held[held.size() - 2].txid, txid_of(wallet::address_coin_limit - 3));
  wallet::change_coins.clear();
}

TEST_F(coin_refresh, ReconcilingChangeCoins) {
  auto lock = wallet::lock_wallet();
  wallet::test_hooks::coin_clock = [] { return fake_now; };
  const std::string address = known::main_address;
  const wallet::hash160_bytes hash = hash_of(address);
  lock.unlock();
  const std::string known_tx = net.fund(address, 4000);
  lock.lock();
  const std::string unknown_tx = std::string(63, '9') + "0";
  const std::string listed_tx = std::string(63, '8') + "1";
  const std::string other_listed = std::string(63, '7') + "2";

  auto coin_of = [&](const std::string& txid, const wallet::hash160_bytes& h) {
    wallet::change_coin coin;
    coin.txid = txid;
    coin.vout = 0;
    coin.satoshis = 500;
    coin.hash160 = h;
    return coin;
  };
  struct reconcile_case {
    const char* name;
    std::string txid;
    bool at_this_address;
    bool spent;
    std::string last_broadcast;    // empty: none
    std::int64_t broadcast_age;
    std::vector<json> faults;      // for the look-up: "/hex" then "/tx"
    bool kept;
    bool forced_unmark;            // the list's recently marked coin leaves the registry
  } cases[] = {
      {"listed in the other byte order", chain_test::reversed(listed_tx), true, false, "", 0, {}, true, false},
      {"spent", listed_tx, true, true, "", 0, {}, false, false},
      {"missing, no recent broadcast", unknown_tx, true, false, "", 0, {}, false, false},
      {"missing, another transaction broadcast last", unknown_tx, true, false, known_tx, 5, {}, false, false},
      {"missing, broadcast 5 s ago and found", known_tx, true, false, known_tx, 5, {}, true, false},
      {"missing, broadcast 5 s ago, named in capitals", known_tx, true, false, chain_test::upper(known_tx), 5, {}, true,
       false},
      {"missing, broadcast 5 s ago and unknown (404)", unknown_tx, true, false, unknown_tx, 5, {}, false, true},
      {"missing, broadcast 5 s ago, no answer", unknown_tx, true, false, unknown_tx, 5,
       {{{"drop", true}, {"count", 0}}, {{"drop", true}, {"count", 0}}}, true, false},  // every request, retries too
      {"missing, broadcast 20 s ago", known_tx, true, false, known_tx, 20, {}, false, false},
      {"at another address", unknown_tx, false, false, "", 0, {}, true, false},
  };
  for (const auto& tc : cases) {
    fake_now = 5000 * second;
    wallet::change_coins.clear();
    wallet::spent_registry = {};
    wallet::change_coins.push_back(coin_of(tc.txid, tc.at_this_address ? hash : hash_of(known::identity_address)));
    if (tc.spent) wallet::mark_outpoint_spent(tc.txid, 0);
    wallet::last_broadcast_txid = tc.last_broadcast;
    wallet::last_broadcast_at = fake_now - tc.broadcast_age * second;
    wallet::mark_outpoint_spent(other_listed, 0);  // marked just now, yet listed by the chain
    lock.unlock();
    net.clear_faults();
    net.reset_counters();
    if (!tc.faults.empty()) {
      net.fault("woc_tx_hex", tc.faults[0]);
      net.fault("woc_tx", tc.faults[1]);
    }
    lock.lock();
    const std::vector<wallet::utxo> fresh = {{listed_tx, 0, 500, 0}, {other_listed, 0, 700, 0}};
    wallet::reconcile_change_coins(address, fresh);
    EXPECT_EQ(wallet::change_coins.size(), tc.kept ? 1u : 0u) << tc.name;
    EXPECT_EQ(!wallet::outpoint_is_spent(other_listed, 0), tc.forced_unmark) << tc.name;
    const bool looked_up = tc.broadcast_age == 5 && !tc.last_broadcast.empty() &&
                           wallet::same_outpoint(tc.txid, 0, tc.last_broadcast, 0);
    lock.unlock();
    EXPECT_EQ(net.requests("woc_tx_hex") > 0, looked_up) << tc.name;
    lock.lock();
  }
  wallet::last_broadcast_txid.clear();
  wallet::test_hooks::coin_clock = nullptr;
}

TEST_F(coin_refresh, TheRescanKeepsTheChangeCoinsGatheringTookOutOfMemory) {
  const std::string listed = net.fund(known::main_address, 4000);
  auto lock = wallet::lock_wallet();
  auto coin_of = [&](const std::string& txid) {
    wallet::change_coin coin;
    coin.txid = txid;
    coin.satoshis = 4000;
    coin.hash160 = hash_of(known::main_address);
    return coin;
  };
  // The file holds a change coin the chain lists; memory no longer does (gathering offered it), but holds one the
  // chain does not list, so the reconciliation changes the list and saves it.
  wallet::change_coins = {coin_of(listed)};
  wallet::save_change_coins();
  wallet::change_coins = {coin_of(std::string(63, '9') + "0")};
  std::string error;
  ASSERT_TRUE(wallet::rescan_via_gorillapool(lock, error)) << error;
  wallet::change_coins.clear();
  wallet::load_change_coins();
  ASSERT_EQ(wallet::change_coins.size(), 1u);
  EXPECT_EQ(wallet::change_coins[0].txid, listed);
}

TEST_F(coin_refresh, OwnAddressesAndHouseOracles) {
  const std::string r1 = receive(1), r2 = receive(2), r3 = receive(3);
  platform::network_settings settings = net.settings;
  const auto foreign = settings.house_oracle_table;  // addresses nobody here holds
  settings.house_oracle_table = {{{r1, foreign[0][1], r3}, {foreign[1][0], r2, foreign[1][2]},
                                  {known::account2_address_4, foreign[2][1], foreign[2][2]}}};
  platform::set_network_for_tests(settings);
  auto lock = wallet::lock_wallet();
  std::vector<std::string> own;
  wallet::list_own_addresses(own);
  EXPECT_EQ(own, (std::vector<std::string>{known::main_address, r1, r2, r3, known::identity_address}))
      << "receive addresses and identity once each; no table address of another account's key is added twice";
  EXPECT_TRUE(wallet::is_house_oracle_address(r1));
  EXPECT_TRUE(wallet::is_house_oracle_address(r3));
  EXPECT_FALSE(wallet::is_house_oracle_address(r2)) << "second addresses are listed, never reported";
  EXPECT_FALSE(wallet::is_house_oracle_address(""));

  // An account-2 key in the table is the wallet's too (the key search covers every account).
  wallet::recv_counts[2] = 4;
  wallet::list_own_addresses(own);
  EXPECT_EQ(own.back(), known::account2_address_4);
  wallet::recv_counts[2] = 0;

  EXPECT_EQ(wallet::address_for_hash160(hash_of(r3)), r3);
  EXPECT_EQ(wallet::address_for_hash160(hash_of(known::identity_address)), known::identity_address);
  EXPECT_EQ(wallet::address_for_hash160(hash_of(foreign[0][0])), "");
  wallet::add_coin_to_address_cache(foreign[0][0], {std::string(64, 'a'), 0, 5, 0});
  EXPECT_EQ(wallet::address_for_hash160(hash_of(foreign[0][0])), foreign[0][0]) << "an address of the cache";

  // Another wallet loaded in its place lists its own addresses, not those derived for this one.
  lock.unlock();
  bind_new_wallet(hd_document({{"mnemonic", "legal winner thank year wave sausage worth useful legal winner thank "
                                            "yellow"},
                               {"recv", {0, 1, 0, 0, 0, 0}},
                               {"show", 0}})
                      .dump());
  lock.lock();
  wallet::reset_wallet_fields();
  ASSERT_TRUE(wallet::load_wallet());
  wallet::list_own_addresses(own);
  ASSERT_EQ(own.size(), 3u);
  EXPECT_EQ(own[0], wallet::main_address);
  EXPECT_NE(own[0], known::main_address);
  EXPECT_EQ(wallet::address_for_hash160(hash_of(r1)), "");
}

}  // namespace
