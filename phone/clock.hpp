// Time for the phone engine: steady milliseconds, Unix seconds and sleeps, with a clock that tests move by hand
// so that ten-second tolls and three-minute windows are tested without waiting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace phone {

// Milliseconds of a steady clock that never goes back; only differences mean anything.
std::uint64_t tick_ms();
// Seconds since 1970 (UTC).
std::int64_t unix_time();
// Waits ms milliseconds. On the test clock it returns once the clock has been advanced that far, or at once when
// the test clock is stopped while it waits.
void sleep_ms(std::uint64_t ms);

// A sleep that another thread can end early: sleep_ms_or_signal waits as sleep_ms does (on either clock) but returns
// as soon as the signal is raised, and lowers it again. A raise while nobody waits ends the next wait at once.
struct wake_signal {
  std::atomic<bool> raised{false};
  std::mutex mutex;
  std::condition_variable raised_changed;
};
void sleep_ms_or_signal(std::uint64_t ms, wake_signal& signal);
void raise_signal(wake_signal& signal);

// The test clock replaces both clocks until test_clock_stop. It starts at the given values and moves only through
// test_clock_advance, which wakes every sleeper whose time has come.
void test_clock_start(std::uint64_t start_tick_ms = 1'000'000, std::int64_t start_unix = 1'800'000'000);
void test_clock_advance(std::uint64_t ms);
void test_clock_stop();
bool test_clock_active();
// How many threads are waiting in sleep_ms on the test clock; a test waits (in real time, bounded) until its
// workers are parked before it moves the clock.
int test_clock_sleepers();
bool test_clock_wait_for_sleepers(int count, std::uint64_t real_timeout_ms);
// The same, and none of the sleepers is due: every thread woken by the last advance has run on and is asleep again.
bool test_clock_wait_for_parked(int count, std::uint64_t real_timeout_ms);

}  // namespace phone
