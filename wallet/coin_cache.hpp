#pragma once
// The last coin list the chain services gave for each own address, with its freshness, so that sends, payments and
// the balance work from memory and go to the network only for stale addresses. The spent registry and the change
// coins are folded into every stored list. Guarded by wallet_mutex; every caller holds it.
//
// The coins are held packed (wallet/coin_list.hpp), and a fetched list keeps at most address_coin_limit coins, the
// largest: a flood of dust to an address is then a bounded cost. A coin left out that way is not lost: the chain
// still holds it and the host lists it again at every refresh (each stored list replaces the last), the main
// address's balance comes from the host's own figure, which counts it, and it moves into the kept part as soon as
// larger coins are spent. The wallet's own change coins are always kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wallet/coin_list.hpp"
#include "wallet/utxo.hpp"

namespace wallet {

struct address_utxo_entry {
  std::string address;
  coin_list coins;              // in the order stored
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

// A fetched list keeps at most this many coins: far more than payments of its own leave an address (a call's
// payments add a few coins a minute), 4.8 MB packed, while a week of junk payments at 35 a second would be
// 21 million coins.
inline constexpr std::size_t address_coin_limit = 100'000;
// A list stored less than this long ago is fresh.
inline constexpr std::int64_t address_fresh_ns = 8'000'000'000;
// How far back a refused broadcast sets every fetch time, so that no address counts as fresh.
inline constexpr std::int64_t address_expire_ns = 30'000'000'000;

address_utxo_entry* find_address_entry(const std::string& address);

// Stores a fetched list. A failed fetch changes an existing entry not at all and creates a missing one as not
// valid. A successful one replaces the coins (keeping the old unspent ones not listed again when keep_old is set),
// keeps the largest address_coin_limit of those, and adds the address's change coins not listed yet; balance is
// taken when it is 0 or more.
void store_address_utxos(const std::string& address, const std::vector<utxo>& coins, bool fetch_ok, bool keep_old,
                         bool complete, std::int64_t balance);
// The same for a fetched list held packed, leaving out its coins that are spent.
void store_address_coins(const std::string& address, const coin_list& coins, bool fetch_ok, bool keep_old,
                         bool complete, std::int64_t balance);
// The same for a list taken as it is.
void store_coin_list(const std::string& address, coin_list coins, bool fetch_ok, bool keep_old, bool complete,
                     std::int64_t balance);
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
