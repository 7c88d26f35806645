/*
 * Takes an exclusive lock on a file's first byte and ties it to the open descriptor kept in a
 * byte_lock. lock_with does the work for the three public lock functions, which differ in whether
 * they wait and in how much of the outcome they report. Moving a byte_lock hands the descriptor
 * over; destroying it or assigning over it releases the lock.
 */
#include "platform/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

struct flock first_byte(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  fl.l_pid = 0;  // must be 0 for open file description locks
  return fl;
}

lock_attempt lock_with(int command, const std::string& path, byte_lock& lock, std::string& error) {
  // Happens before the new attempt, so after a failure the caller holds neither the old lock nor a
  // new one.
  unlock(lock);
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = "cannot open lock file " + path + ": " + std::generic_category().message(errno);
    return lock_attempt::failed;
  }
  struct flock fl = first_byte(F_WRLCK);
  int rc;
  do rc = ::fcntl(fd, command, &fl);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first because close may overwrite errno.
    int code = errno;
    ::close(fd);
    // Either code can report a conflicting lock; other errors mean that locking itself failed.
    if (code == EAGAIN || code == EACCES) {
      error = "lock file " + path + " is held by another";
      return lock_attempt::held_by_another;
    }
    error = "cannot lock " + path + ": " + std::generic_category().message(code);
    return lock_attempt::failed;
  }
  lock.fd = fd;
  return lock_attempt::taken;
}

}  // namespace

// The source is left at -1, so its destructor releases nothing.
byte_lock::byte_lock(byte_lock&& other) noexcept : fd(other.fd) { other.fd = -1; }

byte_lock& byte_lock::operator=(byte_lock&& other) noexcept {
  if (this != &other) {
    // Without this, the descriptor held so far would leak and its lock would stay taken.
    unlock(*this);
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

byte_lock::~byte_lock() { unlock(*this); }

bool lock_first_byte(const std::string& path, byte_lock& lock, std::string& error) {
  return lock_with(F_OFD_SETLKW, path, lock, error) == lock_attempt::taken;
}

bool try_lock_first_byte(const std::string& path, byte_lock& lock, std::string& error) {
  return lock_with(F_OFD_SETLK, path, lock, error) == lock_attempt::taken;
}

lock_attempt try_lock_first_byte_status(const std::string& path, byte_lock& lock, std::string& error) {
  return lock_with(F_OFD_SETLK, path, lock, error);
}

void unlock(byte_lock& lock) {
  if (lock.fd < 0) return;
  struct flock fl = first_byte(F_UNLCK);
  ::fcntl(lock.fd, F_OFD_SETLK, &fl);
  ::close(lock.fd);
  lock.fd = -1;
}

}  // namespace platform
