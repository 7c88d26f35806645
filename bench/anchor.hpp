// The yardstick that the phone's CPU figures are given against: the CPU time libgsm alone takes to encode one
// second of speech-like sound (50 frames of 160 samples), measured on the calling thread in the same run as the
// figure beside it. A machine that other work keeps busy slows both alike, so the ratio holds where milliseconds
// do not.
#pragma once

#include <gsm.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_anchor {

inline double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One second of a voiced sound with a gliding pitch and ten harmonics, as 8 kHz samples.
inline std::array<gsm_signal, 8000> speech_samples() {
  std::array<gsm_signal, 8000> samples{};
  double phase = 0;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const double t = static_cast<double>(n) / 8000.0;
    const double pitch = 150 + 30 * std::sin(2 * std::numbers::pi * 1.3 * t);
    phase += 2 * std::numbers::pi * pitch / 8000.0;
    double value = 0;
    for (int h = 1; h <= 10; ++h) value += std::sin(h * phase) / h;
    samples[n] = static_cast<gsm_signal>(std::clamp(6000 * value, -32768.0, 32767.0));
  }
  return samples;
}

// Milliseconds of CPU per second of audio encoded by libgsm: the median of several rounds of ten seconds each,
// so that one round that the scheduler cut into does not set the yardstick.
inline double libgsm_second_ms() {
  static const std::array<gsm_signal, 8000> samples = speech_samples();
  gsm handle = gsm_create();
  gsm_frame frame{};
  std::vector<double> rounds;
  for (int round = 0; round < 9; ++round) {
    const double start = thread_cpu_ms();
    for (int second = 0; second < 10; ++second) {
      for (std::size_t at = 0; at < samples.size(); at += 160) {
        std::array<gsm_signal, 160> piece{};
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), 160, piece.begin());
        ::gsm_encode(handle, piece.data(), frame);
        benchmark::DoNotOptimize(frame);
      }
    }
    rounds.push_back((thread_cpu_ms() - start) / 10.0);
  }
  gsm_destroy(handle);
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

// Puts the anchor beside a benchmark's figures, and each named figure (CPU milliseconds) as a multiple of it.
inline void report(benchmark::State& state, double anchor_ms, std::initializer_list<const char*> figures) {
  state.counters["anchor_libgsm_ms_per_s"] = anchor_ms;
  for (const char* name : figures) {
    const auto found = state.counters.find(name);
    if (found == state.counters.end() || anchor_ms <= 0) continue;
    state.counters[std::string(name) + "_x_anchor"] = found->second.value / anchor_ms;
  }
}

}  // namespace bench_anchor
