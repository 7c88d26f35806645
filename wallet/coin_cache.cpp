/*
 * Keeps a list of unspent coins for each address, with the time it was stored and whether it is
 * valid and complete. Both public store functions end in store_coin_list, which joins the fetched
 * coins with old ones worth keeping and with the wallet's own change coins. Between fetches, coins
 * are removed and added in place; that clears complete, so address_utxos_fresh refuses the entry
 * until a complete list is stored again. No function here takes a lock, though all share
 * address_utxo_cache.
 */
#include "wallet/coin_cache.hpp"

#include <algorithm>
#include <unordered_set>

#include "wallet/address.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/ordinals_client.hpp"
#include "wallet/text.hpp"
#include "wallet/woc_client.hpp"

namespace wallet {
namespace {

using outpoint_id_set = std::unordered_set<outpoint_id, outpoint_id_hash>;

// The txid's text in a buffer used again for every coin, for the spent registry's tests.
const std::string& txid_text(const txid_bytes& txid, std::string& buffer) {
  // Each byte gives two lower-case digits, high half first: 0xa7 becomes a7. The returned text is
  // the caller's buffer and lasts only until the next coin is written into it.
  static constexpr char digits[] = "0123456789abcdef";
  buffer.resize(64);
  for (std::size_t i = 0; i < txid.size(); ++i) {
    buffer[2 * i] = digits[txid[i] >> 4];
    buffer[2 * i + 1] = digits[txid[i] & 0x0F];
  }
  return buffer;
}

bool packed_is_spent(const packed_coin& coin, std::string& buffer) {
  return outpoint_is_spent(txid_text(coin.txid, buffer), coin.vout);
}

bool holds_outpoint(const std::vector<packed_coin>& coins, const outpoint_id& id) {
  return std::any_of(coins.begin(), coins.end(), [&](const packed_coin& coin) { return outpoint_of(coin) == id; });
}

// Past the limit only the largest coins stay; those of equal value in the order listed. True when coins went.
bool keep_largest(std::vector<packed_coin>& coins) {
  if (coins.size() <= address_coin_limit) return false;
  std::stable_sort(coins.begin(), coins.end(),
                   [](const packed_coin& a, const packed_coin& b) { return a.satoshis > b.satoshis; });
  coins.resize(address_coin_limit);
  // resize alone keeps the capacity, so this asks for the memory of the coins left out to be given
  // back.
  coins.shrink_to_fit();
  return true;
}

coin_list unspent_of(const coin_list& coins) {
  coin_list list;
  list.packed.reserve(coins.packed.size());
  std::string buffer;
  for (const packed_coin& coin : coins.packed) {
    if (!packed_is_spent(coin, buffer)) list.packed.push_back(coin);
  }
  for (const utxo& coin : coins.others) {
    if (!outpoint_is_spent(coin.txid, coin.vout)) list.others.push_back(coin);
  }
  return list;
}

bool holds_other(const std::vector<utxo>& others, const std::string& txid, std::int32_t vout) {
  return std::any_of(others.begin(), others.end(),
                     [&](const utxo& coin) { return same_outpoint(coin.txid, coin.vout, txid, vout); });
}

}  // namespace

std::vector<address_utxo_entry> address_utxo_cache;
// Goes up with each call of store_coin_list, even for a failed fetch, and with clear_coin_caches.
// Removing or adding single coins leaves it as it is.
std::uint64_t address_cache_replacements = 0;

// The pointer leads into the vector: adding an entry or clearing the cache makes it invalid.
// Callers here add an entry only after a null result, which keeps one entry per address.
address_utxo_entry* find_address_entry(const std::string& address) {
  for (address_utxo_entry& entry : address_utxo_cache) {
    if (entry.address == address) return &entry;
  }
  return nullptr;
}

void store_address_utxos(const std::string& address, const std::vector<utxo>& coins, bool fetch_ok, bool keep_old,
                         bool complete, std::int64_t balance) {
  store_coin_list(address, coin_list(coins), fetch_ok, keep_old, complete, balance);
}

void store_address_coins(const std::string& address, const coin_list& coins, bool fetch_ok, bool keep_old,
                         bool complete, std::int64_t balance) {
  store_coin_list(address, unspent_of(coins), fetch_ok, keep_old, complete, balance);
}

void store_coin_list(const std::string& address, coin_list fresh, bool fetch_ok, bool keep_old, bool complete,
                     std::int64_t balance) {
  address_utxo_entry* entry = find_address_entry(address);
  const std::int64_t now = coin_clock_ns();
  ++address_cache_replacements;
  if (!fetch_ok) {
    // A failed fetch leaves a known entry untouched, its coins and time included. An unknown
    // address gets an entry that is not valid, so it does not pass for fresh.
    if (entry == nullptr) address_utxo_cache.push_back({address, std::move(fresh), now, false, false, -1});
    return;
  }
  hash160_bytes hash{};
  const bool decodes = decode_address(address, hash);
  const bool old_to_keep = keep_old && entry != nullptr && !entry->coins.empty();
  const bool change_to_add =
      decodes && std::any_of(change_coins.begin(), change_coins.end(),
                             [&](const change_coin& coin) { return coin.hash160 == hash; });
  // The outpoints held so far, only when something is to be added to the list (a set costs about as much as the
  // packed coins themselves).
  outpoint_id_set held;
  if (old_to_keep || change_to_add) {
    held.reserve(fresh.size());
    for (const packed_coin& coin : fresh.packed) held.insert(outpoint_of(coin));
  }
  std::string buffer;
  if (old_to_keep) {
    for (const packed_coin& old : entry->coins.packed) {
      // The insert both tests and records the outpoint: with A and B fetched and B and C held
      // before, only C is added. The spent test comes first, so a spent coin never enters the set.
      if (!packed_is_spent(old, buffer) && held.insert(outpoint_of(old)).second) fresh.packed.push_back(old);
    }
    for (const utxo& old : entry->coins.others) {
      if (!outpoint_is_spent(old.txid, old.vout) && !holds_other(fresh.others, old.txid, old.vout)) {
        fresh.others.push_back(old);
      }
    }
  }
  // The limit is applied before the change coins are added, so a small change coin is not cut off,
  // and the list may end up longer than the limit.
  if (keep_largest(fresh.packed) && change_to_add) {
    // A change coin the host listed among the coins left out goes back in.
    held.clear();
    for (const packed_coin& coin : fresh.packed) held.insert(outpoint_of(coin));
  }
  if (change_to_add) {
    for (const change_coin& coin : change_coins) {
      if (coin.hash160 != hash || outpoint_is_spent(coin.txid, coin.vout)) continue;
      outpoint_id id;
      // A txid that has a binary form is looked up in held, any other among the unpacked coins.
      // Because insert also records it, a change coin listed twice is added once.
      const bool listed = outpoint_of(utxo{coin.txid, coin.vout, 0, 0}, id)
                              ? !held.insert(id).second
                              : holds_other(fresh.others, coin.txid, coin.vout);
      if (!listed) fresh.push_back({coin.txid, coin.vout, coin.satoshis, coin.height});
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
  // A negative balance means none was given; the one known from an earlier fetch then stays.
  if (balance >= 0) entry->balance = balance;
}

// An entry that is valid but incomplete is not fresh however new it is, and neither is one whose
// age has reached address_fresh_ns.
bool address_utxos_fresh(const std::string& address) {
  const address_utxo_entry* entry = find_address_entry(address);
  return entry != nullptr && entry->valid && entry->complete && coin_clock_ns() - entry->fetched_at < address_fresh_ns;
}

// Asks the spent registry about every cached coin. When the spent outpoints are known,
// drop_spent_outpoints_from_cache does the same by comparison alone.
void prune_spent_from_cache() {
  std::string buffer;
  for (address_utxo_entry& entry : address_utxo_cache) {
    auto& coins = entry.coins.packed;
    coins.erase(std::remove_if(coins.begin(), coins.end(),
                               [&](const packed_coin& coin) { return packed_is_spent(coin, buffer); }),
                coins.end());
    auto& others = entry.coins.others;
    others.erase(std::remove_if(others.begin(), others.end(),
                                [](const utxo& coin) { return outpoint_is_spent(coin.txid, coin.vout); }),
                 others.end());
    // Cleared on every entry, even one that lost no coin, so that each address counts as stale
    // until its next complete store.
    entry.complete = false;
  }
}

void drop_spent_outpoints_from_cache(const std::vector<std::pair<std::string, std::int32_t>>& outpoints) {
  // Packed coins are matched in binary; an outpoint that is not 64 hex digits can only be one of the others.
  std::vector<outpoint_id> ids;
  for (const auto& [txid, vout] : outpoints) {
    outpoint_id id;
    if (outpoint_of(utxo{txid, vout, 0, 0}, id)) ids.push_back(id);
  }
  auto listed = [&](const packed_coin& coin) {
    return !ids.empty() && std::find(ids.begin(), ids.end(), outpoint_of(coin)) != ids.end();
  };
  // Compares with the whole list rather than with ids, since an outpoint without a binary form is
  // missing there.
  auto listed_other = [&](const utxo& coin) {
    return std::any_of(outpoints.begin(), outpoints.end(),
                       [&](const auto& spent) { return same_outpoint(coin.txid, coin.vout, spent.first, spent.second); });
  };
  for (address_utxo_entry& entry : address_utxo_cache) {
    auto& coins = entry.coins.packed;
    coins.erase(std::remove_if(coins.begin(), coins.end(), listed), coins.end());
    auto& others = entry.coins.others;
    others.erase(std::remove_if(others.begin(), others.end(), listed_other), others.end());
    entry.complete = false;
  }
}

// A coin that cannot be packed is ignored, and one already listed is not added twice. The entry
// becomes valid but not complete, because one known coin says nothing about the others at that
// address.
void add_coin_to_address_cache(const std::string& address, const utxo& coin) {
  packed_coin packed;
  if (address.empty() || !pack_coin(coin, packed)) return;
  const std::int64_t now = coin_clock_ns();
  address_utxo_entry* entry = find_address_entry(address);
  if (entry == nullptr) {
    coin_list coins;
    coins.packed.push_back(packed);
    address_utxo_cache.push_back({address, std::move(coins), now, true, false, -1});
    return;
  }
  if (!holds_outpoint(entry->coins.packed, outpoint_of(packed))) entry->coins.packed.push_back(packed);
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
  // Sets each entry's age to address_expire_ns and keeps its coins usable. Only if that is at
  // least address_fresh_ns does address_utxos_fresh turn them all down.
  const std::int64_t then = coin_clock_ns() - address_expire_ns;
  for (address_utxo_entry& entry : address_utxo_cache) entry.fetched_at = then;
}

}  // namespace wallet
