#pragma once
// The wallet document that Keldra writes (wallets/<id>/wallet.json) and this program reads into the wallet state:
// its JSON forms, loading it, deriving the standing keys, and saving the members this program owns.
//
// Two forms, told apart by "mnemonic": a document whose "mnemonic" is a text is an HD wallet
//   {"version": 2, "mnemonic", "backup", "recv": [six counts], "show", "identity", "address",
//    "paymail"?, "ord_avatar"?, "ord_owned"?, "contacts"?}
// and any other object is a single-key wallet
//   {"priv", "pub", "address", "paymail"?, "ord_avatar"?, "ord_owned"?, "contacts"?}.
// Members of other types than these are ignored where a default makes sense ("recv", "show", "paymail",
// "ord_avatar", "ord_owned", "contacts") and fail the load elsewhere ("backup", "priv", "pub", "address", and the
// members of an ord item or a contact).
//
// The file is Keldra's as much as ours: a save re-reads it and changes only the members this program owns, so
// whatever Keldra keeps there besides survives. Callers of load_wallet, derive_wallet_keys and save_wallet hold
// wallet_mutex; wallet_connected takes it itself.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "wallet/wallet_state.hpp"

namespace wallet {

inline constexpr int wallet_document_version = 2;
// Contact notes are kept to this many bytes, cut before a character rather than inside one.
inline constexpr std::size_t contact_note_max_bytes = 80;
// Deeper documents are refused: nothing either program writes comes near it, and every later pass over the
// document (the save's serialiser among them) can then never run out of stack.
inline constexpr std::size_t wallet_document_max_depth = 64;

// A wallet is loaded when this answers true: at once when it already was; otherwise the bound wallet's file is
// read (a sealed record is opened; a password-locked one never loads), the state is reset (raising
// wallet_generation) and filled from the document, the standing keys are derived and the spent registry merged. A
// plain file is sealed right after a successful load, keeping its exact bytes. A failure leaves the state
// unloaded, so the next call tries again. Caller holds wallet_mutex.
bool load_wallet();

// Main key at m/44'/236'/1'/0/show_index, identity key at m/44'/236'/100'/0/0, and the ord address at
// m/44'/236'/5'/0/recv_counts[5], which goes to the paymail registry. For a single-key wallet only tells whether
// it has a main address. Caller holds wallet_mutex.
bool derive_wallet_keys();

// Writes the wallet state into the bound wallet's file as a sealed record. The file is re-read first and only this
// program's members change: what it merely carries for Keldra (the backup flag, the ord items and the avatar) is
// written back as the file holds it now, and the receive counts are never lowered. False when unbound or no wallet
// is loaded, when the file exists but cannot be read as a wallet document (not JSON, sealed for someone else, locked
// with a password), when it now holds another wallet than the loaded one, or when the write fails; the file is then
// left as it was. Caller holds wallet_mutex.
bool save_wallet();

// This program instance is bound to a wallet, that wallet loads, and it is an HD wallet. Takes wallet_mutex.
bool wallet_connected();

// The contacts of a document ("contacts"; ignored when not an array). False when an element has a "dest" or "note"
// that is not a text; contacts is then left as far as it got.
bool load_contacts(const nlohmann::json& document);
// Adds "contacts" to the document when the list is not empty (and removes it when the list is).
void save_contacts(nlohmann::json& document);

// The ord items of a document ("ord_owned"; ignored when not an array). False when an item holds a member of the
// wrong type; ord_items is then left as far as it got.
bool load_ord_items(const nlohmann::json& document);
nlohmann::json ord_item_to_json(const ord_item& item);
// False for a member of the wrong type. An item with an empty origin comes out with an empty origin (and is
// dropped by load_ord_items).
bool ord_item_from_json(const nlohmann::json& object, ord_item& item);

// Without leading and trailing spaces, tabs, CR and LF; other white space stays.
std::string trim_whitespace(std::string text);
// A contact destination: trimmed, leading "@" and "$" removed, trimmed again; a text of more than 25 bytes that
// begins with "1" is an address and stays as it is; anything else is lower-cased and, when everything after its
// first "@" is the paymail domain, cut at that "@" (a handle of another domain keeps its domain).
std::string normalize_contact_dest(std::string text);
// A contact note: trimmed and cut to contact_note_max_bytes, never inside a UTF-8 character.
std::string normalize_contact_note(std::string text);

// What load_wallet and save_wallet share.
//
// Fills the wallet state from a document of either form, after load_wallet has reset it: the HD form's keys are
// derived, the single key's missing public key and address are computed. False when the document does not make a
// usable wallet; the state is then partly filled and the caller empties the main key.
bool read_wallet_fields(const nlohmann::json& document);
// Sets the members this program owns, for the loaded wallet's form, on a document that may hold others; members
// written only when not empty are removed when empty.
void write_wallet_fields(nlohmann::json& document);
// The wallet document in a file's text, opened when the text is a sealed record; plain tells whether it was
// neither sealed nor locked. False for anything that is not a wallet document this program may load: not JSON, not
// an object, nested deeper than wallet_document_max_depth (told from the text before anything is parsed), a record
// that does not open, a wallet locked with a password (also inside a sealed record), and a "lock" that is not a
// text, which is no form this program knows.
bool open_wallet_text(std::string_view text, nlohmann::json& document, bool& plain);
// True when the first JSON value in the text nests arrays and objects no deeper than the limit.
bool json_text_depth_within(std::string_view text, std::size_t limit);
// The value serialised with an indent of 2 into memory that is wiped when released (the text holds keys). Text
// that is not valid UTF-8 comes out with U+FFFD in its place rather than stopping the serialiser.
platform::secret_string dump_secret(const nlohmann::json& value);
// Overwrites the document's key members ("mnemonic", "priv") before the document is dropped.
void cleanse_document(nlohmann::json& document);

}  // namespace wallet
