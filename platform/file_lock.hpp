#pragma once
// An exclusive lock on byte 0 of a file, shared with other processes (and with other opens in this one).
// Open file description locks: they belong to the open file, not the process, so a second open in the same
// process blocks too, as the wallet registry's lock must.
#include <string>

namespace platform {

struct byte_lock {
  int fd = -1;
  byte_lock() = default;
  byte_lock(const byte_lock&) = delete;
  byte_lock& operator=(const byte_lock&) = delete;
  byte_lock(byte_lock&& other) noexcept;
  byte_lock& operator=(byte_lock&& other) noexcept;
  ~byte_lock();
  bool held() const { return fd >= 0; }
};

// Opens (creating when missing, mode 0600) and locks byte 0, waiting as long as another holder keeps it; a signal
// does not end the wait. A lock that `lock` already holds is released first. False with an error text when the
// file cannot be opened or locked.
bool lock_first_byte(const std::string& path, byte_lock& lock, std::string& error);
// Same, but gives up at once when another holder has it.
bool try_lock_first_byte(const std::string& path, byte_lock& lock, std::string& error);
// The same attempt, telling a lock another holder has apart from a file that cannot be opened or locked at all.
enum class lock_attempt { taken, held_by_another, failed };
lock_attempt try_lock_first_byte_status(const std::string& path, byte_lock& lock, std::string& error);
// Releases the lock and closes the file; harmless on a lock that is not held. The release is explicit, so a child
// process that inherited the descriptor through fork does not keep the lock alive.
void unlock(byte_lock& lock);

}  // namespace platform
