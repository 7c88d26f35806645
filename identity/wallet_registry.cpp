#include "identity/wallet_registry.hpp"

#include <chrono>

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
  } else if (!platform::read_file(path, text)) {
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
  if (!registry["wallets"].empty()) return;

  const std::string id = new_wallet_id();
  const std::string target = wallet_file_path_for(id);
  platform::make_folders(platform::parent_folder(target), 0700);
  bool in_place = platform::move_file(legacy, target);
  if (!in_place) {
    std::string text;
    std::string error;
    if (platform::read_file(legacy, text) && platform::replace_file(target, text, wallet_file_mode, error)) {
      in_place = true;
      platform::remove_file(legacy);
    }
    wallet::cleanse_string(text);
  }
  // Registered only once the file is where the entry says; otherwise the next start tries again.
  if (!in_place) return;

  registry["wallets"].push_back(json{{"id", id}, {"name", migrated_wallet_name}});
  registry["active"] = id;
  if (save_wallets_registry(registry)) return;
  // The save may have failed after the new registry took its place (the folder would not sync); only a wallet
  // that is really unregistered goes back, since below wallets/ it would be found by neither program.
  const json reloaded = load_wallets_registry();
  for (const auto& entry : reloaded["wallets"]) {
    if (platform::string_or(entry, "id") == id) return;
  }
  if (!platform::file_exists(legacy)) platform::move_file(target, legacy);
}

std::string bound_wallet_file_path() {
  if (wallet::bound_wallet_id.empty()) return {};
  return wallet_file_path_for(wallet::bound_wallet_id);
}

void set_wallet_name_to_handle(const std::string& wallet_id) {
  if (wallet_id.empty() || wallet::paymail_alias.empty()) return;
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
}

}  // namespace identity
