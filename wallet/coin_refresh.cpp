#include "wallet/coin_refresh.hpp"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "wallet/address.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/ordinals_client.hpp"
#include "wallet/own_addresses.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_document.hpp"

namespace wallet {

refresh_thread_counts refresh_threads;

namespace refresh_test_hooks {
void (*while_released)() = nullptr;
bool (*refuse_thread)(std::size_t number) = nullptr;
}  // namespace refresh_test_hooks

namespace {

// Counts a refresh thread in and out of life, keeping the peak.
struct alive_mark {
  alive_mark() {
    const std::size_t now = refresh_threads.alive.fetch_add(1) + 1;
    std::size_t peak = refresh_threads.peak.load();
    while (now > peak && !refresh_threads.peak.compare_exchange_weak(peak, now)) {
    }
  }
  ~alive_mark() { refresh_threads.alive.fetch_sub(1); }
};

// After the lock is taken back: the wallet of before is still the one loaded (same generation, loads, same tag).
bool same_wallet_after(const wallet_unlock_scope& scope, const std::string& tag) {
  return scope.still_same_wallet() && load_wallet() && wallet_tag() == tag;
}

// unmark_spent_outpoints (not forced) for a fetched list. Only coins with a key marked (spent, or with a mark
// time) can change anything there, so only those go to it as text, not a whole flood of dust.
void unmark_listed_coins(const coin_list& coins) {
  if (coins.empty()) return;
  load_spent_registry();
  const spent_registry_state& registry = spent_registry;
  if (registry.spent_keys.empty() && registry.spent_mark_times.empty()) return;
  auto has_mark_time = [&](const utxo& coin) {
    if (registry.spent_mark_times.empty()) return false;
    if (registry.spent_mark_times.count(outpoint_key(coin.txid, coin.vout)) != 0) return true;
    const std::string reversed = reverse_hex64(coin.txid);
    return !reversed.empty() && registry.spent_mark_times.count(outpoint_key(reversed, coin.vout)) != 0;
  };
  std::vector<utxo> marked;
  for (const utxo& coin : coins) {
    if (outpoint_is_spent(coin.txid, coin.vout) || has_mark_time(coin)) marked.push_back(coin);
  }
  unmark_spent_outpoints(marked, false);
}

}  // namespace

void refresh_address_job(address_refresh_job& job) {
  std::string error;
  job.fetch_ok = fetch_address_coins(job.address, job.coins, error, job.drop_mempool_spent, &job.confirmed_ok);
  if (job.fetch_ok) job.balance = fetch_address_balance(job.address);
}

void run_refresh_threads(std::vector<address_refresh_job>& jobs) {
  if (jobs.empty()) return;
  if (jobs.size() == 1) {
    // The phone's status refresh fetches the main address alone every few seconds; a thread of its own would only
    // be waited for.
    alive_mark mark;
    refresh_address_job(jobs.front());
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&jobs, &next] {
    alive_mark mark;
    for (std::size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) refresh_address_job(jobs[i]);
  };
  const std::size_t wanted = std::min(refresh_thread_limit, jobs.size());
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  for (std::size_t number = 0; number < wanted; ++number) {
    try {
      if (refresh_test_hooks::refuse_thread != nullptr && refresh_test_hooks::refuse_thread(number)) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      // The threads that did start take this one's share; with none at all, every job stays failed.
    }
  }
  for (std::thread& thread : threads) thread.join();
}

void apply_refresh_results(std::vector<address_refresh_job>& jobs) {
  load_change_coins();
  for (const address_refresh_job& job : jobs) {
    if (job.fetch_ok) {
      unmark_listed_coins(job.coins);
      if (job.confirmed_ok) reconcile_change_coins(job.address, job.coins);
    }
    store_address_coins(job.address, job.coins, job.fetch_ok, !job.confirmed_ok, job.fetch_ok && job.drop_mempool_spent,
                        job.balance);
    store_protected_outpoints(job.address, {}, false);
  }
}

bool refresh_stale_addresses(wallet_lock& lock, std::string& error) {
  (void)lock;  // held by the caller; released and re-taken through wallet_unlock_scope
  if (!load_wallet()) {
    error = no_wallet_text;
    return false;
  }
  std::vector<std::string> addresses;
  list_own_addresses(addresses);
  const std::string tag = wallet_tag();
  std::vector<address_refresh_job> jobs;
  for (const std::string& address : addresses) {
    if (address_utxos_fresh(address)) continue;
    address_refresh_job job;
    job.address = address;
    jobs.push_back(std::move(job));
  }
  if (jobs.empty()) return true;

  wallet_unlock_scope released;
  run_refresh_threads(jobs);
  if (refresh_test_hooks::while_released != nullptr) refresh_test_hooks::while_released();
  released.relock();
  if (!same_wallet_after(released, tag)) {
    error = wallet_changed_text;
    return false;
  }
  apply_refresh_results(jobs);
  return true;
}

bool rescan_via_gorillapool(wallet_lock& lock, std::string& error) {
  (void)lock;
  std::vector<std::string> addresses;
  list_own_addresses(addresses);
  const std::string tag = wallet_tag();
  std::vector<std::vector<utxo>> lists(addresses.size());
  std::vector<bool> found(addresses.size(), false);

  wallet_unlock_scope released;
  for (std::size_t i = 0; i < addresses.size(); ++i) found[i] = fetch_plain_coins_gorillapool(addresses[i], lists[i]);
  if (refresh_test_hooks::while_released != nullptr) refresh_test_hooks::while_released();
  released.relock();
  if (!same_wallet_after(released, tag)) {
    error = wallet_changed_text;
    return false;
  }
  // Gathering takes change coins out of memory as it offers them; the reconciliation below saves the list, so it
  // must start from the file's.
  load_change_coins();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (!found[i]) continue;
    unmark_spent_outpoints(lists[i], false);
    if (lists[i].empty()) continue;
    store_address_utxos(addresses[i], lists[i], true, true, false, -1);
    reconcile_change_coins(addresses[i], lists[i]);
  }
  return true;
}

namespace {

// The test of change_coin_stale, with the list's test of whether it holds the coin.
bool change_coin_stale_by(const change_coin& coin, const hash160_bytes& address_hash,
                          const std::function<bool(const change_coin&)>& listed, bool& unknown_broadcast) {
  if (coin.hash160 != address_hash) return false;
  if (outpoint_is_spent(coin.txid, coin.vout)) return true;
  if (listed(coin)) return false;
  const bool last_broadcast = !last_broadcast_txid.empty() &&
                              same_outpoint(coin.txid, 0, last_broadcast_txid, 0) &&
                              coin_clock_ns() - last_broadcast_at < recent_spend_window_ns;
  if (!last_broadcast) return true;
  // Too young to be missing for certain: only the chain's explicit "unknown" retires it.
  if (tx_lookup_status(coin.txid) != tx_not_found) return false;
  unknown_broadcast = true;
  return true;
}

// The outpoints of a fresh list as same_outpoint tells them apart: binary for txids of 64 hex digits (two text keys
// per coin of a flood of dust would cost several times the list), the rare others compared one by one.
struct listed_outpoints {
  std::unordered_set<outpoint_id, outpoint_id_hash> ids;
  std::vector<utxo> others;

  void add(const utxo& coin) {
    outpoint_id id;
    if (outpoint_of(coin, id)) {
      ids.insert(id);
    } else {
      others.push_back(coin);
    }
  }
  bool holds(const change_coin& coin) const {
    outpoint_id id;
    if (outpoint_of(utxo{coin.txid, coin.vout, 0, 0}, id)) return ids.count(id) != 0;
    return std::any_of(others.begin(), others.end(),
                       [&](const utxo& other) { return same_outpoint(other.txid, other.vout, coin.txid, coin.vout); });
  }
};

// Whether a change coin pays the address at all: without one there is nothing to reconcile, and no set to build.
bool change_coins_at(const std::string& address, hash160_bytes& hash) {
  if (!decode_address(address, hash)) return false;
  return std::any_of(change_coins.begin(), change_coins.end(),
                     [&](const change_coin& coin) { return coin.hash160 == hash; });
}

// The reconciliation over a list's outpoints; unmark_all_forced un-marks the whole list, forced.
void reconcile_listed(const hash160_bytes& hash, const listed_outpoints& listed,
                      const std::function<void()>& unmark_all_forced) {
  bool unknown_broadcast = false;
  const std::size_t before = change_coins.size();
  std::vector<change_coin> kept;
  kept.reserve(before);
  auto holds = [&](const change_coin& coin) { return listed.holds(coin); };
  for (change_coin& coin : change_coins) {
    if (!change_coin_stale_by(coin, hash, holds, unknown_broadcast)) kept.push_back(std::move(coin));
  }
  change_coins = std::move(kept);
  if (unknown_broadcast) unmark_all_forced();
  if (change_coins.size() != before) save_change_coins();
}

}  // namespace

bool change_coin_stale(const change_coin& coin, const hash160_bytes& address_hash, const outpoint_key_set& listed,
                       bool& unknown_broadcast) {
  return change_coin_stale_by(
      coin, address_hash,
      [&](const change_coin& c) { return outpoint_in_set(listed, {c.txid, c.vout, c.satoshis, c.height}); },
      unknown_broadcast);
}

void reconcile_change_coins(const std::string& address, const std::vector<utxo>& fresh) {
  hash160_bytes hash{};
  if (!change_coins_at(address, hash)) return;
  listed_outpoints listed;
  listed.ids.reserve(fresh.size());
  for (const utxo& coin : fresh) listed.add(coin);
  reconcile_listed(hash, listed, [&] { unmark_spent_outpoints(fresh, true); });
}

void reconcile_change_coins(const std::string& address, const coin_list& fresh) {
  hash160_bytes hash{};
  if (!change_coins_at(address, hash)) return;
  listed_outpoints listed;
  listed.ids.reserve(fresh.packed.size());
  for (const packed_coin& coin : fresh.packed) listed.ids.insert(outpoint_of(coin));
  listed.others = fresh.others;
  reconcile_listed(hash, listed, [&] { unmark_spent_outpoints(fresh.unpacked(), true); });
}

}  // namespace wallet
