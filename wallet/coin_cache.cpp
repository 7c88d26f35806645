#include "wallet/coin_cache.hpp"

#include <algorithm>

#include "wallet/address.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/ordinals_client.hpp"
#include "wallet/text.hpp"
#include "wallet/woc_client.hpp"

namespace wallet {
namespace {

bool holds_outpoint(const std::vector<utxo>& coins, const std::string& txid, std::int32_t vout) {
  return std::any_of(coins.begin(), coins.end(),
                     [&](const utxo& coin) { return same_outpoint(coin.txid, coin.vout, txid, vout); });
}

}  // namespace

std::vector<address_utxo_entry> address_utxo_cache;
std::uint64_t address_cache_replacements = 0;

address_utxo_entry* find_address_entry(const std::string& address) {
  for (address_utxo_entry& entry : address_utxo_cache) {
    if (entry.address == address) return &entry;
  }
  return nullptr;
}

void store_address_utxos(const std::string& address, const std::vector<utxo>& coins, bool fetch_ok, bool keep_old,
                         bool complete, std::int64_t balance) {
  address_utxo_entry* entry = find_address_entry(address);
  const std::int64_t now = coin_clock_ns();
  ++address_cache_replacements;
  if (!fetch_ok) {
    if (entry == nullptr) address_utxo_cache.push_back({address, coins, now, false, false, -1});
    return;
  }
  std::vector<utxo> fresh = coins;
  if (keep_old && entry != nullptr) {
    for (const utxo& old : entry->coins) {
      if (!outpoint_is_spent(old.txid, old.vout) && !holds_outpoint(fresh, old.txid, old.vout)) fresh.push_back(old);
    }
  }
  hash160_bytes hash{};
  if (decode_address(address, hash)) {
    for (const change_coin& coin : change_coins) {
      if (coin.hash160 != hash || outpoint_is_spent(coin.txid, coin.vout) ||
          holds_outpoint(fresh, coin.txid, coin.vout)) {
        continue;
      }
      fresh.push_back({coin.txid, coin.vout, coin.satoshis, coin.height});
    }
  }
  if (entry == nullptr) {
    address_utxo_cache.push_back({address, std::move(fresh), now, true, complete, balance});
    return;
  }
  entry->coins = std::move(fresh);
  entry->fetched_at = now;
  entry->valid = true;
  entry->complete = complete;
  if (balance >= 0) entry->balance = balance;
}

bool address_utxos_fresh(const std::string& address) {
  const address_utxo_entry* entry = find_address_entry(address);
  return entry != nullptr && entry->valid && entry->complete && coin_clock_ns() - entry->fetched_at < address_fresh_ns;
}

void prune_spent_from_cache() {
  for (address_utxo_entry& entry : address_utxo_cache) {
    auto& coins = entry.coins;
    coins.erase(std::remove_if(coins.begin(), coins.end(),
                               [](const utxo& coin) { return outpoint_is_spent(coin.txid, coin.vout); }),
                coins.end());
    entry.complete = false;
  }
}

void drop_spent_outpoints_from_cache(const std::vector<std::pair<std::string, std::int32_t>>& outpoints) {
  auto listed = [&](const utxo& coin) {
    return std::any_of(outpoints.begin(), outpoints.end(),
                       [&](const auto& spent) { return same_outpoint(coin.txid, coin.vout, spent.first, spent.second); });
  };
  for (address_utxo_entry& entry : address_utxo_cache) {
    auto& coins = entry.coins;
    coins.erase(std::remove_if(coins.begin(), coins.end(), listed), coins.end());
    entry.complete = false;
  }
}

void add_coin_to_address_cache(const std::string& address, const utxo& coin) {
  if (address.empty() || !is_hex64(coin.txid)) return;
  const std::int64_t now = coin_clock_ns();
  address_utxo_entry* entry = find_address_entry(address);
  if (entry == nullptr) {
    address_utxo_cache.push_back({address, {coin}, now, true, false, -1});
    return;
  }
  if (!holds_outpoint(entry->coins, coin.txid, coin.vout)) entry->coins.push_back(coin);
  entry->fetched_at = now;
  entry->valid = true;
  entry->complete = false;
}

void clear_coin_caches() {
  ++address_cache_replacements;
  address_utxo_cache.clear();
  ord_api_failed = false;
  forget_mempool_inputs();
}

void expire_address_caches() {
  const std::int64_t then = coin_clock_ns() - address_expire_ns;
  for (address_utxo_entry& entry : address_utxo_cache) entry.fetched_at = then;
}

}  // namespace wallet
