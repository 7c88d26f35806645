/*
 * Stamps a file from its stat record and extends a JSON array in place by overwriting the two
 * bytes that close it. append_to_array checks the tail, then on one descriptor checks the stamp
 * and the old ending, writes, optionally syncs and takes the new stamp. False after the write has
 * begun can leave the file changed.
 */
#include "wallet/spent_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wallet::spent_file {
namespace {

constexpr std::string_view array_end = "]}";

struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all_at(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t written = ::pwrite(fd, data.data(), data.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    // A short write is continued from where it stopped; zero counts as failure, or the loop could
    // spin for good.
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return true;
}

}  // namespace

bool signature_of(const std::string& path, file_signature& out) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  out = platform::stamp_of(info);
  return true;
}

bool append_to_array(const std::string& path, const file_signature& expected, std::string_view tail,
                     file_signature& after, bool sync) {
  if (tail.size() < array_end.size() || tail.substr(tail.size() - array_end.size()) != array_end) return false;
  // O_NOFOLLOW refuses a symbolic link that stat in signature_of would follow, so such a path gets
  // a stamp but no append.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  fd_closer closer{fd};
  struct stat info {};
  // The file this process knows, not one that took its name since.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || platform::stamp_of(info) != expected) return false;
  // A 100-byte file gives offset 98, so the tail starts on the old "]"; two bytes or fewer give no
  // positive offset and are refused.
  const off_t end_offset = info.st_size - static_cast<off_t>(array_end.size());
  if (end_offset <= 0) return false;
  char last[2] = {};
  if (::pread(fd, last, sizeof last, end_offset) != static_cast<ssize_t>(sizeof last) ||
      std::string_view(last, sizeof last) != array_end) {
    return false;
  }
  if (!write_all_at(fd, tail, end_offset)) return false;
  int synced = 0;
  while (sync && (synced = ::fdatasync(fd)) != 0 && errno == EINTR) {
  }
  if (synced != 0 || ::fstat(fd, &info) != 0) return false;
  after = platform::stamp_of(info);
  return true;
}

}  // namespace wallet::spent_file
