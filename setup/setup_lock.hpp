#pragma once
// One install or removal at a time per user: a lock file beside the install record, held for the whole task.
#include <string>

#include "platform/file_lock.hpp"

namespace setup {

inline constexpr const char* status_setup_running = "Another Quorvane setup is running.";

// ${XDG_CONFIG_HOME:-$HOME/.config}/Quorvane/setup.lock; empty without a home.
std::string setup_lock_path();

// While held, no other setup of this user installs or removes. The lock file goes when it is released, and with
// it the record's folder once nothing else is kept there, so a removal leaves nothing behind.
struct setup_lock {
  platform::byte_lock lock;
  std::string path;
  // The record's folder goes with the lock when it is empty then: it was made for the lock, or a removal took the
  // record out of it.
  bool remove_folder = false;
  setup_lock() = default;
  setup_lock(const setup_lock&) = delete;
  setup_lock& operator=(const setup_lock&) = delete;
  ~setup_lock();
};

enum class lock_result { taken, busy, unavailable };

// Takes the lock without waiting. busy: another setup holds it. unavailable: there is no place for the lock file
// (no home, or something else where its folder goes); the task then runs unguarded, as it would write no record
// either.
lock_result take_setup_lock(setup_lock& held);

}  // namespace setup
