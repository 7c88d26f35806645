#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/secret.hpp"

namespace platform {

namespace test_hooks {
bool (*before_rename)(const std::string& target) = nullptr;
}

namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

// Closes a descriptor once, whatever path leaves the scope.
struct fd_guard {
  int fd = -1;
  explicit fd_guard(int f) : fd(f) {}
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  ~fd_guard() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports the result: a late write error of some file systems only shows here.
  int close_now() {
    int rc = ::close(fd);
    fd = -1;
    return rc;
  }
};

bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

int fsync_retrying(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Makes a completed rename durable. File systems that cannot sync a folder say EINVAL; there is nothing more to do.
bool sync_folder(const std::string& folder, std::string& error, int& error_number) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error_number = errno;
    error = "cannot open folder " + folder + " to sync it: " + errno_text(error_number);
    return false;
  }
  fd_guard guard(fd);
  if (fsync_retrying(fd) != 0 && errno != EINVAL) {
    error_number = errno;
    error = "cannot sync folder " + folder + ": " + errno_text(error_number);
    return false;
  }
  return true;
}

constexpr const char* temp_marker = ".tmp-";
constexpr std::size_t temp_random_chars = 6;  // what mkostemp puts in place of XXXXXX

bool is_temp_name(const char* name) {
  std::string_view n(name);
  const std::size_t marker = std::string_view(temp_marker).size();
  if (n.size() <= marker + temp_random_chars) return false;
  if (n.substr(n.size() - temp_random_chars - marker, marker) != temp_marker) return false;
  for (char c : n.substr(n.size() - temp_random_chars)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

struct flock whole_first_byte(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fl;
}

}  // namespace

// Removes the temporary files that interrupted replacements left in the folder. A writer holds a lock on its own
// temporary file while it writes and the file is young while it exists, so a live replacement is never touched;
// some may hold sealed copies of older wallet versions, which is why they must not pile up.
void remove_stale_temp_files(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temp_name(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime < stale_temp_age_seconds) continue;
    int fd = ::openat(dir_fd, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    fd_guard guard(fd);
    struct stat opened {};
    struct flock fl = whole_first_byte(F_WRLCK);
    if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) continue;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) continue;  // a writer still holds it
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

namespace {

// The reading of read_file; why it failed goes to error only when the caller wants to know (the text costs more
// than the failed open of a file that is not there, which some callers meet several times a second).
bool read_whole_file(const std::string& path, std::string& out, std::size_t max_bytes, std::string* error) {
  out.clear();
  auto fail = [&](auto text_of_failure) {
    if (error != nullptr) *error = text_of_failure();
    return false;
  };
  // Without O_NONBLOCK the open of a FIFO would wait for a writer that may never come; a regular file reads the same.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int code = errno;
    return fail([&] { return "cannot open " + path + ": " + errno_text(code); });
  }
  fd_guard guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    return fail([&] { return "cannot read " + path + ": " + errno_text(code); });
  }
  // A FIFO, a device (/dev/zero never ends) or a folder is no file of ours, whatever its name.
  if (!S_ISREG(st.st_mode)) return fail([&] { return path + " is not a regular file"; });
  auto too_large = [&] {
    out.clear();
    return fail([&] { return path + " is larger than " + std::to_string(max_bytes) + " bytes"; });
  };
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  // Read to the end rather than to the size seen at open: another process may still be growing the file.
  // The files read here include plain wallet documents, so the buffer is wiped like any other copy of a secret.
  // Only the part that a read filled holds file bytes, so only that part is wiped: most files are a few hundred
  // bytes, read several times a second.
  char chunk[65536];
  struct chunk_wiper {
    char* data;
    std::size_t size = 0;
    ~chunk_wiper() { wipe(data, size); }
  } wiper{chunk};
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      out.clear();
      return fail([&] { return "cannot read " + path + ": " + errno_text(code); });
    }
    if (n == 0) return true;
    wiper.size = std::max(wiper.size, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return too_large();
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool read_file(const std::string& path, std::string& out, std::size_t max_bytes) {
  return read_whole_file(path, out, max_bytes, nullptr);
}

bool read_file(const std::string& path, std::string& out, std::size_t max_bytes, std::string& error) {
  return read_whole_file(path, out, max_bytes, &error);
}

bool replace_file(const std::string& path, std::string_view data, mode_t mode, std::string& error) {
  int error_number = 0;
  return replace_file(path, data, mode, error, error_number);
}

bool replace_file(const std::string& path, std::string_view data, mode_t mode, std::string& error,
                  int& error_number) {
  error_number = 0;
  std::string folder = parent_folder(path);
  if (folder.empty()) folder = ".";
  // A unique name beside the target, so that the rename stays on one file system and two writers never share it.
  remove_stale_temp_files(folder);
  std::string temp_name = path + temp_marker + std::string(temp_random_chars, 'X');
  std::vector<char> name_buffer(temp_name.begin(), temp_name.end());
  name_buffer.push_back('\0');
  int fd = ::mkostemp(name_buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    error_number = errno;
    error = "cannot create a temporary file beside " + path + ": " + errno_text(error_number);
    return false;
  }
  temp_name = name_buffer.data();
  fd_guard guard(fd);
  // Held until the file is closed: tells remove_stale_temp_files of other writers that this one is alive.
  struct flock writer_lock = whole_first_byte(F_WRLCK);
  ::fcntl(fd, F_OFD_SETLK, &writer_lock);

  // Whatever goes wrong before the rename, the target is untouched and the temporary file must not linger.
  auto fail = [&](std::string message) {
    error = std::move(message);
    if (guard.fd >= 0) guard.close_now();
    ::unlink(temp_name.c_str());
    return false;
  };
  auto with_errno = [&](const char* what) {
    error_number = errno;
    return std::string(what) + " " + temp_name + ": " + errno_text(error_number);
  };

  if (!write_all(fd, data)) return fail(with_errno("cannot write"));
  if (::fchmod(fd, mode & 07777) != 0) return fail(with_errno("cannot set the mode of"));
  if (fsync_retrying(fd) != 0) return fail(with_errno("cannot sync"));
  if (guard.close_now() != 0) return fail(with_errno("cannot close"));
  if (test_hooks::before_rename != nullptr && !test_hooks::before_rename(path)) {
    error_number = EIO;
    return fail("replacement of " + path + " interrupted before the rename");
  }
  if (::rename(temp_name.c_str(), path.c_str()) != 0) {
    error_number = errno;
    return fail("cannot rename " + temp_name + " to " + path + ": " + errno_text(error_number));
  }
  return sync_folder(folder, error, error_number);
}

file_stamp stamp_of(const struct stat& info) {
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return file_stamp{info.st_dev, info.st_ino, info.st_size, ns(info.st_mtim), ns(info.st_ctim)};
}

std::optional<file_stamp> stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_of(st);
}

bool stamp_is_settled(const file_stamp& stamp) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::int64_t limit =
      (static_cast<std::int64_t>(now.tv_sec) - settled_stamp_seconds) * 1'000'000'000 + now.tv_nsec;
  return stamp.modified_ns < limit && stamp.changed_ns < limit;
}

std::optional<std::string> recall(file_conclusion& kept, const std::string& question,
                                  const std::optional<file_stamp>& stamp) {
  if (!stamp) return std::nullopt;
  std::lock_guard lock(kept.mutex);
  if (!kept.known || kept.question != question || kept.stamp != *stamp) return std::nullopt;
  return kept.conclusion;
}

void remember(file_conclusion& kept, const std::string& question, const std::optional<file_stamp>& stamp,
              std::string conclusion) {
  std::lock_guard lock(kept.mutex);
  kept.known = stamp && stamp_is_settled(*stamp);
  if (!kept.known) return;
  kept.question = question;
  kept.stamp = *stamp;
  kept.conclusion = std::move(conclusion);
}

bool make_folders(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  // Callers make sure of their folders before most file operations; one look settles the common case.
  if (folder_exists(path)) return true;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty() || part.back() == '/') continue;
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return folder_exists(path);
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool folder_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool move_file(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool move_aside(const std::string& path, const std::string& suffix) {
  for (int n = 1; n <= move_aside_max_copies; ++n) {
    std::string target = path + suffix;
    if (n > 1) target += "." + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: look first, accepting the small race with another writer.
    if (file_exists(target) || folder_exists(target)) continue;
    return ::rename(path.c_str(), target.c_str()) == 0;
  }
  return false;
}

bool move_aside_keeping(const std::string& path, const std::string& suffix, int keep) {
  if (!file_exists(path)) return false;
  auto slot_name = [&](int n) { return path + suffix + (n == 1 ? std::string() : "." + std::to_string(n)); };
  // move_aside fills the first free name, so the copies stand oldest first in the order of their names as long as
  // no gap opens among them: the oldest are removed and the rest moved down, and the new copy goes last.
  std::vector<std::string> copies;
  for (int n = 1; n <= move_aside_max_copies; ++n) {
    std::string name = slot_name(n);
    if (file_exists(name)) copies.push_back(std::move(name));
  }
  const std::size_t allowed = keep > 1 ? static_cast<std::size_t>(keep - 1) : 0;
  if (copies.size() > allowed) {
    const std::size_t dropped = copies.size() - allowed;
    for (std::size_t i = 0; i < dropped; ++i) remove_file(copies[i]);
    int slot = 1;
    for (std::size_t i = dropped; i < copies.size(); ++i, ++slot) {
      if (copies[i] != slot_name(slot)) move_file(copies[i], slot_name(slot));
    }
  }
  return move_aside(path, suffix);
}

std::string join_path(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  std::size_t end = a.size();
  while (end > 1 && a[end - 1] == '/') --end;
  std::size_t start = 0;
  while (start < b.size() && b[start] == '/') ++start;
  std::string head = a.substr(0, end);
  if (head == "/") return head + b.substr(start);
  return head + "/" + b.substr(start);
}

std::string parent_folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  std::size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return "/";
  return path.substr(0, end);
}

}  // namespace platform
