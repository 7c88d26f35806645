#include "identity/app_binding.hpp"

#include <mutex>

#include "identity/data_folder.hpp"
#include "identity/wallet_registry.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "wallet/wallet_state.hpp"

namespace identity {
namespace {

using nlohmann::json;

constexpr mode_t bind_file_mode = 0600;

// The wallet id a bind file names, or empty: a file that is missing, does not parse, is not an object, or holds a
// "wallet_id" that is not a text or cannot name a folder counts as no binding.
std::string wallet_id_of_bind_file(const std::string& path) {
  std::string text;
  if (!platform::read_file(path, text)) return {};
  auto parsed = platform::parse_json(text);
  if (!parsed) return {};
  auto id = platform::get_string(*parsed, "wallet_id");
  if (!id || !path_name_is_safe(*id)) return {};
  return *id;
}

// Where bind_file_path() points, without making the folders: for reads.
std::string bind_file_location() {
  return data_file_location(std::string(binds_folder_name) + "/" + instance_file_key(instance_name) + ".json");
}

// Writes the bind file for the id; a failure leaves the binding in memory for this run only.
void write_bind_file(const std::string& wallet_id) {
  json bind = {{"app", app_name}, {"instance", instance_name}, {"wallet_id", wallet_id}};
  std::string error;
  platform::replace_file(bind_file_path(), bind.dump(2, ' ', false, json::error_handler_t::replace),
                         bind_file_mode, error);
}

}  // namespace

std::string app_name = default_app_name;
std::string instance_name = ".";
std::atomic<bool> app_mode{false};

std::string instance_file_key(const std::string& instance) {
  std::string key;
  key.reserve(instance.size());
  for (unsigned char c : instance) {
    if (c >= 'A' && c <= 'Z') key.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key.push_back(static_cast<char>(c));
    else key.push_back('_');
  }
  if (key.size() > instance_key_max_length) key.erase(0, key.size() - instance_key_max_length);
  if (key.empty()) key = "default";
  return key;
}

std::string bind_file_path() {
  platform::make_folders(data_file_path(binds_folder_name), 0700);
  return bind_file_location();
}

void start_app_mode(const std::string& app, const std::string& instance) {
  std::lock_guard wallet_lock(wallet::wallet_mutex);
  registry_guard guard;
  app_mode = true;
  app_name = app.empty() ? default_app_name : app;
  instance_name = instance.empty() ? "." : instance;
  migrate_legacy_wallet();

  wallet::bound_wallet_id = wallet_id_of_bind_file(bind_file_path());
  if (!wallet::bound_wallet_id.empty()) return;

  json registry = load_wallets_registry();
  const json& wallets = registry["wallets"];
  if (wallets.size() != 1) return;
  auto id = platform::get_string(wallets[0], "id");
  if (!id || !path_name_is_safe(*id)) return;
  wallet::bound_wallet_id = *id;
  write_bind_file(*id);
}

std::string read_bound_wallet_id() {
  // Read on every pass of the phone's loop: while the file keeps its stamp, the id read from it stands.
  static platform::file_conclusion bound_id;
  const std::string path = bind_file_location();
  const std::optional<platform::file_stamp> stamp = platform::stamp_of(path);  // before the read
  if (!stamp) return {};  // no file to read: bound to nothing
  if (std::optional<std::string> id = platform::recall(bound_id, path, stamp)) return *id;
  std::string id = wallet_id_of_bind_file(path);
  // A read that failed is tried again next time, whatever the stamp.
  if (!id.empty()) platform::remember(bound_id, path, stamp, id);
  return id;
}

void bind_wallet(const std::string& wallet_id) {
  if (!path_name_is_safe(wallet_id)) return;
  std::lock_guard wallet_lock(wallet::wallet_mutex);
  wallet::bound_wallet_id = wallet_id;
  write_bind_file(wallet_id);
}

}  // namespace identity
