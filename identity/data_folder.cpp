/*
 * Builds the paths below the shared data folder. The path functions create that folder on each
 * call, while the location functions only join names.
 */
#include "identity/data_folder.hpp"

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace identity {

std::string data_folder_path() {
  std::string folder = data_folder_location();
  platform::make_folders(folder, 0700);
  return folder;
}

std::string data_file_path(const std::string& relative) {
  return data_folder_path() + "/" + relative;
}

std::string data_folder_location() { return platform::join_path(platform::local_app_data(), data_folder_name); }

std::string data_file_location(const std::string& relative) { return data_folder_location() + "/" + relative; }

bool path_name_is_safe(std::string_view name) {
  if (name.empty()) return false;
  // "." and "/" are refused, so "../x" fails at its first character and no accepted name can step
  // out of its folder.
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string wallet_file_path_for(const std::string& wallet_id) {
  if (!path_name_is_safe(wallet_id)) return {};
  // Creates the data folder only; wallets/ and the folder of the id are not made here.
  return data_file_path(std::string(wallets_folder_name) + "/" + wallet_id + "/" + wallet_file_name);
}

std::string legacy_wallet_file_path() {
  return data_file_path(legacy_wallet_file_name);
}

}  // namespace identity
