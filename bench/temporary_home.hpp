#pragma once

#include <cstdlib>

namespace bench {

// The data folder lives in a fresh temporary HOME for the whole run, so a benchmark never touches a real wallet.
inline void use_temporary_home() {
  static const bool done = [] {
    char pattern[] = "/tmp/quorvane-bench-XXXXXX";
    const char* folder = ::mkdtemp(pattern);
    if (folder == nullptr) std::abort();
    ::setenv("HOME", folder, 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("LOCALAPPDATA");
    return true;
  }();
  (void)done;
}

}  // namespace bench
