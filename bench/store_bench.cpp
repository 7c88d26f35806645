// The phone store at its limits: 2,000 received messages of 10 seconds of audio each (about 43 MB of Base64 in the
// per-handle file), saved whole and loaded whole.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "phone/call_state.hpp"
#include "phone/handle_file.hpp"
#include "phone/store.hpp"

namespace {

struct bench_folder {
  std::string path;
  bench_folder() {
    char name[] = "/tmp/quorvane-store-bench-XXXXXX";
    path = mkdtemp(name);
    setenv("LOCALAPPDATA", path.c_str(), 1);
  }
  ~bench_folder() { std::filesystem::remove_all(path); }
};

void fill_full_inbox() {
  std::lock_guard state(phone::state_mutex);
  phone::inbox.clear();
  for (int i = 0; i < 2000; ++i) {
    phone::inbox_item item;
    item.id = "m" + std::to_string(i);
    item.from = "caller";
    item.audio.assign(16250, static_cast<char>(i));  // 10 s of GSM 6.10
    item.secs = 10;
    item.ts = 1'800'000'000 + i;
    phone::inbox.push_back(std::move(item));
  }
}

void BM_SaveAllFullInbox(benchmark::State& state) {
  bench_folder folder;
  phone::switch_handle("bench");
  fill_full_inbox();
  for (auto _ : state) {
    if (!phone::save_all_taking_state()) {
      state.SkipWithError("the save failed");
      break;
    }
  }
  phone::switch_handle("");
}
BENCHMARK(BM_SaveAllFullInbox)->Unit(benchmark::kMillisecond);

void BM_LoadFullInbox(benchmark::State& state) {
  bench_folder folder;
  phone::switch_handle("bench");
  fill_full_inbox();
  if (!phone::save_all_taking_state()) state.SkipWithError("the save failed");
  for (auto _ : state) {
    if (state.error_occurred()) break;
    std::lock_guard state_lock(phone::state_mutex);
    std::lock_guard store_lock(phone::store_mutex);
    phone::clear_store_lists();
    // A refused load is quick and empty: only a load that brought every message back is a figure.
    if (!phone::load_handle_file() || phone::inbox.size() != 2000) {
      state.SkipWithError("the load did not bring the inbox back");
      break;
    }
  }
  phone::switch_handle("");
}
BENCHMARK(BM_LoadFullInbox)->Unit(benchmark::kMillisecond);

// A change written the way the program ends (the caller holds state_mutex across the write) or the way every other
// change is (marked by the caller, copied under state_mutex and written by the saver). Counters: the caller's own
// time (what a click costs the window) and the longest wait of another thread for state_mutex meanwhile (the
// window's paint, a call's audio).
using clock_type = std::chrono::steady_clock;
double ms_since(clock_type::time_point t) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

void state_wait_during_write(benchmark::State& state, bool marked) {
  bench_folder folder;
  phone::switch_handle("bench");
  fill_full_inbox();
  double caller_ms = 0, worst_wait_ms = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
      const auto start = clock_type::now();
      if (marked) {
        phone::save_all_soon();
        caller_ms = std::max(caller_ms, ms_since(start));
        phone::save_pending_now();
      } else {
        phone::save_all_taking_state();
        caller_ms = std::max(caller_ms, ms_since(start));
      }
      done = true;
    });
    while (!done) {
      const auto start = clock_type::now();
      { std::lock_guard lock(phone::state_mutex); }
      worst_wait_ms = std::max(worst_wait_ms, ms_since(start));
      std::this_thread::yield();
    }
    writer.join();
  }
  state.counters["caller_ms"] = caller_ms;
  state.counters["worst_state_wait_ms"] = worst_wait_ms;
  phone::switch_handle("");
}

void BM_StateWaitClosingSaveFullInbox(benchmark::State& state) { state_wait_during_write(state, false); }
BENCHMARK(BM_StateWaitClosingSaveFullInbox)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StateWaitMarkedSaveFullInbox(benchmark::State& state) { state_wait_during_write(state, true); }
BENCHMARK(BM_StateWaitMarkedSaveFullInbox)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
