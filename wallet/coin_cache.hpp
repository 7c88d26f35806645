#pragma once
// The last coin list the chain services gave for each own address, with its freshness, so that sends, payments and
// the balance work from memory and go to the network only for stale addresses. The spent registry and the change
// coins are folded into every stored list. Guarded by wallet_mutex; every caller holds it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wallet/utxo.hpp"

namespace wallet {

struct address_utxo_entry {
  std::string address;
  std::vector<utxo> coins;      // in the order stored
  std::int64_t fetched_at = 0;  // coin_clock_ns of the last store or coin addition
  bool valid = false;           // a successful fetch was stored or a coin added
  bool complete = false;        // the last full store came from a fetch that dropped mempool-spent coins
  std::int64_t balance = -1;    // the balance reported with the last successful fetch; -1 until one is known
};

// At most one entry per address (exact text); entries are only added, changed, or emptied all together.
extern std::vector<address_utxo_entry> address_utxo_cache;
// Raised by every store and every clear. While it stays, an entry's coins change only by coins added at its end
// and by spent coins leaving it, so what was worked out over them can be brought up to date from those changes.
extern std::uint64_t address_cache_replacements;

// A list stored less than this long ago is fresh.
inline constexpr std::int64_t address_fresh_ns = 8'000'000'000;
// How far back a refused broadcast sets every fetch time, so that no address counts as fresh.
inline constexpr std::int64_t address_expire_ns = 30'000'000'000;

address_utxo_entry* find_address_entry(const std::string& address);

// Stores a fetched list. A failed fetch changes an existing entry not at all and creates a missing one as not
// valid. A successful one replaces the coins (keeping the old unspent ones not listed again when keep_old is set)
// and adds the address's change coins not listed yet; balance is taken when it is 0 or more.
void store_address_utxos(const std::string& address, const std::vector<utxo>& coins, bool fetch_ok, bool keep_old,
                         bool complete, std::int64_t balance);
// Valid, complete and stored less than address_fresh_ns ago.
bool address_utxos_fresh(const std::string& address);
// Drops every spent coin from every entry and clears every complete flag.
void prune_spent_from_cache();
// The same for coins just marked spent, when every other mark was followed by a prune: drops those outpoints
// (same_outpoint) from every entry and clears every complete flag, without a spent test per cached coin.
void drop_spent_outpoints_from_cache(const std::vector<std::pair<std::string, std::int32_t>>& outpoints);
// Appends a coin (unless the entry holds its outpoint) and marks the entry valid, not complete, fetched now.
void add_coin_to_address_cache(const std::string& address, const utxo& coin);
// Empties the cache and clears the protection flag; when a wallet is connected or disconnected.
void clear_coin_caches();
// Sets every entry's fetch time address_expire_ns back.
void expire_address_caches();

}  // namespace wallet
