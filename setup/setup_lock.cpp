#include "setup/setup_lock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "setup/uninstall_record.hpp"

namespace setup {
namespace {

// The lock file at path is still the one the descriptor holds: a setup that released its lock may have removed the
// name between our open and our lock, and a lock on a removed file guards nothing.
bool still_named(const platform::byte_lock& lock, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(lock.fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

std::string setup_lock_path() {
  const std::string record = uninstall_record_path();
  return record.empty() ? std::string() : platform::join_path(platform::parent_folder(record), "setup.lock");
}

lock_result take_setup_lock(setup_lock& held) {
  const std::string path = setup_lock_path();
  if (path.empty()) return lock_result::unavailable;
  held.remove_folder = !platform::folder_exists(platform::parent_folder(path));
  if (!platform::make_folders(platform::parent_folder(path), 0700)) return lock_result::unavailable;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string error;
    if (!platform::try_lock_first_byte(path, held.lock, error)) {
      struct stat info {};
      // The file is there and could be opened by others: someone holds it.
      const bool exists = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
      return exists && ::access(path.c_str(), R_OK | W_OK) == 0 ? lock_result::busy : lock_result::unavailable;
    }
    if (still_named(held.lock, path)) {
      held.path = path;
      return lock_result::taken;
    }
    platform::unlock(held.lock);
  }
  return lock_result::busy;
}

setup_lock::~setup_lock() {
  if (!lock.held()) return;
  // Removed while still held: a setup that opened the file meanwhile finds, once it has the lock, that the name is
  // gone and opens it afresh.
  if (still_named(lock, path)) ::unlink(path.c_str());
  platform::unlock(lock);
  if (remove_folder) ::rmdir(platform::parent_folder(path).c_str());
}

}  // namespace setup
