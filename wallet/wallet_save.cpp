// Writing the wallet state back into the wallet file that Keldra shares with this program.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_file.hpp"

namespace wallet {
namespace {

using nlohmann::json;

// Whether the document on disk still holds the loaded wallet's key (or none at all). Keldra could have put another
// wallet under this id meanwhile, of either form; writing ours into it would displace that wallet.
bool holds_loaded_key(const json& document) {
  const json* phrase = platform::member(document, "mnemonic");
  const json* priv = platform::member(document, "priv");
  const bool file_is_hd = phrase != nullptr && phrase->is_string();
  const json* key = file_is_hd ? phrase : priv;
  if (key == nullptr || !key->is_string()) return true;
  if (file_is_hd != wallet_is_hd) return false;
  return key->get_ref<const std::string&>() == (wallet_is_hd ? mnemonic.view() : main_priv.view());
}

// Members this program only carries for Keldra and never changes itself. Keldra may have changed them since the
// load, so what the file holds now is what the save writes back.
constexpr const char* carried_members[] = {"backup", "recv", "ord_avatar", "ord_owned"};

json carried_from(const json& document) {
  json carried = json::object();
  for (const char* key : carried_members) {
    if (const json* value = platform::member(document, key)) carried[key] = *value;
  }
  return carried;
}

// A receive count as the file holds it, when it is one this program could have written.
std::optional<std::uint32_t> count_in_file(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const std::uint64_t n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  const std::int64_t n = value.get<std::int64_t>();
  if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Puts the carried members back over what write_wallet_fields wrote from the loaded state. The receive counts only
// grow: each is the higher of the file's and the state's. The ord items are written in the form a load reads them
// in, unless one does not read, when the list stays exactly as Keldra wrote it.
void restore_carried(json& document, const json& carried) {
  if (wallet_is_hd) {
    if (const json* backup = platform::member(carried, "backup"); backup != nullptr && backup->is_boolean()) {
      document["backup"] = *backup;
    }
    if (const json* recv = platform::member(carried, "recv"); recv != nullptr && recv->is_array()) {
      json& counts = document["recv"];
      for (std::size_t k = 0; k < counts.size() && k < recv->size(); ++k) {
        const auto theirs = count_in_file((*recv)[k]);
        if (theirs && *theirs > counts[k].get<std::uint32_t>()) counts[k] = *theirs;
      }
    }
  }
  if (const json* avatar = platform::member(carried, "ord_avatar")) {
    document["ord_avatar"] = *avatar;
  } else {
    document.erase("ord_avatar");
  }
  const json* items = platform::member(carried, "ord_owned");
  if (items == nullptr) {
    document.erase("ord_owned");
    return;
  }
  if (!items->is_array()) {
    document["ord_owned"] = *items;
    return;
  }
  json list = json::array();
  for (const json& element : *items) {
    if (!element.is_object()) continue;
    ord_item item;
    if (!ord_item_from_json(element, item)) {
      document["ord_owned"] = *items;
      return;
    }
    if (!item.origin.empty()) list.push_back(ord_item_to_json(item));
  }
  if (list.empty()) document.erase("ord_owned");
  else document["ord_owned"] = std::move(list);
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
  std::optional<json> carried;
  if (platform::file_exists(path)) {
    std::string text;
    bool plain = false;
    const bool readable = read_file_text(path, text) && open_wallet_text(text, document, plain);
    cleanse_string(text);
    if (!readable || !holds_loaded_key(document)) return false;
    carried = carried_from(document);
  }

  write_wallet_fields(document);
  if (carried) restore_carried(document, *carried);
  platform::secret_string text = dump_secret(document);
  return write_rest_record(path, text.view());
}

}  // namespace wallet
