// The face file: the last balance shown for a wallet's main address, so that a freshly started phone shows it
// before any fetch has succeeded.
#include <nlohmann/json.hpp>

#include "identity/data_folder.hpp"
#include "identity/wallet_status.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/wallet_state.hpp"

namespace identity {
namespace {

constexpr mode_t face_file_mode = 0600;

}  // namespace

std::string face_balance_path() {
  return data_file_path(std::string(face_folder_name) + "/" + wallet::wallet_tag() + face_file_suffix);
}

void save_face_balance(std::int64_t sats) {
  if (sats < 0 || wallet::main_address.empty()) return;
  const std::string path = face_balance_path();
  platform::make_folders(platform::parent_folder(path));
  const std::string text = nlohmann::json{{"address", wallet::main_address}, {"sats", sats}}.dump();
  // The balance is saved on every refresh, a few seconds apart, and mostly unchanged: a file that already holds
  // it is not written again.
  std::string current;
  if (platform::read_file(path, current, text.size() + 1) && current == text) return;
  std::string error;
  platform::replace_file(path, text, face_file_mode, error);
}

std::int64_t load_face_balance() {
  if (wallet::main_address.empty()) return -1;
  std::string text;
  if (!platform::read_file(face_balance_path(), text)) return -1;
  auto face = platform::parse_json(text);
  if (!face || !face->is_object()) return -1;
  if (platform::string_or(*face, "address") != wallet::main_address) return -1;
  auto sats = platform::get_int64(*face, "sats");
  if (!sats || *sats < 0) return -1;
  return *sats;
}

}  // namespace identity
