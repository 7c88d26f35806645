/*
 * Holds the loaded wallet's global fields, the counting recursive mutex that guards them, and the
 * code that wipes them. A reset clears the fields and both key caches, then raises
 * wallet_generation. A wallet_unlock_scope notes that number before it lets the mutex go and
 * compares it once the mutex is held again.
 */
#include "wallet/wallet_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace wallet {

void wallet_mutex_type::lock() {
  inner.lock();
  // Counted only once inner is held, so two threads never write depth together; a nested lock
  // takes it from 1 to 2.
  ++depth;
  owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool wallet_mutex_type::try_lock() {
  if (!inner.try_lock()) return false;
  ++depth;
  owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void wallet_mutex_type::unlock() {
  // Done before inner.unlock(), because after the last release another thread may already be
  // writing depth and owner.
  if (--depth == 0) owner.store(std::thread::id(), std::memory_order_relaxed);
  inner.unlock();
}

std::size_t wallet_mutex_type::held_by_this_thread() const {
  // Only the owner writes depth, and only while holding the mutex, so the owner may read it freely; another thread
  // never sees its own id in owner and never reads depth.
  return owner.load(std::memory_order_relaxed) == std::this_thread::get_id() ? depth : 0;
}

wallet_mutex_type wallet_mutex;

std::string bound_wallet_id;
platform::secret_string mnemonic;
bool wallet_is_hd = false;
bool backup_done = false;
std::array<std::uint32_t, account_count> recv_counts{};
std::uint32_t show_index = 0;
platform::secret_string main_priv;
std::string main_pub;
std::string main_address;
std::string identity_pub;
std::string identity_address;
std::string paymail_alias;
std::string ord_avatar;
std::vector<ord_item> ord_items;
std::vector<contact> contacts;
std::int64_t shown_balance = -1;
hd_cache_record hd_cache;
held_identity_key_record held_identity_key;
std::atomic<bool> identity_key_held{false};

std::atomic<std::uint64_t> wallet_generation{0};

bool wallet_loaded() { return !main_priv.empty() && !main_address.empty(); }

void wipe_held_identity_key() {
  held_identity_key.priv.wipe_now();
  held_identity_key.pub.clear();
  // Cleared after the key is gone, so a thread that reads false without the mutex does not skip a
  // wipe still under way.
  identity_key_held.store(false);
}

void wipe_hd_cache() {
  platform::wipe(hd_cache.seed.data(), hd_cache.seed.size());
  platform::wipe(hd_cache.master_key.data(), hd_cache.master_key.size());
  platform::wipe(hd_cache.master_chain.data(), hd_cache.master_chain.size());
  hd_cache.seed_valid = false;
  hd_cache.master_valid = false;
  std::unordered_map<std::string, key_location>().swap(hd_cache.address_index);
  // Must fall together with address_index: a count left at 5 would claim that indices 0 to 4 are
  // still in the emptied map.
  hd_cache.indexed_counts.fill(0);
  hd_cache.identity_indexed = false;
  for (auto& key : hd_cache.chain_node_key) platform::wipe(key.data(), key.size());
  for (auto& chain : hd_cache.chain_node_chain) platform::wipe(chain.data(), chain.size());
  hd_cache.chain_node_pub = {};
  hd_cache.chain_node_valid.fill(false);
}

void reset_wallet_fields() {
  mnemonic.wipe_now();
  wallet_is_hd = false;
  backup_done = false;
  recv_counts.fill(0);
  show_index = 0;
  main_priv.wipe_now();
  main_pub.clear();
  main_address.clear();
  identity_pub.clear();
  identity_address.clear();
  paymail_alias.clear();
  ord_avatar.clear();
  ord_items.clear();
  contacts.clear();
  shown_balance = -1;
  wipe_hd_cache();
  wipe_held_identity_key();
  // Reloading the same wallet still leaves a different number, so work begun before the reset sees
  // the change.
  wallet_generation.fetch_add(1);
}

// The generation is read while the mutex is still held, so a reset that follows the release cannot
// be missed.
wallet_unlock_scope::wallet_unlock_scope() : generation_before(wallet_generation.load()) {
  const std::size_t depth = wallet_mutex.held_by_this_thread();
  if (depth != 1) {
    std::fprintf(stderr,
                 "wallet_unlock_scope: wallet_mutex must be held exactly once by this thread to release it "
                 "(held %zu times)\n",
                 depth);
    std::abort();
  }
  wallet_mutex.unlock();
  released = true;
}

wallet_unlock_scope::~wallet_unlock_scope() { relock(); }

void wallet_unlock_scope::relock() {
  // After an early relock() the destructor does nothing; a second lock here would never be
  // released by this scope.
  if (!released) return;
  wallet_mutex.lock();
  released = false;
}

bool wallet_unlock_scope::still_same_wallet() const {
  // An equal generation is not enough: it also matches when no wallet was loaded before or after.
  return wallet_generation.load() == generation_before && wallet_loaded();
}

}  // namespace wallet
