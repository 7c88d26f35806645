/*
 * Runs bodies on detached threads and counts those unfinished.
 */
#include "phone/worker_threads.hpp"

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace phone {

namespace {
std::atomic<int> running{0};
}  // namespace

void start_worker(std::function<void()> body) {
  // Counted before the launch, so workers_running cannot miss a thread yet to begin.
  ++running;
  try {
    std::thread([body = std::move(body)] {
      body();
      --running;
    }).detach();
  } catch (const std::system_error&) {
    std::abort();
  }
}

int workers_running() { return running.load(); }

}  // namespace phone
