#pragma once
// The in-memory picture of the one loaded wallet, guarded by wallet_mutex. Nothing here touches a file.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/secret.hpp"

namespace wallet {

struct ord_item {
  std::string origin;
  std::string txid;
  std::int32_t vout = 0;
  std::string type;
  std::string address;
  std::string name;
  std::string icon;
  std::string amt;
  std::string dec;
  std::string token_id;
  bool hidden = false;
  bool created = false;
};

struct contact {
  std::string dest;
  std::string note;
};

inline constexpr int account_count = 6;

// Where an own key lives: its account and receive index along m/44'/236'/account'/0/index.
struct key_location {
  std::uint32_t account = 0;
  std::uint32_t index = 0;
};

struct hd_cache_record {
  std::array<std::uint8_t, 64> seed{};
  bool seed_valid = false;
  std::array<std::uint8_t, 32> master_key{};
  std::array<std::uint8_t, 32> master_chain{};
  bool master_valid = false;
  // The address search's memory of the keys of the cached master: hash160 (20 bytes as a string) to location.
  // Indices [0, indexed_counts[a]) of each account a are in it, and the identity key once identity_indexed is set.
  // It holds no secret, but it says which addresses are this wallet's, so it goes with the master key.
  std::unordered_map<std::string, key_location> address_index;
  std::array<std::uint32_t, account_count> indexed_counts{};
  bool identity_indexed = false;
  // The chain node m/44'/236'/a'/0 of each account (key, chain code and public key), derived once per cached
  // master, so that a key of the account is one level below it rather than five below the master. Secret like
  // the master key, and wiped with it.
  std::array<std::array<std::uint8_t, 32>, account_count> chain_node_key{};
  std::array<std::array<std::uint8_t, 32>, account_count> chain_node_chain{};
  std::array<std::array<std::uint8_t, 33>, account_count> chain_node_pub{};
  std::array<bool, account_count> chain_node_valid{};
};


// A recursive mutex that also knows how often the calling thread holds it, so that code which releases it around
// network work can make sure it really lets go. Use it like any mutex (std::lock_guard, std::unique_lock,
// std::scoped_lock); every way of taking it is counted.
struct wallet_mutex_type {
  void lock();
  bool try_lock();
  void unlock();
  // How many times the calling thread holds the mutex right now (0 when it does not hold it).
  std::size_t held_by_this_thread() const;

  std::recursive_mutex inner;
  std::atomic<std::thread::id> owner{};
  std::size_t depth = 0;  // touched only by the owning thread
};

// Guards every field below and the engine's coin state. Lock order: the phone's state mutex before this one.
extern wallet_mutex_type wallet_mutex;

using wallet_lock = std::unique_lock<wallet_mutex_type>;
inline wallet_lock lock_wallet() { return wallet_lock(wallet_mutex); }

extern std::string bound_wallet_id;
extern platform::secret_string mnemonic;
extern bool wallet_is_hd;
extern bool backup_done;
extern std::array<std::uint32_t, account_count> recv_counts;
extern std::uint32_t show_index;
extern platform::secret_string main_priv;
extern std::string main_pub;
extern std::string main_address;
extern std::string identity_pub;
extern std::string identity_address;
extern std::string paymail_alias;
extern std::string ord_avatar;
extern std::vector<ord_item> ord_items;
extern std::vector<contact> contacts;
extern std::int64_t shown_balance;
extern hd_cache_record hd_cache;

// The identity key kept between the signatures of a call (identity/identity_keys.hpp): a call signs a record every
// few hundred milliseconds, and deriving the key walks five levels of the key tree each time. Wiped with the other
// secrets and when a call ends.
struct held_identity_key_record {
  platform::secret_string priv;
  std::string pub;
  std::uint64_t generation = 0;  // wallet_generation when it was derived
};
extern held_identity_key_record held_identity_key;
// Whether held_identity_key holds a key; read without wallet_mutex so that an idle thread need not take it to learn
// that there is nothing to wipe.
extern std::atomic<bool> identity_key_held;
// Wipes held_identity_key. Caller holds wallet_mutex.
void wipe_held_identity_key();

// Raised whenever the loaded wallet is wiped or replaced (reset_wallet_fields does it), so that work which
// released wallet_mutex can tell, after taking it back, whether the wallet it started with is still the one loaded.
// Anything that replaces a loaded wallet goes through reset_wallet_fields first.
extern std::atomic<std::uint64_t> wallet_generation;

// The wallet counts as loaded while main_priv and main_address are both set. Caller holds wallet_mutex.
bool wallet_loaded();

// Wipes the key cache (seed and master), clearing both flags. Caller holds wallet_mutex.
void wipe_hd_cache();

// Returns every field except bound_wallet_id to its start value, wiping secrets, and raises wallet_generation.
// The binding code calls this when a binding ends or is replaced. Caller holds wallet_mutex.
void reset_wallet_fields();

// Releases wallet_mutex around network work and takes it back when destroyed (or earlier by relock()). The
// calling thread must hold it exactly once: held more deeply, releasing once would keep it locked through the
// network work (or deadlock a worker that needs it), so that is a programming error and the process aborts with a
// message; not holding it at all aborts too. After taking it back, still_same_wallet() tells whether the wallet
// loaded before the release is still the one loaded.
struct wallet_unlock_scope {
  wallet_unlock_scope();
  ~wallet_unlock_scope();
  wallet_unlock_scope(const wallet_unlock_scope&) = delete;
  wallet_unlock_scope& operator=(const wallet_unlock_scope&) = delete;
  void relock();
  bool still_same_wallet() const;  // call with wallet_mutex held again

  std::uint64_t generation_before;
  bool released = false;
};

}  // namespace wallet
