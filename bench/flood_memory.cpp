// What a flood of junk payments costs a phone: one headless phone on a local network, a stream of one-satoshi
// payments to its address at a steady rate, and the phone's resident memory at the start, once a minute and at the
// end (with the lowest and highest of it read ten times a second in between), the heap the allocator holds and the
// CPU time the phone used. After the flood the phone is left idle for a while and measured again, to see whether
// what it holds comes back down; last its highest resident size. Run it through bench/flood_memory.sh (a Release
// build gives the figures worth quoting):
//   flood_memory [payments=4800] [per_second=60] [settle_seconds=60]
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/localnet_fixture.hpp"
#include "support/phone_process.hpp"
#include "support/temp_home.hpp"

namespace {

using nlohmann::json;
using clock_type = std::chrono::steady_clock;

long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

struct sample {
  long rss_kib = 0;
  double cpu_ms = 0;
  long long heap_in_use = 0, heap_from_system = 0;
};

sample measure(test_support::phone_process& phone) {
  sample s;
  s.rss_kib = status_kib(phone.pid, "VmRSS");
  s.cpu_ms = phone.command("cpu").value("cpu_ms", 0.0);
  const json heap = phone.command("heap");
  s.heap_in_use = heap.value("in_use", 0LL);
  s.heap_from_system = heap.value("from_system", 0LL);
  return s;
}

// The lowest and highest resident size seen since the last report, read ten times a second.
struct rss_range {
  long low = 0, high = 0;
  void see(long kib) {
    low = low == 0 ? kib : std::min(low, kib);
    high = std::max(high, kib);
  }
};

void print(const char* when, double seconds, int sent, const sample& s, const sample& start, rss_range& range) {
  range.see(s.rss_kib);
  std::printf("%-8s %5.0f s %6d paid  RSS %6ld KiB (%6ld-%6ld since last)  heap in use %6lld KiB, from system %6lld KiB"
              "  CPU %7.0f ms\n",
              when, seconds, sent, s.rss_kib, range.low, range.high, s.heap_in_use / 1024, s.heap_from_system / 1024,
              s.cpu_ms - start.cpu_ms);
  std::fflush(stdout);
  range = {};
}

}  // namespace

int main(int argc, char** argv) {
  const int payments = argc > 1 ? std::atoi(argv[1]) : 4800;
  const int per_second = argc > 2 ? std::atoi(argv[2]) : 60;
  const int settle_seconds = argc > 3 ? std::atoi(argv[3]) : 60;
  if (payments <= 0 || per_second <= 0 || settle_seconds < 0) {
    std::fprintf(stderr, "usage: flood_memory [payments] [per_second] [settle_seconds]\n");
    return 2;
  }
  test_support::temp_home home;
  test_support::localnet_fixture net;
  auto phone = test_support::start_funded_phone(net, "bob");
  if (::testing::Test::HasFailure()) return 1;

  // Payments go in batches ten times a second, so that a rate is kept without one request per payment.
  constexpr auto tick = std::chrono::milliseconds(100);
  int ticks = 0;
  const auto began = clock_type::now();
  const auto seconds_since = [&] { return std::chrono::duration<double>(clock_type::now() - began).count(); };
  const sample start = measure(*phone);
  rss_range range;
  print("start", 0, 0, start, start, range);

  int sent = 0;
  auto next = began;
  auto next_report = began + std::chrono::minutes(1);
  while (sent < payments) {
    ++ticks;
    const int due = static_cast<int>(static_cast<long long>(ticks) * per_second / 10);  // paid by the end of this tick
    const int batch = std::min(due - sent, payments - sent);
    if (batch > 0) net.admin_post("junk", {{"address", phone->main_address}, {"count", batch}});
    sent += std::max(batch, 0);
    next += tick;
    range.see(status_kib(phone->pid, "VmRSS"));
    if (clock_type::now() >= next_report) {
      print("minute", seconds_since(), sent, measure(*phone), start, range);
      next_report += std::chrono::minutes(1);
    }
    std::this_thread::sleep_until(next);
  }
  const double flood_seconds = seconds_since();
  print("flooded", flood_seconds, sent, measure(*phone), start, range);

  for (int t = 1; t <= settle_seconds * 10; ++t) {
    std::this_thread::sleep_for(tick);
    range.see(status_kib(phone->pid, "VmRSS"));
    if (t % 600 == 0 || t == settle_seconds * 10) print("idle", seconds_since(), sent, measure(*phone), start, range);
  }
  std::printf("highest resident size of the phone: %ld KiB\n", status_kib(phone->pid, "VmHWM"));
  const json status = phone->status();
  std::printf("phone state %d, connected %s; %d payments in %.0f s (%.1f a second)\n", status.value("state", -1),
              status.value("connected", false) ? "yes" : "no", sent, flood_seconds,
              sent / std::max(1.0, flood_seconds));
  return phone->quit() ? 0 : 1;
}
