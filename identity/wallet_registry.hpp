#pragma once
// The wallet registry wallets.json that Keldra keeps, and the guard that serialises every read-modify-write of it
// among this process's threads and against other processes (Keldra, other instances).
//
// The registry is never cached: every operation reloads it under the guard and saves the whole document before
// leaving the guard. Members this program does not know are carried through unchanged.
#include <cstddef>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/file_lock.hpp"

namespace identity {

// The guard joins a process-wide recursive mutex with an exclusive lock on byte 0 of wallets.lock. The file lock
// is taken by the outermost entry on a thread and released when that entry leaves; the wait for it is unbounded.
// When the lock file cannot be opened or locked the guard still serialises this process's threads.
// Lock order: wallet_mutex before registry_lock; within it, the mutex before the file lock.
struct registry_lock_state {
  std::recursive_mutex wallet_registry_mutex;
  int registry_depth = 0;                       // nesting depth of the owning thread
  platform::byte_lock registry_lock_handle;     // the open, locked lock file while registry_depth >= 1
};
extern registry_lock_state registry_lock;

void acquire_registry_lock();
void release_registry_lock();

struct registry_guard {
  registry_guard() { acquire_registry_lock(); }
  ~registry_guard() { release_registry_lock(); }
  registry_guard(const registry_guard&) = delete;
  registry_guard& operator=(const registry_guard&) = delete;
};

// One entry per wallet: a registry file beyond this is refused as damaged (and never overwritten).
inline constexpr std::size_t registry_max_bytes = 1u << 20;

// "w" followed by the milliseconds since 1970-01-01 00:00 UTC; two calls within one millisecond give the same id.
std::string new_wallet_id();

enum class registry_file_state {
  missing,  // no registry file yet
  parsed,   // a JSON value was read (possibly repaired into shape)
  damaged,  // the file exists but could not be read or is not JSON: it is never overwritten
};

// The registry as an object whose "wallets" is an array: a missing or damaged file, or a value that is not an
// object, gives {"wallets": []}; a "wallets" that is not an array becomes an empty array (the next save writes the
// repaired document). Caller holds registry_lock.
nlohmann::json load_wallets_registry();
nlohmann::json load_wallets_registry(registry_file_state& state);

// Replaces wallets.json with the document (indent 2, one line feed after it) through a temporary file renamed over
// it; false when that failed, the old registry then stays whole. Caller holds registry_lock.
bool save_wallets_registry(const nlohmann::json& document);

// At every start: moves the single wallet file of older versions below wallets/ under a new id and registers it,
// but only into a registry that lists no wallet, and only once the file is in its new place. The move is made
// safe against an end of the process at any moment: the file first gains its new name beside the old one (a hard
// link, or a copy), the registry is saved, and only then the old name goes. A start that finds the work half done
// finishes it: a copy below wallets/ that no entry names is registered under its id, and an old file whose wallet
// is already registered is removed. A registry that cannot be saved leaves the old file, so the next start tries
// again.
void migrate_legacy_wallet();

// The bound wallet's file path; empty when unbound or when the bound id cannot name a folder. Caller holds
// wallet_mutex.
std::string bound_wallet_file_path();

// Names every registry entry of the wallet id after the wallet's published handle (wallet::paymail_alias). Nothing
// happens when the id or the handle is empty, and a damaged registry is left alone. Caller holds wallet_mutex.
void set_wallet_name_to_handle(const std::string& wallet_id);

}  // namespace identity
