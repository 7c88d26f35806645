#pragma once
// Keldra's side of the shared data folder, for the Keldra stand-in and for tests: writes wallets the way Keldra
// does (plain JSON, sealed for the user, locked with a password), keeps the wallet registry under its lock, and
// reads what the phone wrote (bind files, registry, paymail registry, sealed wallet files).
//
// Paths and formats are built here on their own, from the shared layout, rather than through the phone's helpers,
// so that a test compares the phone against an independent reading of the format. Point LOCALAPPDATA (and
// XDG_CONFIG_HOME, for the user's sealing key) at a temporary folder first (support/temp_home.hpp).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace keldra_side {

enum class wallet_form {
  plain,            // the document's JSON text as it is
  sealed,           // a "VL-REST1" record of the document
  password_locked,  // a "VL-LOCK1" file: locked in Keldra with a password, opaque to the phone
};

// LOCALAPPDATA's data folder ("<local app data>/Veltrio"), created.
std::string data_folder();
std::string registry_path();
std::string registry_lock_path();
std::string wallet_folder(const std::string& wallet_id);
std::string wallet_path(const std::string& wallet_id);
std::string seal_marker_path(const std::string& wallet_id);
std::string legacy_wallet_path();
std::string bind_folder();
std::string paymail_registry_path();

// "w" + milliseconds since 1970, made strictly increasing within the process so that wallets created in one
// millisecond still get distinct ids.
std::string new_wallet_id();

// The JSON text of an HD wallet document with a valid 12-word mnemonic, and an extra member of Keldra's own.
std::string sample_hd_wallet_document();

// The "VL-REST1" record of the plaintext as Keldra writes it ({"ct": lower-case hex, "lock": "VL-REST1"},
// indent 2); empty when sealing failed.
std::string sealed_record_text(const std::string& plaintext);
// The plaintext of a "VL-REST1" record text; false when it is not one or does not open for this user.
bool open_sealed_record_text(const std::string& record_text, std::string& plaintext);

// Writes the wallet file of the id in the given form (folder created); false when the file could not be written.
bool write_wallet(const std::string& wallet_id, const std::string& document_text, wallet_form form);
// The ".seal" marker beside the wallet file: Keldra's other sign of a wallet locked with a password.
bool write_seal_marker(const std::string& wallet_id);
// The plaintext of the wallet file, whatever form it rests in (a sealed record is opened); nullopt when it cannot
// be read or opened, or it is password-locked.
std::optional<std::string> read_wallet_plaintext(const std::string& wallet_id);

// Creates a wallet: writes its file in the form and registers it under the name. Returns its id.
std::string create_wallet(const std::string& name, wallet_form form = wallet_form::sealed,
                          const std::string& document_text = sample_hd_wallet_document());

// Appends {"id", "name"} to the registry under the registry lock, keeping every other member, and makes it
// "active". The file is written the way Keldra writes it: indent 2, CR LF line ends, replaced by rename.
bool register_wallet(const std::string& wallet_id, const std::string& name);
// Replaces the registry's text as it stands (under the registry lock).
bool write_registry_text(const std::string& text);
// The registry as it is on disk; nullopt when missing or not JSON.
std::optional<nlohmann::json> read_registry();
// The ids of the registry's entries, in order (entries without a text id are left out).
std::vector<std::string> registered_ids();

// The phone's bind file of an instance key; nullopt when missing or not JSON.
std::optional<nlohmann::json> read_bind_file(const std::string& instance_key);
// Names of the files below binds/, sorted.
std::vector<std::string> bind_file_names();

// The paymail registry as it is on disk; nullopt when missing or not JSON.
std::optional<nlohmann::json> read_paymail_registry();

// Names of the entries of a folder (files and folders), sorted; empty when it does not exist.
std::vector<std::string> folder_entries(const std::string& folder);

}  // namespace keldra_side
