// CPU the audio thread and the capture thread cost, on the PulseAudio server named in PULSE_SERVER (the tests'
// private one: scripts/run-tests.sh shows how it is started). Each case runs in real time, for
// QUORVANE_SOUND_BENCH_SECS seconds (default 60) where it measures standing still; cpu_percent is the process's
// CPU time over the wall time, in percent of one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "phone/app_state.hpp"
#include "phone/audio/audio_locks.hpp"
#include "phone/audio/microphone.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/audio/playback.hpp"
#include "phone/audio/tones.hpp"
#include "phone/call_state.hpp"

namespace {

using namespace phone::audio;

int idle_seconds() {
    const char* text = std::getenv("QUORVANE_SOUND_BENCH_SECS");
    const int seconds = text != nullptr ? std::atoi(text) : 60;
    return seconds > 0 ? seconds : 60;
}

bool have_server(benchmark::State& state) {
    const char* server = std::getenv("PULSE_SERVER");
    if (server == nullptr || *server == '\0') {
        state.SkipWithError("PULSE_SERVER names no sound server");
        return false;
    }
    return true;
}

void set_call_state(std::int32_t value) {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = value;
}

// Runs the audio thread for the given wall time and returns the process CPU seconds it took.
double run_audio_thread(std::chrono::milliseconds wall) {
    phone::app_running = true;
    const std::clock_t before = std::clock();
    std::thread audio(audio_thread);
    std::this_thread::sleep_for(wall);
    phone::app_running = false;
    audio.join();
    return static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
}

void report(benchmark::State& state, double cpu_seconds, double wall_seconds) {
    state.counters["cpu_percent"] = 100.0 * cpu_seconds / wall_seconds;
    state.counters["wall_s"] = wall_seconds;
}

// Nothing plays and the phone is idle; a speaker stream stays open from an earlier sound, as it does in use.
void BM_AudioThreadIdle(benchmark::State& state) {
    if (!have_server(state)) return;
    set_call_state(phone::call_idle);
    reopen_output_stream();
    const int seconds = idle_seconds();
    for (auto _ : state) report(state, run_audio_thread(std::chrono::seconds(seconds)), seconds);
}

// A connected call in which nothing arrives: the pump and the capture thread with an open microphone.
void BM_AudioAndCaptureThreadsInSilentCall(benchmark::State& state) {
    if (!have_server(state)) return;
    set_call_state(phone::call_connected);
    if (!open_microphone()) {
        state.SkipWithError("the microphone did not open");
        return;
    }
    const int seconds = idle_seconds();
    for (auto _ : state) report(state, run_audio_thread(std::chrono::seconds(seconds)), seconds);
    close_microphone();
    set_call_state(phone::call_idle);
}

// Ten seconds of ring tone through the pump: CPU per second of playback (as percent of a core).
void BM_AudioThreadPlaying(benchmark::State& state) {
    if (!have_server(state)) return;
    set_call_state(phone::call_idle);
    constexpr int seconds = 10;
    for (auto _ : state) {
        for (int i = 0; i < seconds; ++i) play_ring_tone();
        report(state, run_audio_thread(std::chrono::seconds(seconds)), seconds);
        std::lock_guard lock(audio_mutex);
        state.counters["left_in_queue"] = static_cast<double>(play_queue.size());
    }
}

// For comparison: a thread that only wakes every 20 ms and does nothing, over the same time. On a busy machine
// the wake-ups alone cost a good part of the figures above.
void BM_BareTwentyMillisecondWakeups(benchmark::State& state) {
    const int seconds = idle_seconds();
    for (auto _ : state) {
        const std::clock_t before = std::clock();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        report(state, static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC, seconds);
    }
}

// The work of one pump step when nothing plays (the thread's own CPU time per step), with and without an open
// speaker stream.
void BM_PumpTickNothingToPlay(benchmark::State& state) {
    if (!have_server(state)) return;
    set_call_state(phone::call_idle);
    {
        std::lock_guard lock(output_mutex);
        close_output_streams();
    }
    if (state.range(0) != 0) reopen_output_stream();
    for (auto _ : state) audio_pump_tick();
    std::lock_guard lock(output_mutex);
    close_output_streams();
}

}  // namespace

BENCHMARK(BM_PumpTickNothingToPlay)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareTwentyMillisecondWakeups)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_AudioThreadIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_AudioAndCaptureThreadsInSilentCall)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_AudioThreadPlaying)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
