// Writing the wallet state back into the wallet file that Keldra shares with this program.
#include <string>

#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_file.hpp"

namespace wallet {
namespace {

using nlohmann::json;

// Whether the document on disk still holds the loaded wallet's key (or none at all). Keldra could have put another
// wallet under this id meanwhile; writing ours over it would lose that key.
bool holds_loaded_key(const json& document) {
  const char* key = wallet_is_hd ? "mnemonic" : "priv";
  const json* value = platform::member(document, key);
  if (value == nullptr || !value->is_string()) return true;
  const std::string& text = value->get_ref<const std::string&>();
  return text == (wallet_is_hd ? mnemonic.view() : main_priv.view());
}

struct document_wiper {
  json& document;
  ~document_wiper() { cleanse_document(document); }
};

}  // namespace

bool save_wallet() {
  // An unloaded state would write an empty wallet over the file's keys, contacts and items.
  if (bound_wallet_id.empty() || !wallet_loaded()) return false;
  const std::string path = wallet_file_path();
  if (path.empty()) return false;
  platform::make_folders(platform::parent_folder(path));

  // Start from the file as it is now, so that every member Keldra keeps there survives the save. A file that is
  // there but cannot be read as a wallet document (damaged, sealed for another user, locked with a password) is
  // left alone rather than replaced by a document that would drop what it holds.
  json document = json::object();
  document_wiper wiper{document};
  if (platform::file_exists(path)) {
    std::string text;
    bool plain = false;
    const bool readable = read_file_text(path, text) && open_wallet_text(text, document, plain);
    cleanse_string(text);
    if (!readable || !holds_loaded_key(document)) return false;
  }

  write_wallet_fields(document);
  platform::secret_string text = dump_secret(document);
  return write_rest_record(path, text.view());
}

}  // namespace wallet
