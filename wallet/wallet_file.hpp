#pragma once
// The wallet file at rest, shared with Keldra without a file lock: each write replaces the whole file, each read
// takes the whole file at once.
//
// A wallet file rests in one of three forms, told apart by its "lock" member:
//   - plain JSON (no "lock", or another value): read as it is; the load seals it right after;
//   - "VL-REST1": {"ct": lower-case hex of a blob sealed for this user (platform/protect.hpp), "lock": "VL-REST1"};
//   - "VL-LOCK1": locked with a password in Keldra; never opened here, only reported as locked.
// An empty file named like the wallet file with ".seal" appended also marks the wallet as locked.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/secret.hpp"

namespace wallet {

inline constexpr const char* rest_lock_sealed = "VL-REST1";
inline constexpr const char* rest_lock_password = "VL-LOCK1";
inline constexpr const char* seal_marker_suffix = ".seal";
// The description the record's blob is sealed under (the associated data of platform::protect_data).
inline constexpr const char* rest_record_description = "VL-REST1";

// The bound wallet's file, or the legacy single wallet file of older versions when no wallet is bound; empty when
// the bound id cannot name a folder. Caller holds wallet_mutex.
std::string wallet_file_path();

// A wallet document holds a mnemonic, a few counts, contacts and collectibles: far below this. A larger file is
// refused rather than read into memory, and a sealed record is never written beyond it (its hexadecimal doubles the
// document's size), so a document of more than about half of it stays as it rests.
inline constexpr std::size_t wallet_file_max_bytes = 16u << 20;

// Whole-file read of a regular file of at most wallet_file_max_bytes: false when it cannot be opened or read, or
// is refused.
bool read_file_text(const std::string& path, std::string& out);
// Creates or truncates the file in place and writes every byte. Not for files another process reads.
bool write_file_text(const std::string& path, std::string_view text);
// Replaces the file through a temporary file renamed over it (mode 0600): a reader sees the old file or the new
// one, and a failed replacement leaves the old file whole and no temporary file behind.
bool write_file_atomic(const std::string& path, std::string_view text);

// Seals the plaintext for this user and replaces the file at path with the record. False for an empty plaintext
// or one whose record would pass wallet_file_max_bytes (the file is not touched), or when sealing or writing fails.
bool write_rest_record(const std::string& path, std::string_view plaintext);
// The plaintext of a "VL-REST1" record; false unless the document is such a record that opens to a non-empty text.
bool rest_record_unprotect(const nlohmann::json& document, platform::secret_string& plaintext);
// Replaces a "VL-REST1" record by the JSON document it holds. Anything else stays as it is and answers true, except
// a "lock" member that is not a text, which answers false. False when the record does not open, its plaintext does
// not parse, or the result is not an object.
bool open_rest_record(nlohmann::json& document);
// The wallet document at path, whatever form it rests in; false for a missing or unparsable file, one that is not
// an object, a record that does not open, and a password-locked wallet (also one inside a sealed record).
bool read_wallet_document(const std::string& path, nlohmann::json& document);
// Whether the wallet at wallet_file_path is locked with a password in Keldra: a ".seal" marker beside it, or a file
// whose "lock" is "VL-LOCK1". Caller holds wallet_mutex.
bool wallet_is_password_locked();

// Overwrites the text's bytes and empties it.
void cleanse_string(std::string& text);

}  // namespace wallet
