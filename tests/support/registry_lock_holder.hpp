#pragma once
// Another process (a fork) that takes the wallet registry's lock the way Keldra does, holds it until told to go
// on, then optionally replaces the registry and releases the lock. Its steps are plain system calls, prepared
// before the fork, so that nothing in the child depends on the parent's threads.
#include <string>
#include <sys/types.h>

namespace test_support {

struct registry_lock_holder {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;

  // Forks the holder; returns once it holds the lock. registry_text, when not empty, is written over the
  // registry (temporary file, rename) before the lock is released.
  bool start(const std::string& lock_path, const std::string& registry_path, const std::string& registry_text);
  // Lets the holder write and release; waits for it to end. True when it ended cleanly.
  bool finish();
  ~registry_lock_holder();
};

}  // namespace test_support
