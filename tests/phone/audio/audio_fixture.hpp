// A clean sound world for each audio test: the fake backend, a test clock, a recording window poster, and every
// audio global back at its start value.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>

#include "phone/app_state.hpp"
#include "phone/audio/audio_locks.hpp"
#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/microphone.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/audio/pcm.hpp"
#include "phone/audio/playback.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/window_events.hpp"
#include "support/fake_sound.hpp"
#include "support/window_post_recorder.hpp"

namespace audio_test {

inline void reset_audio_globals() {
    using namespace phone::audio;
    close_microphone();
    {
        std::lock_guard lock(output_mutex);
        close_output_streams();
        phone::output_device_id.clear();
    }
    {
        std::lock_guard lock(audio_mutex);
        play_queue.clear();
        capture_buffer.clear();
        prebuffer_since = 0;
    }
    playback_playing = false;
    playback_paused = false;
    playback_started_at = 0;
    paused_at = 0;
    phone::voice_level = 1;
    phone::volume_percent = 100;
    capture_resume_at = 0;
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_idle;
}

inline void set_call_state(std::int32_t state) {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = state;
}

// PCM of n samples all equal to value.
inline std::string constant_pcm(std::size_t samples, std::int16_t value) {
    std::string pcm;
    for (std::size_t i = 0; i < samples; ++i) phone::audio::append_pcm_sample(pcm, value);
    return pcm;
}

inline test_support::fake_speaker speaker(std::string id, std::string name) {
    test_support::fake_speaker s;
    s.id = std::move(id);
    s.name = std::move(name);
    return s;
}

// Moves the test clock while one worker polls on it: advances, lets the worker wake and waits until it sleeps
// again or is done, so that the clock moves exactly one poll at a time.
inline void advance_for_sleeper(std::uint64_t ms, const std::atomic<bool>& done) {
    phone::test_clock_advance(ms);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (!done && phone::test_clock_sleepers() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && phone::test_clock_sleepers() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
}

struct AudioTest : ::testing::Test {
    void SetUp() override {
        test_support::install_fake_sound();
        reset_audio_globals();
        test_support::install_post_recorder();
        phone::test_clock_start();
        phone::app_running = true;
    }
    void TearDown() override {
        phone::app_running = false;
        phone::test_clock_stop();
        reset_audio_globals();
        test_support::remove_post_recorder();
        test_support::remove_fake_sound();
    }
};

}  // namespace audio_test
