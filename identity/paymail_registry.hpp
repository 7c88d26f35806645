#pragma once
// The local paymail name registry, veltrio_paymail.json in the data folder: which handle names of the service's
// paymail domain belong to which identity key, the name this installation claimed last ("self"), the avatar of each
// identity key ("avatars"), and the host role the service host reports ("host_role"), which sets how many names one
// identity may claim.
//
// {"avatars": {pubkey: avatar}, "host_role": role, "names": {name: {"address", "avatar", "ord", "ordAddress",
//  "pubkey"}}, "self": name}; every member optional, every entry member a text. A member of another type counts as
// absent.
//
// The file, not the memory copy, is authoritative: every operation takes paymail_registry_mutex, reloads the file,
// works on the copy and saves it when it says so. Saves replace the file through a temporary file renamed over it.
// A file that exists but is not JSON (or is refused as too large or too deep) is worked on as an empty registry and
// is never overwritten: the first save moves it aside to veltrio_paymail.json.bad first, or .bad.2, .bad.3, ...
// when earlier damaged copies are kept there (and fails when it cannot).
// Several instances of the program share the file, so each operation's read-modify-write also holds an exclusive
// lock on byte 0 of veltrio_paymail.lock beside it, as the wallet registry's changes do.
// Lock order: wallet_mutex before paymail_registry_mutex; within the guard, the mutex before the file lock.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/file_lock.hpp"

namespace identity {

extern nlohmann::json paymail_registry;
extern std::mutex paymail_registry_mutex;

// Held by every operation below that reads the file: paymail_registry_mutex, then the cross-process file lock (its
// wait is unbounded; when the lock file cannot be opened or locked, only the mutex guards).
struct paymail_registry_guard {
  paymail_registry_guard();
  paymail_registry_guard(const paymail_registry_guard&) = delete;
  paymail_registry_guard& operator=(const paymail_registry_guard&) = delete;
  std::lock_guard<std::mutex> lock;
  platform::byte_lock file_lock;  // released before the mutex (members leave in reverse order)
};

// Names, keys and avatars of a few identities; a larger file is refused as damaged.
inline constexpr std::size_t paymail_registry_max_bytes = 4u << 20;

inline constexpr const char* paymail_registry_legacy_path = "userinfo/veltrio_paymail.json";
inline constexpr const char* paymail_registry_damaged_suffix = ".bad";

inline constexpr const char* paymail_error_need_name = "need a paymail name (letters, numbers, _ - .)";
inline constexpr const char* paymail_error_no_claim_key = "no Keldra identity pubkey";
inline constexpr const char* paymail_error_taken_suffix = " is already taken";
inline constexpr const char* paymail_error_write = "could not write paymail registry";
inline constexpr const char* paymail_error_no_avatar_key = "no identity pubkey";

// Leading "@", "$" and spaces and trailing spaces, CR and LF removed, cut at the first "@", ASCII lower-cased,
// then only a-z, 0-9, ".", "_" and "-" kept.
std::string normalize_paymail_name(const std::string& text);

// Names allowed per identity for a host role: -1 (no limit) for "architect", 20 for "dev", 10 otherwise.
std::int32_t role_free_name_quota(const std::string& role);

// Caller holds paymail_registry_mutex.
void load_paymail_registry();
// Caller holds paymail_registry_mutex. True when the file was replaced.
bool save_paymail_registry();

// This installation's name for the identity key: "self" when it belongs to the key, else the smallest of the key's
// names; empty when it has none.
std::string registry_name_for_pubkey(const std::string& pubkey);

// Claims the handle for the identity key; empty on success, else an error text.
std::string claim_registry_name(const std::string& handle, const std::string& pubkey, const std::string& address);

// Stores the host role ("dev", "agent", "operator", "architect"; anything else removes it).
void set_host_role(const std::string& role);

// The address registered under the name, or empty.
std::string registry_address(const std::string& name);

// 26 to 35 bytes, beginning with "1", without "_".
bool looks_like_address(const std::string& text);

// Records the wallet's ord receive address on every entry of its identity key (wallet::identity_pub). Caller holds
// wallet_mutex.
void set_registry_ord_address(const std::string& ord_address);

// Records the wallet's avatar (wallet::ord_avatar) for its identity key; empty on success, else an error text.
// Caller holds wallet_mutex.
std::string set_registry_avatar();

}  // namespace identity
