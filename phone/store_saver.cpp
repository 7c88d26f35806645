#include "phone/store_saver.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/handle_file.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"

namespace phone {
namespace {

std::atomic<bool> save_marked{false};
std::atomic<std::uint64_t> last_deferred_save_ms{0};  // tick_ms of the last write save_if_pending let through

// One copy-and-write at a time: a second writer would otherwise hold state_mutex while it waits for the first
// one's store_mutex, and the window would wait behind both.
std::mutex writer_mutex;

std::mutex wake_mutex;
std::condition_variable wake;
bool stopping = false;  // wake_mutex
std::thread saver;

void saver_loop() {
  std::unique_lock lock(wake_mutex);
  while (!stopping) {
    wake.wait(lock, [] { return stopping || save_marked.load(); });
    if (stopping) break;
    lock.unlock();
    save_pending_now();
    lock.lock();
    // Changes that keep coming (a sender of many message parts) are written once an interval at most.
    wake.wait_for(lock, std::chrono::milliseconds(deferred_save_interval_ms), [] { return stopping; });
  }
}

}  // namespace

void forget_pending_save() { save_marked = false; }

void restart_pending_save() {
  save_marked = false;
  last_deferred_save_ms = 0;
}

void save_all_soon() {
  save_marked = true;
  // Taken once so that the mark cannot fall between the saver's look at it and its wait.
  { std::lock_guard lock(wake_mutex); }
  wake.notify_one();
}

bool save_pending_now() {
  std::lock_guard writer(writer_mutex);
  std::unique_lock state(state_mutex);
  if (!save_marked.exchange(false)) return true;
  handle_snapshot snapshot = take_handle_snapshot();
  // store_mutex is taken before state_mutex is let go, so that a closing save that copies the store later also
  // writes later.
  std::unique_lock store(store_mutex);
  state.unlock();
  const bool settings_saved = save_settings_file();
  const bool handle_saved = save_handle_snapshot(snapshot);
  return settings_saved && handle_saved;
}

void save_if_pending() {
  if (!save_marked) return;
  const std::uint64_t now = tick_ms();
  const std::uint64_t last = last_deferred_save_ms;
  if (last != 0 && now < last + deferred_save_interval_ms) return;
  last_deferred_save_ms = now;
  save_pending_now();
}

void start_store_saver() {
  {
    std::lock_guard lock(wake_mutex);
    stopping = false;
  }
  saver = std::thread(&saver_loop);
}

void stop_store_saver() {
  {
    std::lock_guard lock(wake_mutex);
    stopping = true;
  }
  wake.notify_one();
  if (saver.joinable()) saver.join();
  save_pending_now();
}

}  // namespace phone
