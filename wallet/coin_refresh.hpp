#pragma once
// The refresh of the address coin caches: stale own addresses fetched in parallel with wallet_mutex released, the
// results folded into the caches, the ordinals API's rescan after a refusal for missing inputs, and the
// reconciliation that retires change coins once fresh lists account for them.
//
// The fetches run on at most refresh_thread_limit threads at once, each taking the next job until none is left;
// a thread that cannot start leaves its share to the others, and when none starts every job counts as failed. A
// single job runs on the calling thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wallet/coin_list.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/utxo.hpp"
#include "wallet/wallet_state.hpp"
#include "wallet/woc_client.hpp"

namespace wallet {

inline constexpr const char* no_wallet_text = "no wallet";
inline constexpr const char* wallet_changed_text = "wallet changed.";
inline constexpr std::size_t refresh_thread_limit = 8;

struct address_refresh_job {
  std::string address;            // in
  bool drop_mempool_spent = true;  // in
  coin_list coins;                // out
  bool fetch_ok = false;          // out
  bool confirmed_ok = false;      // out
  std::int64_t balance = -1;      // out
};

// Threads of the refresh alive now and the most alive at once since the last reset; for the benchmark and tests.
struct refresh_thread_counts {
  std::atomic<std::size_t> alive{0};
  std::atomic<std::size_t> peak{0};
};
extern refresh_thread_counts refresh_threads;

// Refreshes every own address whose list is not fresh. The caller holds `lock` on wallet_mutex exactly once; it is
// released while the fetches run and held again on return. False with "no wallet", or with "wallet changed." when
// another wallet (or none) is loaded afterwards, in which case every result is dropped.
bool refresh_stale_addresses(wallet_lock& lock, std::string& error);
// Runs every job on the bounded threads (one job on the caller's) and returns once all have ended. Touches no
// shared state.
void run_refresh_threads(std::vector<address_refresh_job>& jobs);
// One job: the coin lists, and the balance when they answered. Touches no shared state.
void refresh_address_job(address_refresh_job& job);
// Folds finished jobs into the caches. Caller holds wallet_mutex.
void apply_refresh_results(std::vector<address_refresh_job>& jobs);
// Re-reads every own address from the ordinals API, one after another with wallet_mutex released. False with
// "wallet changed." when another wallet (or none) is loaded afterwards; nothing is stored then.
bool rescan_via_gorillapool(wallet_lock& lock, std::string& error);

// Drops the change coins of the address that the fresh list shows spent or gone. Caller holds wallet_mutex.
void reconcile_change_coins(const std::string& address, const std::vector<utxo>& fresh);
void reconcile_change_coins(const std::string& address, const coin_list& fresh);
// The reconciliation's test of one change coin; raises `unknown_broadcast` when the coin goes because the chain
// does not know the last broadcast.
bool change_coin_stale(const change_coin& coin, const hash160_bytes& address_hash, const outpoint_key_set& listed,
                       bool& unknown_broadcast);

namespace refresh_test_hooks {
// Called on the refreshing thread while wallet_mutex is released, after the fetches. Tests only.
extern void (*while_released)();
// When set and answering true for a thread's number, that thread "cannot be started". Tests only.
extern bool (*refuse_thread)(std::size_t number);
}  // namespace refresh_test_hooks

}  // namespace wallet
