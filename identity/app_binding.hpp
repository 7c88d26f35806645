#pragma once
// Which of Keldra's wallets this program instance is bound to. The binding survives restarts in the instance's
// bind file, binds/<instance key>.json: {"app": app name, "instance": instance name, "wallet_id": id}.
//
// The instance name is the UTF-8 path of the folder that holds the executable ("." when empty), so two
// installations in different folders keep separate bindings. Its instance key, the bind file's name, is made byte
// by byte: an ASCII letter or digit is kept and lower-cased, every other byte ("/", ".", spaces, each byte of a
// multi-byte character) becomes "_"; of a longer result only the last 96 characters are kept, and an empty one
// becomes "default". So "/opt/Quorvane" gives "_opt_quorvane", and "C:\Program Files\Quorvane" gives
// "c__program_files_quorvane". The key is made only of a-z, 0-9 and "_", so it always stays inside binds/. Two
// folders that map to one key share a bind file.
#include <atomic>
#include <string>

namespace identity {

// Set once by start_app_mode, before any other thread runs; read-only afterwards.
extern std::string app_name;       // "App" until start_app_mode names it
extern std::string instance_name;  // "." until start_app_mode names it
extern std::atomic<bool> app_mode; // this process runs as an app of the wallet (start_app_mode was called)

inline constexpr std::size_t instance_key_max_length = 96;
inline constexpr const char* default_app_name = "App";

std::string instance_file_key(const std::string& instance);

// Full path of this instance's bind file; the binds folder is created.
std::string bind_file_path();

// At start, before any other thread exists: names the app and instance, migrates the legacy wallet, and restores
// the binding from the bind file; without one, binds silently to the only wallet when the registry lists exactly
// one (and writes the bind file). With two wallets or none the instance stays unbound. Holds registry_lock for the
// whole call (and wallet_mutex around it, keeping the lock order).
void start_app_mode(const std::string& app, const std::string& instance);

// The bind file's "wallet_id", read afresh; empty when the file is missing, does not parse, or holds no usable id.
std::string read_bound_wallet_id();

// Binds the instance to the wallet (Keldra approved a connect): sets bound_wallet_id and writes the bind file.
// An empty id, or one that cannot name a folder, changes nothing. Takes wallet_mutex.
void bind_wallet(const std::string& wallet_id);

}  // namespace identity
