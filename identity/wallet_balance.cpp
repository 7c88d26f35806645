// The status refresh and the balance: the part of the wallet status that works on the coin caches.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "identity/handle_resolution.hpp"
#include "identity/paymail_registry.hpp"
#include "identity/wallet_status.hpp"
#include "wallet/address.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_list.hpp"
#include "wallet/coin_refresh.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/ordinals_client.hpp"
#include "wallet/own_addresses.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_state.hpp"

namespace identity {
namespace {

// Settling replaces a fetched balance only when it lags this far below what the payment left.
constexpr std::int64_t settle_slack_sats = 8000;
// Coins of house-oracle addresses and change coins below this are not counted.
constexpr std::int64_t least_counted_coin = 1000;
// A call pays a few times a second. The face file only serves a phone that starts before its first fetch, so
// payments write it at most this often (coin clock, nanoseconds); the shown balance itself is settled every time.
constexpr std::int64_t payment_face_write_interval_ns = 10'000'000'000;
std::int64_t payment_face_written_at = 0;
bool payment_face_written = false;
// The balance counts every coin of the main address, and a call adds a change coin there with each payment until a
// block comes: a payment within this long (coin clock, nanoseconds) of the last count takes the shown balance less
// what it spent, which is what a count would give after the payment's own bookkeeping, and leaves the count to the
// first payment after it. The status refresh and the balance query count whenever the phone asks.
constexpr std::int64_t payment_count_interval_ns = 1'000'000'000;
std::int64_t payment_counted_at = 0;
bool payment_counted = false;

// The balance to show after a payment of `spent`, into shown_balance; what settle_shown_balance stores.
std::int64_t settle_in_memory(std::int64_t fetched, std::int64_t spent) {
  if (fetched < 0) return fetched;
  if (wallet::shown_balance >= 0 && spent > 0) {
    const std::int64_t expected = std::max<std::int64_t>(0, wallet::shown_balance - spent);
    if (fetched < expected - settle_slack_sats) fetched = expected;
  }
  wallet::shown_balance = fetched;
  return fetched;
}

// The key that counts a coin once when its txid is not 64 hex digits (those count under wallet::outpoint_id, one
// key for either byte order and case).
std::string other_key(const std::string& txid, std::int32_t vout) {
  return wallet::lowercase(txid) + ':' + std::to_string(vout);
}

// What the main address's coins add up to, kept between counts: a call adds a change coin there with every payment
// until a block comes, and each count brings this up to date from what changed since the last one (coins added at
// the entry's end, keys added to the spent set) instead of going over every coin again. Anything else (a store or
// clear of the caches, a key leaving the spent set, another main address) has the next count start afresh.
struct main_address_count {
  bool valid = false;
  std::string address;
  std::uint64_t replacements = 0;  // wallet::address_cache_replacements then
  const wallet::packed_coin* coins = nullptr;  // the entry's coin storage then; a move of it has the count start afresh
  std::size_t size = 0;            // the entry's length then
  std::string last_txid;           // the entry's last coin then
  std::int32_t last_vout = 0;
  wallet::spent_checkpoint spent;
  std::int64_t total = 0;
  // The coins counted, each under the key that counts it once.
  std::unordered_map<wallet::outpoint_id, std::int64_t, wallet::outpoint_id_hash> counted;
  std::unordered_map<std::string, std::int64_t> counted_other;

  void forget() { *this = main_address_count{}; }

  bool seen(const std::string& txid, std::int32_t vout) const {
    wallet::outpoint_id id;
    if (wallet::outpoint_of(txid, vout, id)) return counted.count(id) != 0;
    return counted_other.count(other_key(txid, vout)) != 0;
  }

  // add_coin_to_balance for a coin of the main address.
  void add(const std::string& address, const wallet::utxo& coin) {
    if (wallet::outpoint_is_spent(coin.txid, coin.vout) || wallet::coin_is_protected_for_address(address, coin)) return;
    wallet::outpoint_id id;
    const bool first = wallet::outpoint_of(coin, id)
                           ? counted.emplace(id, coin.satoshis).second
                           : counted_other.emplace(other_key(coin.txid, coin.vout), coin.satoshis).second;
    if (first) total += coin.satoshis;
  }

  // Takes out a counted coin that is spent now.
  void take_out(const std::string& txid, std::int32_t vout) {
    wallet::outpoint_id id;
    if (wallet::outpoint_of(txid, vout, id)) {
      const auto it = counted.find(id);
      if (it == counted.end()) return;
      total -= it->second;
      counted.erase(it);
      return;
    }
    const auto it = counted_other.find(other_key(txid, vout));
    if (it == counted_other.end()) return;
    total -= it->second;
    counted_other.erase(it);
  }

  void note_entry(const wallet::address_utxo_entry& entry) {
    replacements = wallet::address_cache_replacements;
    coins = entry.coins.packed.data();
    size = entry.coins.size();
    if (!entry.coins.empty()) {
      const wallet::utxo last = entry.coins[entry.coins.size() - 1];
      last_txid = last.txid;
      last_vout = last.vout;
    }
    spent = wallet::spent_checkpoint_now();
  }

  void count_afresh(const wallet::address_utxo_entry& entry) {
    forget();
    counted.reserve(entry.coins.size());
    for (const wallet::utxo& coin : entry.coins) add(entry.address, coin);
    address = entry.address;
    valid = true;
    note_entry(entry);
  }

  // Brings the count up to date with the entry; false when only counting afresh can.
  bool catch_up(const wallet::address_utxo_entry& entry) {
    // Coins held as text (txids of another length) are listed after every packed coin whenever they came, so for
    // them "added since" is not "found after the last coin counted".
    if (!valid || address != entry.address || replacements != wallet::address_cache_replacements ||
        coins != entry.coins.packed.data() || !entry.coins.others.empty()) {
      return false;
    }
    std::vector<std::string_view> added;
    if (!wallet::spent_keys_added_since(spent, added)) return false;
    // Where the coins added since begin: after the last coin of the last count, which is found from the end.
    std::size_t first_new = 0;
    if (size > 0) {
      std::size_t i = entry.coins.size();
      while (i > 0 && !(entry.coins[i - 1].vout == last_vout && entry.coins[i - 1].txid == last_txid)) --i;
      if (i == 0) return false;  // it left the entry: which coins came after it is not known
      first_new = i;
    }
    for (std::string_view key : added) {
      const auto outpoint = wallet::outpoint_of_key(key);
      if (!outpoint) continue;
      const std::string txid(outpoint->first);
      // A key the set holds in a form no spent test matches spends nothing.
      if (wallet::outpoint_is_spent(txid, outpoint->second)) take_out(txid, outpoint->second);
    }
    for (std::size_t i = first_new; i < entry.coins.size(); ++i) add(entry.address, entry.coins[i]);
    note_entry(entry);
    return true;
  }
};

main_address_count main_count;

// The coins of house-oracle addresses and the change coins, counted after the main address's: each outpoint once,
// also against the main address's count.
struct balance_counter {
  const main_address_count& main;
  std::unordered_set<wallet::outpoint_id, wallet::outpoint_id_hash> counted;
  std::unordered_set<std::string> counted_other;
  std::int64_t total = 0;

  bool first_sight(const std::string& txid, std::int32_t vout) {
    if (main.seen(txid, vout)) return false;
    wallet::outpoint_id id;
    if (wallet::outpoint_of(txid, vout, id)) return counted.insert(id).second;
    return counted_other.insert(other_key(txid, vout)).second;
  }

  void add(const std::string& address, const wallet::utxo& coin) {
    if (wallet::outpoint_is_spent(coin.txid, coin.vout)) return;
    const bool protected_coin =
        address.empty() ? wallet::coin_is_protected(coin) : wallet::coin_is_protected_for_address(address, coin);
    if (protected_coin) return;
    if (!first_sight(coin.txid, coin.vout)) return;
    total += coin.satoshis;
  }
};

bool owned_house_oracle_address(const std::string& address) {
  if (address.empty() || !wallet::is_house_oracle_address(address)) return false;
  platform::secret_string priv;
  std::string pub;
  wallet::hash160_bytes hash{};
  return wallet::find_key_for_address(address, priv, pub, hash);
}

}  // namespace

std::int64_t compute_spendable_balance() {
  bool fetched = false;
  std::int64_t total = 0;
  const std::string& main = wallet::main_address;
  bool main_counted = false;
  if (const wallet::address_utxo_entry* entry = wallet::find_address_entry(main); entry != nullptr && entry->valid) {
    fetched = true;
    if (entry->balance >= 0) {
      total += entry->balance;
    } else {
      if (!main_count.catch_up(*entry)) main_count.count_afresh(*entry);
      total += main_count.total;
      main_counted = true;
    }
  }
  if (!main_counted) main_count.forget();
  balance_counter counter{main_count, {}, {}, 0};
  for (const wallet::address_utxo_entry& entry : wallet::address_utxo_cache) {
    if (!entry.valid || entry.address.empty() || entry.address == main) continue;
    if (!owned_house_oracle_address(entry.address)) continue;
    for (const wallet::utxo& coin : entry.coins) {
      if (coin.satoshis >= least_counted_coin) counter.add(entry.address, coin);
    }
  }
  wallet::hash160_bytes main_hash{};
  const bool main_decodes = wallet::decode_address(main, main_hash);
  for (const wallet::change_coin& coin : wallet::change_coins) {
    if (coin.satoshis < least_counted_coin) continue;
    if (main_decodes && coin.hash160 == main_hash) continue;
    const std::string address = wallet::address_from_hash160(coin.hash160);
    if (!owned_house_oracle_address(address)) continue;
    counter.add(address, wallet::utxo{coin.txid, coin.vout, coin.satoshis, coin.height});
  }
  total += counter.total;
  if (!fetched && total == 0) return -1;
  return total;
}

std::int64_t settle_shown_balance(std::int64_t fetched, std::int64_t spent) {
  const std::int64_t settled = settle_in_memory(fetched, spent);
  if (settled >= 0) save_face_balance(settled);
  return settled;
}

void emit_balance_event(std::int64_t spent) {
  // The balance is settled only for a program without a console; the phone is a windowed program, so its output
  // never counts as one, whatever it is connected to.
  const std::int64_t now = wallet::coin_clock_ns();
  std::int64_t settled = 0;
  if (payment_counted && now - payment_counted_at < payment_count_interval_ns && wallet::shown_balance >= 0) {
    settled = std::max<std::int64_t>(0, wallet::shown_balance - std::max<std::int64_t>(0, spent));
    wallet::shown_balance = settled;
  } else {
    settled = settle_in_memory(compute_spendable_balance(), spent);
    payment_counted = true;
    payment_counted_at = now;
  }
  if (settled < 0) return;
  // The next status refresh writes the face file anyway; a call's payments write it now and then.
  if (payment_face_written && now - payment_face_written_at < payment_face_write_interval_ns) return;
  save_face_balance(settled);
  payment_face_written = true;
  payment_face_written_at = now;
}

std::int64_t get_wallet_balance() {
  auto lock = wallet::lock_wallet();
  if (!wallet::load_wallet()) return -1;
  sync_wallet_metadata();
  const std::int64_t computed = compute_spendable_balance();
  if (computed >= 0) {
    wallet::shown_balance = computed;
    save_face_balance(computed);
    return computed;
  }
  if (wallet::shown_balance >= 0) return wallet::shown_balance;
  return load_face_balance();
}

void refresh_wallet_status(wallet_status& out) {
  out = wallet_status{};
  auto lock = wallet::lock_wallet();
  if (!wallet::load_wallet()) return;
  sync_wallet_metadata();
  ensure_paymail_alias();
  if (!wallet::identity_pub.empty()) set_registry_avatar();

  std::vector<std::string> own;
  wallet::list_own_addresses(own);
  const std::string tag = wallet::wallet_tag();
  std::vector<wallet::address_refresh_job> jobs;
  if (std::find(own.begin(), own.end(), wallet::main_address) != own.end()) {
    wallet::address_refresh_job job;
    job.address = wallet::main_address;
    jobs.push_back(job);
  }
  out.has_wallet = true;
  out.is_hd = wallet::wallet_is_hd;
  out.main_address = wallet::main_address;
  out.several_addresses = own.size() >= 2;

  wallet::wallet_unlock_scope released;
  wallet::run_refresh_threads(jobs);
  if (wallet::refresh_test_hooks::while_released != nullptr) wallet::refresh_test_hooks::while_released();
  released.relock();
  // Another wallet (or the same one loaded again) in the meantime: these results are not its.
  if (!released.still_same_wallet() || wallet::wallet_tag() != tag) return;
  wallet::apply_refresh_results(jobs);

  bool fetched = !jobs.empty() && jobs.front().fetch_ok;
  for (const std::string& address : own) {
    const wallet::address_utxo_entry* entry = wallet::find_address_entry(address);
    if (entry != nullptr && entry->valid) fetched = true;
  }
  out.fetched = fetched;
  const std::int64_t computed = compute_spendable_balance();
  if (computed >= 0) {
    wallet::shown_balance = computed;
    save_face_balance(computed);
    out.balance = computed;
  } else {
    out.balance = wallet::shown_balance;
  }
  out.main_address = wallet::main_address;
  out.is_hd = wallet::wallet_is_hd;
  lock.unlock();
  refresh_host_role();
}

}  // namespace identity
