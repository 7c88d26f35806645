#pragma once
// Whole-file reads and writes, and replacement of a file that another process may read at any moment.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// The largest file read_file takes unless its caller names a bound that fits the file.
inline constexpr std::size_t default_read_limit = 16u << 20;

// Reads the whole file into out (cleared first). Only a regular file is read (symbolic links followed): a folder,
// a FIFO or a device in a file's place is refused without waiting on it, and so is a file of more than max_bytes
// (also one that grows past it while it is read). False when it cannot be opened or read, or is refused; the
// variant with error says why.
bool read_file(const std::string& path, std::string& out, std::size_t max_bytes = default_read_limit);
bool read_file(const std::string& path, std::string& out, std::size_t max_bytes, std::string& error);

// Replaces path with data: a temporary file beside it is written, fsync'ed and renamed over the target, then the
// folder is fsync'ed. A reader sees the old file or the new one, never a mix; on any failure the old file stays
// whole and the temporary file is removed. mode applies to the new file exactly, whatever the umask (0600 for
// anything holding secrets); the temporary file has it before it takes the target's name, and is 0600 until then.
// When the folder cannot be synced after the rename, the new file is in place but false is returned, since it may
// not survive a crash.
// The temporary file is "<path>.tmp-" and six characters. Before it is made, such files of any target in the folder
// that a replacement interrupted long ago (a kill, a crash) are removed: one is stale when it has not changed for
// stale_temp_age_seconds and no writer holds the lock each writer keeps on its own temporary file while it writes.
bool replace_file(const std::string& path, std::string_view data, mode_t mode, std::string& error);
// Same, and error_number holds the system's error number of the step that failed (0 after success).
bool replace_file(const std::string& path, std::string_view data, mode_t mode, std::string& error,
                  int& error_number);
// The clean-up replace_file does before it writes: removes the stale temporary files of replacements in the folder.
void remove_stale_temp_files(const std::string& folder);

// What tells a file's content apart without reading it: a file replaced (replace_file gives it a new inode) or
// written in place (new times, mostly a new size) has another stamp. For loops that would otherwise read and parse
// the same small file several times a second only to find it unchanged.
struct file_stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const file_stamp&) const = default;
};
// The stamp of the file at path (symbolic links followed); nullopt when there is none to take.
std::optional<file_stamp> stamp_of(const std::string& path);
// The stamp of what a stat or fstat reported.
file_stamp stamp_of(const struct stat& info);
// Whether a stamp taken just now can stand for the content from now on: its times lie more than
// settled_stamp_seconds in the past, so that a write after this moment, even within one tick of the file system's
// clock, changes them. A caller takes the stamp before it reads the file.
inline constexpr int settled_stamp_seconds = 2;
bool stamp_is_settled(const file_stamp& stamp);

// What a caller concluded from a file it read, kept with the file's stamp taken before that read: while the file
// keeps the stamp and the caller asks the same question (the path and whatever else the conclusion depends on),
// the conclusion stands without another read. Only a settled stamp is kept. Any thread.
struct file_conclusion {
  std::mutex mutex;
  bool known = false;
  std::string question;
  file_stamp stamp;
  std::string conclusion;
};
// The conclusion kept for this question while the file's stamp is unchanged; nullopt otherwise.
std::optional<std::string> recall(file_conclusion& kept, const std::string& question,
                                  const std::optional<file_stamp>& stamp);
// Keeps the conclusion when the stamp (taken before the read) is settled; otherwise forgets any kept one.
void remember(file_conclusion& kept, const std::string& question, const std::optional<file_stamp>& stamp,
              std::string conclusion);

// Creates the folder and its missing parents (like mkdir -p); true when it exists afterwards.
bool make_folders(const std::string& path, mode_t mode = 0700);

// A file is anything but a folder (symbolic links followed).
bool file_exists(const std::string& path);
bool folder_exists(const std::string& path);
// True when the file is gone afterwards: removed now, or not there in the first place.
bool remove_file(const std::string& path);
// rename(2); both paths on one file system.
bool move_file(const std::string& from, const std::string& to);

// Moves a file that could not be used out of the way without overwriting an earlier one: to path + suffix when
// that name is free, else to path + suffix + "." + n for the first free n from 2 to move_aside_max_copies. True
// when the file was moved; false (the file stays) when it cannot be or every name is taken.
inline constexpr int move_aside_max_copies = 1000;
bool move_aside(const std::string& path, const std::string& suffix);
// move_aside for a file that may go bad again and again: of the copies already aside (under any of move_aside's
// names, oldest first in name order) only the newest keep - 1 stay, moved down to the first names, so that at most
// `keep` copies are left, the newest of them this file under the last name.
bool move_aside_keeping(const std::string& path, const std::string& suffix, int keep);

// A temporary file of replace_file untouched for this long is taken for one an interrupted replacement left.
inline constexpr long stale_temp_age_seconds = 600;

// "a" + "/" + "b", without doubling a separator; either part alone when the other is empty.
std::string join_path(const std::string& a, const std::string& b);
// Everything before the last '/' (without trailing separators), "/" for an entry of the root, or "" when there
// is no '/'.
std::string parent_folder(const std::string& path);

namespace test_hooks {
// When set, replace_file calls it after the temporary file is complete and before the rename; returning false
// makes the replacement fail there, as an interrupted one would. Tests only.
extern bool (*before_rename)(const std::string& target);
}  // namespace test_hooks

}  // namespace platform
