#pragma once
// Whole-file reads and writes, and replacement of a file that another process may read at any moment.
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Reads the whole file into out (cleared first). False when it cannot be opened or read.
bool read_file(const std::string& path, std::string& out);

// Replaces path with data: a temporary file beside it is written, fsync'ed and renamed over the target, then the
// folder is fsync'ed. A reader sees the old file or the new one, never a mix; on any failure the old file stays
// whole and the temporary file is removed. mode applies to the new file (0600 for anything holding secrets).
bool replace_file(const std::string& path, std::string_view data, mode_t mode, std::string& error);

// Creates the folder and its missing parents (like mkdir -p); true when it exists afterwards.
bool make_folders(const std::string& path, mode_t mode = 0700);

bool file_exists(const std::string& path);
bool folder_exists(const std::string& path);
bool remove_file(const std::string& path);
// rename(2); both paths on one file system.
bool move_file(const std::string& from, const std::string& to);

// "a" + "/" + "b", without doubling a separator.
std::string join_path(const std::string& a, const std::string& b);
// Everything before the last '/', or "" when there is none.
std::string parent_folder(const std::string& path);

namespace test_hooks {
// When set, replace_file calls it after the temporary file is complete and before the rename; returning false
// makes the replacement fail there, as an interrupted one would. Tests only.
extern bool (*before_rename)(const std::string& target);
}  // namespace test_hooks

}  // namespace platform
