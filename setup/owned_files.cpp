/*
 * Compares a file with known bytes and deletes it only on a full match, so a changed file of the
 * same name stays. The cheap checks on type and size come first, and the content is read only when
 * they pass.
 */
#include "setup/owned_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/files.hpp"

namespace setup {

bool holds_bytes(const std::string& path, std::string_view bytes) {
  if (bytes.empty()) return false;  // nothing known to compare with
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uint64_t>(info.st_size) != bytes.size()) return false;
  std::string content;
  return platform::read_file(path, content, bytes.size()) && content == bytes;
}

removal remove_if_holds(const std::string& path, std::string_view bytes, int& error_number) {
  error_number = 0;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return removal::removed;
    error_number = errno;
    return removal::failed;
  }
  if (!holds_bytes(path, bytes)) return removal::kept;
  // ENOENT here means the file vanished after the comparison, which counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return removal::removed;
  error_number = errno;
  return removal::failed;
}

}  // namespace setup
