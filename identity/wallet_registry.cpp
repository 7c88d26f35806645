#include "identity/wallet_registry.hpp"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "identity/data_folder.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "wallet/wallet_file.hpp"
#include "wallet/wallet_state.hpp"

namespace identity {
namespace {

using nlohmann::json;

constexpr mode_t registry_file_mode = 0600;
constexpr mode_t wallet_file_mode = 0600;
constexpr const char* migrated_wallet_name = "Wallet 1";

std::string registry_path() {
  return data_file_path(registry_file_name);
}

// Whether both paths hold the same wallet: one file under two names, or two files of the same bytes.
bool same_wallet_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  if (sa.st_size != sb.st_size) return false;
  std::string text_a;
  std::string text_b;
  const bool same = platform::read_file(a, text_a, wallet::wallet_file_max_bytes) &&
                    platform::read_file(b, text_b, wallet::wallet_file_max_bytes) && text_a == text_b;
  wallet::cleanse_string(text_a);
  wallet::cleanse_string(text_b);
  return same;
}

// The id of a wallet folder whose file is the legacy wallet (an interrupted migration's), or empty.
std::string unregistered_copy_of(const std::string& legacy) {
  const std::string folder = data_file_path(wallets_folder_name);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!path_name_is_safe(name)) continue;
    if (same_wallet_file(legacy, wallet_file_path_for(name))) {
      found = name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Gives the legacy wallet its second name at target without ever replacing a file there: a hard link, or where
// the file system has none, a complete copy written through a temporary file.
bool place_copy(const std::string& legacy, const std::string& target) {
  if (::link(legacy.c_str(), target.c_str()) == 0) return true;
  if (errno == EEXIST || platform::file_exists(target) || platform::folder_exists(target)) return false;
  std::string text;
  std::string error;
  const bool copied = platform::read_file(legacy, text, wallet::wallet_file_max_bytes) &&
                      platform::replace_file(target, text, wallet_file_mode, error);
  wallet::cleanse_string(text);
  return copied;
}

}  // namespace

registry_lock_state registry_lock;

void acquire_registry_lock() {
  registry_lock.wallet_registry_mutex.lock();
  if (registry_lock.registry_depth++ != 0) return;
  std::string lock_path = data_file_path(registry_lock_file_name);
  std::string error;
  if (!platform::lock_first_byte(lock_path, registry_lock.registry_lock_handle, error)) {
    // Without the file lock the mutex still keeps this process's threads apart.
    platform::unlock(registry_lock.registry_lock_handle);
  }
}

void release_registry_lock() {
  if (--registry_lock.registry_depth == 0) platform::unlock(registry_lock.registry_lock_handle);
  registry_lock.wallet_registry_mutex.unlock();
}

std::string new_wallet_id() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return "w" + std::to_string(ms);
}

json load_wallets_registry() {
  registry_file_state state;
  return load_wallets_registry(state);
}

json load_wallets_registry(registry_file_state& state) {
  json document = json::object();
  const std::string path = registry_path();
  std::string text;
  if (!platform::file_exists(path)) {
    state = registry_file_state::missing;
  } else if (!platform::read_file(path, text, registry_max_bytes)) {
    state = registry_file_state::damaged;
  } else if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    // An empty file holds nothing that could be lost: it counts as no registry yet.
    state = registry_file_state::missing;
  } else if (auto parsed = platform::parse_json(text)) {
    state = registry_file_state::parsed;
    if (parsed->is_object()) document = std::move(*parsed);
  } else {
    state = registry_file_state::damaged;
  }
  auto wallets = document.find("wallets");
  if (wallets == document.end() || !wallets->is_array()) document["wallets"] = json::array();
  return document;
}

bool save_wallets_registry(const json& document) {
  data_folder_path();
  std::string text = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  std::string error;
  return platform::replace_file(registry_path(), text, registry_file_mode, error);
}

void migrate_legacy_wallet() {
  registry_guard guard;
  const std::string legacy = legacy_wallet_file_path();
  if (!platform::file_exists(legacy)) return;
  registry_file_state state;
  json registry = load_wallets_registry(state);
  // A registry that cannot be read might list wallets; it is neither overwritten nor taken as empty.
  if (state == registry_file_state::damaged) return;
  if (!registry["wallets"].empty()) {
    // A start that ended after registering the wallet but before removing the old file left both: the old name
    // goes once it is certain that a registered wallet holds the same file.
    for (const auto& entry : registry["wallets"]) {
      const std::string path = wallet_file_path_for(platform::string_or(entry, "id"));
      if (!path.empty() && same_wallet_file(legacy, path)) {
        platform::remove_file(legacy);
        return;
      }
    }
    return;
  }

  // A start that ended before registering may already have put the wallet below wallets/: that id is taken up
  // again, so that no copy is left behind unregistered.
  std::string id = unregistered_copy_of(legacy);
  if (id.empty()) id = new_wallet_id();
  const std::string target = wallet_file_path_for(id);
  platform::make_folders(platform::parent_folder(target), 0700);
  if (!same_wallet_file(legacy, target) && !place_copy(legacy, target)) return;

  // The old file stays until the registry names the new one, so at every moment one of the two finds the wallet.
  registry["wallets"].push_back(json{{"id", id}, {"name", migrated_wallet_name}});
  registry["active"] = id;
  if (!save_wallets_registry(registry)) {
    // The save may have failed after the new registry took its place (the folder would not sync).
    bool registered = false;
    const json reloaded = load_wallets_registry();
    for (const auto& entry : reloaded["wallets"]) {
      if (platform::string_or(entry, "id") == id) registered = true;
    }
    if (!registered) {
      platform::remove_file(target);
      return;
    }
  }
  platform::remove_file(legacy);
}

std::string bound_wallet_file_path() {
  if (wallet::bound_wallet_id.empty()) return {};
  return wallet_file_path_for(wallet::bound_wallet_id);
}

void set_wallet_name_to_handle(const std::string& wallet_id) {
  if (wallet_id.empty() || wallet::paymail_alias.empty()) return;
  // The phone asks several times a second; a registry unchanged since it last had the name is not read again.
  static platform::file_conclusion name_already_set;
  const std::string path = data_file_location(registry_file_name);  // registry_path(), no folder made
  const std::string question = path + '\n' + wallet_id + '\n' + wallet::paymail_alias;
  const std::optional<platform::file_stamp> stamp = platform::stamp_of(path);  // before the read
  // No registry has no entry to rename; a registry already naming the wallet so needs nothing either.
  if (!stamp || platform::recall(name_already_set, question, stamp)) return;
  registry_guard guard;
  registry_file_state state;
  json registry = load_wallets_registry(state);
  if (state == registry_file_state::damaged) return;
  bool changed = false;
  for (auto& entry : registry["wallets"]) {
    if (!entry.is_object()) continue;
    auto id = platform::get_string(entry, "id");
    if (!id || *id != wallet_id) continue;
    auto name = entry.find("name");
    if (name != entry.end() && *name == wallet::paymail_alias) continue;
    entry["name"] = wallet::paymail_alias;
    changed = true;
  }
  // Unchanged, the file is left as Keldra wrote it (the phone renames several times a second).
  if (changed) save_wallets_registry(registry);
  else remember(name_already_set, question, stamp, {});
}

}  // namespace identity
