/*
 * Sets up and inspects a wallet data folder on disk. The path helpers all build on data_folder,
 * which creates the folder on each call, and every write goes through replace, which makes the
 * parent folder first. create_wallet ties the parts together: a fresh id, then the wallet file in
 * one of three forms, then the registry entry. Reading goes the other way, with the "lock" member
 * of the stored JSON deciding whether the text is returned as it stands, unsealed or refused. Both
 * functions that write the registry hold the lock on wallets.lock while they do so; the readers
 * take no lock.
 */
#include "keldra_side.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include <openssl/rand.h>

#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "platform/paths.hpp"
#include "platform/protect.hpp"
#include "wallet/text.hpp"

namespace keldra_side {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Serves twice: as the "lock" member that marks a sealed record, and as the label given to
// protect_data and unprotect_data. Sealing and opening must pass the same value.
constexpr const char* sealed_lock = "VL-REST1";
constexpr const char* password_lock = "VL-LOCK1";

// Keldra writes its JSON files with CR LF line ends.
std::string with_crlf(const std::string& text) {
  // Expects bare LF input: "{\n}" becomes "{\r\n}", but a text that already has CR LF would end up
  // with CR CR LF. The extra eighth in the reserve is only a guess at the number of lines; a
  // longer result still grows normally.
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::optional<json> read_json_file(const std::string& path) {
  std::string text;
  if (!platform::read_file(path, text)) return std::nullopt;
  return platform::parse_json(text);
}

// The one path by which files are written here. The folder is open to its owner only (0700), as is
// the file (0600). The error text is dropped, so callers learn of a failure only through the bool.
bool replace(const std::string& path, const std::string& text) {
  platform::make_folders(platform::parent_folder(path), 0700);
  std::string error;
  return platform::replace_file(path, text, 0600, error);
}

}  // namespace

std::string data_folder() {
  std::string folder = platform::local_app_data() + "/Veltrio";
  platform::make_folders(folder, 0700);
  return folder;
}

std::string registry_path() { return data_folder() + "/wallets.json"; }
std::string registry_lock_path() { return data_folder() + "/wallets.lock"; }
std::string wallet_folder(const std::string& wallet_id) { return data_folder() + "/wallets/" + wallet_id; }
std::string wallet_path(const std::string& wallet_id) { return wallet_folder(wallet_id) + "/wallet.json"; }
std::string seal_marker_path(const std::string& wallet_id) { return wallet_path(wallet_id) + ".seal"; }
std::string legacy_wallet_path() { return data_folder() + "/veltrio_keldra.json"; }
std::string bind_folder() { return data_folder() + "/binds"; }
std::string paymail_registry_path() { return data_folder() + "/veltrio_paymail.json"; }

// The mutex guards the static `last`, so concurrent callers cannot get the same number. If the
// clock reads 1000 twice, the first call gives w1000 and the second max(1000, 1001), so w1001; a
// clock set back is handled the same way. Two processes do not share `last`.
std::string new_wallet_id() {
  static std::mutex mutex;
  static long long last = 0;
  std::lock_guard lock(mutex);
  long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  last = std::max(now, last + 1);
  return "w" + std::to_string(last);
}

std::string sample_hd_wallet_document() {
  // nlohmann::json turns a braced list into an object when every element is a pair starting with a
  // string, as here. The six zeros under "recv" do not fit that pattern and so stay an array.
  json document = {
      {"version", 2},
      {"mnemonic", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"},
      {"backup", false},
      {"recv", {0, 0, 0, 0, 0, 0}},
      {"show", 0},
      {"keldra_note", "kept by Keldra"},
  };
  return document.dump(2);
}

std::string sealed_record_text(const std::string& plaintext) {
  std::vector<std::uint8_t> blob;
  std::string error;
  // An empty result can only mean failure, since a dumped record always holds at least its braces.
  // write_wallet relies on this to tell the two apart.
  if (!platform::protect_data(plaintext, sealed_lock, blob, error)) return {};
  json record = {{"ct", wallet::to_hex(blob)}, {"lock", sealed_lock}};
  return record.dump(2);
}

bool open_sealed_record_text(const std::string& record_text, std::string& plaintext) {
  // Cleared first, so that a caller who gets false never sees text left over from an earlier call.
  plaintext.clear();
  auto record = platform::parse_json(record_text);
  // The tag is checked before any decoding, so plain wallets and password-locked files are turned
  // away here without an attempt to unseal them.
  if (!record || platform::string_or(*record, "lock") != sealed_lock) return false;
  auto blob = wallet::from_hex(platform::string_or(*record, "ct"));
  platform::secret_string opened;
  std::string error;
  if (blob.empty() || !platform::unprotect_data(blob, sealed_lock, opened, error)) return false;
  plaintext.assign(opened.data(), opened.size());
  return true;
}

bool write_wallet(const std::string& wallet_id, const std::string& document_text, wallet_form form) {
  std::string text;
  switch (form) {
    case wallet_form::plain:
      // Only the plain form gets CR LF line ends. The sealed form keeps the document's bytes
      // exactly, and its outer record is written with the LF ends that dump produces.
      text = with_crlf(document_text);
      break;
    case wallet_form::sealed:
      text = sealed_record_text(document_text);
      if (text.empty()) return false;
      break;
    // document_text is not used in this form, so the document cannot be read back from the file.
    // The 96 bytes become 192 hex digits in "ct".
    case wallet_form::password_locked: {
      // Keldra's own password encryption; the phone never opens it, so random bytes stand in for it.
      std::vector<std::uint8_t> opaque(96);
      RAND_bytes(opaque.data(), static_cast<int>(opaque.size()));
      json locked = {{"ct", wallet::to_hex(opaque)}, {"lock", password_lock}};
      text = locked.dump(2);
      break;
    }
  }
  return replace(wallet_path(wallet_id), text);
}

bool write_seal_marker(const std::string& wallet_id) {
  // The marker is a separate file beside wallet.json. read_wallet_plaintext does not look at it,
  // so a wallet with a marker still reads according to its own "lock" member.
  return replace(seal_marker_path(wallet_id), "");
}

std::optional<std::string> read_wallet_plaintext(const std::string& wallet_id) {
  std::string text;
  if (!platform::read_file(wallet_path(wallet_id), text)) return std::nullopt;
  auto parsed = platform::parse_json(text);
  // Text that does not parse as JSON is treated as having no lock and is returned unchanged below,
  // as is JSON with an unknown lock value. For a plain wallet the caller therefore gets the CR LF
  // ends that were written, not the original LF text.
  std::string lock = parsed ? platform::string_or(*parsed, "lock") : std::string();
  if (lock == password_lock) return std::nullopt;
  if (lock != sealed_lock) return text;
  std::string plaintext;
  if (!open_sealed_record_text(text, plaintext)) return std::nullopt;
  return plaintext;
}

std::string create_wallet(const std::string& name, wallet_form form, const std::string& document_text) {
  std::string id = new_wallet_id();
  // The file is written before the registry names it, so the registry never lists an id whose file
  // failed to write. If only the registration fails, the result is empty and the file stays on
  // disk.
  if (!write_wallet(id, document_text, form) || !register_wallet(id, name)) return {};
  return id;
}

bool register_wallet(const std::string& wallet_id, const std::string& name) {
  // Held until the function returns, so that the read, the change and the replacement form one
  // step; otherwise two writers could each read the old list and one entry would be lost.
  platform::byte_lock lock;
  std::string error;
  if (!platform::lock_first_byte(registry_lock_path(), lock, error)) return false;
  json registry = json::object();
  // A missing, unparsable or non-object registry starts over as an empty object. The is_object
  // check matters because indexing a JSON array with a string key throws.
  if (auto on_disk = read_json_file(registry_path()); on_disk && on_disk->is_object()) registry = *on_disk;
  // Indexing a missing member creates it as null, so this one test covers both an absent "wallets"
  // and one of the wrong type. Duplicate ids are not looked for.
  if (!registry["wallets"].is_array()) registry["wallets"] = json::array();
  registry["wallets"].push_back({{"id", wallet_id}, {"name", name}});
  registry["active"] = wallet_id;
  return replace(registry_path(), with_crlf(registry.dump(2) + "\n"));
}

bool write_registry_text(const std::string& text) {
  platform::byte_lock lock;
  std::string error;
  if (!platform::lock_first_byte(registry_lock_path(), lock, error)) return false;
  // The text is neither checked nor given CR LF ends, so a caller can also store a malformed
  // registry.
  return replace(registry_path(), text);
}

std::optional<json> read_registry() { return read_json_file(registry_path()); }

std::vector<std::string> registered_ids() {
  std::vector<std::string> ids;
  auto registry = read_registry();
  // Points into `registry`, which must therefore outlive the loop below.
  const json* wallets = registry ? platform::member(*registry, "wallets") : nullptr;
  if (wallets == nullptr || !wallets->is_array()) return ids;
  for (const auto& entry : *wallets) {
    if (auto id = platform::get_string(entry, "id")) ids.push_back(*id);
  }
  return ids;
}

std::optional<json> read_bind_file(const std::string& instance_key) {
  return read_json_file(bind_folder() + "/" + instance_key + ".json");
}

std::vector<std::string> bind_file_names() { return folder_entries(bind_folder()); }

std::optional<json> read_paymail_registry() { return read_json_file(paymail_registry_path()); }

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads keep a missing folder from throwing: the constructor sets ec and the
  // loop never starts. An error part way through ends the loop, and the names gathered so far are
  // returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified, so sorting gives callers a stable list to compare.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace keldra_side
