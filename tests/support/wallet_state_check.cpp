/*
 * Works in two halves around a wipe: one function puts recognisable values into the wallet's
 * globals, the other compares the globals with their start values and returns the names that
 * differ. Both touch shared state directly and take no lock themselves. A field added to the
 * wallet needs its own check here, or a wipe that forgets it goes unnoticed.
 */
#include "support/wallet_state_check.hpp"

#include <algorithm>

#include "wallet/broadcast.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/phone_payments.hpp"
#include "wallet/wallet_state.hpp"

namespace test_support {
namespace {

// Looks at each byte, so a half-done wipe counts as a leftover: one remaining 7 in a seed is
// enough for false.
template <std::size_t N>
bool all_zero(const std::array<std::uint8_t, N>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::vector<std::string> wallet_state_leftovers() {
  using namespace wallet;
  std::vector<std::string> left;
  // Takes the condition for the start value and records the name when it fails. No check stops the
  // others, so one call lists all the leftovers it finds.
  auto check = [&](bool empty, const char* name) {
    if (!empty) left.push_back(name);
  };
  check(mnemonic.empty(), "mnemonic");
  check(!wallet_is_hd, "wallet_is_hd");
  check(!backup_done, "backup_done");
  check(std::all_of(recv_counts.begin(), recv_counts.end(), [](std::uint32_t c) { return c == 0; }), "recv_counts");
  check(show_index == 0, "show_index");
  check(main_priv.empty(), "main_priv");
  check(main_pub.empty(), "main_pub");
  check(main_address.empty(), "main_address");
  check(identity_pub.empty(), "identity_pub");
  check(identity_address.empty(), "identity_address");
  check(paymail_alias.empty(), "paymail_alias");
  check(ord_avatar.empty(), "ord_avatar");
  check(ord_items.empty(), "ord_items");
  check(contacts.empty(), "contacts");
  // The start value is -1, so a balance of 0 left behind is reported too.
  check(shown_balance == -1, "shown_balance");
  // Key bytes and their valid flag are checked apart, because clearing the flag alone would leave
  // the secret in memory.
  check(all_zero(hd_cache.seed), "hd_cache.seed");
  check(!hd_cache.seed_valid, "hd_cache.seed_valid");
  check(all_zero(hd_cache.master_key), "hd_cache.master_key");
  check(all_zero(hd_cache.master_chain), "hd_cache.master_chain");
  check(!hd_cache.master_valid, "hd_cache.master_valid");
  check(!wallet_loaded(), "wallet_loaded");
  // The coin state.
  check(spent_registry.spent_keys.empty(), "spent_registry.spent_keys");
  check(change_coins.empty(), "change_coins");
  check(last_broadcast_txid.empty(), "last_broadcast_txid");
  check(address_utxo_cache.empty(), "address_utxo_cache");
  check(last_broadcast_at == 0, "last_broadcast_at");
  // What the senders remember.
  check(last_sent_txid.empty(), "last_sent_txid");
  check(phone_coin_pool.empty(), "phone_coin_pool");
  check(split_change_coins.empty(), "split_change_coins");
  check(inflight_outpoints.empty(), "inflight_outpoints");
  check(own_split_txids.empty(), "own_split_txids");
  return left;
}

void fill_wallet_state_for_test() {
  using namespace wallet;
  // The phrase need not be valid, since the check only asks whether the text is empty.
  mnemonic = platform::secret_string(std::string_view("abandon abandon about"));
  wallet_is_hd = true;
  backup_done = true;
  // Each counter gets a value other than zero, so a wipe that misses a single one shows.
  recv_counts = {1, 2, 3, 4, 5, 6};
  show_index = 2;
  main_priv = platform::secret_string(std::string_view(std::string(64, '1')));
  main_pub = std::string(66, '2');
  main_address = "1main";
  identity_pub = std::string(66, '3');
  identity_address = "1identity";
  paymail_alias = "alice";
  ord_avatar = "avatar";
  ord_items.push_back(ord_item{});
  contacts.push_back(contact{"bob", "note"});
  shown_balance = 1234;
  hd_cache.seed.fill(7);
  hd_cache.seed_valid = true;
  hd_cache.master_key.fill(8);
  hd_cache.master_chain.fill(9);
  hd_cache.master_valid = true;
  // An outpoint is written as the 64-digit txid, a colon and the output number.
  spent_registry.spent_keys.insert(std::string(64, 'a') + ":0");
  change_coin coin;
  coin.txid = std::string(64, 'b');
  coin.satoshis = 500;
  coin.priv = platform::secret_string(std::string_view(std::string(64, '4')));
  change_coins.push_back(coin);
  last_broadcast_txid = std::string(64, 'c');
  last_broadcast_at = 42;
  last_sent_txid = std::string(64, 'd');
  tx_input pooled;
  pooled.txid = std::string(64, 'e');
  pooled.satoshis = 2000;
  pooled.priv = platform::secret_string(std::string_view(std::string(64, '5')));
  phone_coin_pool.push_back(pooled);
  // The same coin goes into both lists, and its outpoint and txid into the two sets below, so the
  // containers must each be emptied on their own.
  split_change_coins.push_back(pooled);
  inflight_outpoints.insert(std::string(64, 'e') + ":0");
  own_split_txids.insert(std::string(64, 'e'));
}

}  // namespace test_support
