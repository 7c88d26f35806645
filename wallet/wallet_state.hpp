#pragma once
// The in-memory picture of the one loaded wallet, guarded by wallet_mutex. Nothing here touches a file.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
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

struct hd_cache_record {
  std::array<std::uint8_t, 64> seed{};
  bool seed_valid = false;
  std::array<std::uint8_t, 32> master_key{};
  std::array<std::uint8_t, 32> master_chain{};
  bool master_valid = false;
};

inline constexpr int account_count = 6;

// Every field is read and written with wallet_mutex held.
extern std::recursive_mutex wallet_mutex;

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

// Raised whenever the loaded wallet is wiped or replaced, so that work which released wallet_mutex can tell,
// after taking it back, whether the wallet it started with is still the one loaded.
extern std::atomic<std::uint64_t> wallet_generation;

// The wallet counts as loaded while main_priv and main_address are both set. Caller holds wallet_mutex.
bool wallet_loaded();

// Wipes the key cache (seed and master), clearing both flags.
void wipe_hd_cache();

// Returns every field except bound_wallet_id to its start value, wiping secrets, and raises wallet_generation.
// The binding Parts call this when a binding ends or is replaced. Caller holds wallet_mutex.
void reset_wallet_fields();

// Releases a wallet_mutex that the calling thread holds exactly once, and takes it back when destroyed (or by
// relock()). still_same_wallet() then tells whether the wallet loaded before the release is still loaded.
struct wallet_unlock_scope {
  explicit wallet_unlock_scope(std::unique_lock<std::recursive_mutex>& held);
  ~wallet_unlock_scope();
  wallet_unlock_scope(const wallet_unlock_scope&) = delete;
  wallet_unlock_scope& operator=(const wallet_unlock_scope&) = delete;
  void relock();
  bool still_same_wallet() const;

  std::unique_lock<std::recursive_mutex>& lock;
  std::uint64_t generation_before;
  bool released = false;
};

}  // namespace wallet
