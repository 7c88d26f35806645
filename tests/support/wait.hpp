#pragma once
// Waiting for a condition in a test. A wait returns as soon as its condition holds, so its bound costs nothing on a
// good run; it only has to outlast the slowest machine the tests run on (a busy shared box, a two-core CI runner
// under the sanitizers). One bound for all of them, instead of each wait guessing its own.
#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

inline constexpr std::chrono::milliseconds wait_bound = std::chrono::seconds(60);

// Polls done every 50 ms until it holds or the bound runs out; true when it held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound = wait_bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace test_support
