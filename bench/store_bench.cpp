// The phone store at its limits: 2,000 received messages of 10 seconds of audio each (about 43 MB of Base64 in the
// per-handle file), saved whole and loaded whole.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace
