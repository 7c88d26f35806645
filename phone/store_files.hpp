// The phone store's files: the folder "vphone" in the data folder, the settings file "phone.json", one
// "phone-<file id>.json" per handle, and the locked open/read/write/close every store operation goes through.
//
// A store file is never rewritten in place: a write replaces it through a temporary file and a rename, so a kill at
// any moment leaves the old or the new text, never a torn one. Because a rename replaces the file itself, the lock
// between processes is held on byte 0 of a lock file beside it ("phone.json.lock"), not on the store file.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file_lock.hpp"

namespace phone {

inline constexpr const char* store_folder_name = "vphone";
inline constexpr const char* settings_file_name = "phone.json";
// Store files carry every message's audio in Base64; a file past this size is neither read nor written, so that
// every file the store writes is one it reads back.
inline constexpr std::size_t store_file_read_limit = std::size_t{512} << 20;

// The settings file's path; creates the store folder (not its parents). Empty when the data folder is unknown.
std::string settings_file_path();
// The file id of a handle: its local part, lower-cased, keeping only ASCII letters, digits, '-' and '_'.
std::string handle_file_id(const std::string& handle);
// The per-handle file of a file id beside the settings file; empty when either is unknown.
std::string handle_file_path_of(const std::string& file_id);

struct locked_file {
  std::string path;
  platform::byte_lock lock;
  bool valid() const { return lock.held(); }
};

// Locks the file's lock file (waiting without limit, like every store lock) and creates the store file empty
// when it does not exist. False (file left invalid) for an empty path or when either cannot be opened.
bool open_locked_file(const std::string& path, locked_file& file);
// The whole file (up to store_file_read_limit); false (text empty) when the file is invalid or cannot be read.
bool read_locked_file(const locked_file& file, std::string& text);
// Replaces the whole file through a temporary file and a rename; false when the new text is not in place (also
// when it is longer than store_file_read_limit: the old file then stays).
bool write_locked_file(const locked_file& file, const std::string& text);
void close_locked_file(locked_file& file);

// Keeps a copy of a store file's text that could not be used under a name of its own ("<file>.bad", then
// "<file>.bad.2", ...), so that a rebuild or a save after it loses nothing. False when no copy could be written.
bool keep_damaged_copy(const std::string& path, const std::string& text);

}  // namespace phone
