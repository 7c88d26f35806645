/*
 * Opens and closes the microphone on the fake sound layer and checks what the capture thread adds
 * to capture_buffer and when mic_active changes. A test feeds PCM to the fake, then waits in real
 * time until the buffer, read under audio_mutex, has grown far enough. Where nothing more may
 * arrive, the capture thread first gets 20 ms in which a wrong hand-over would show.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_fixture.hpp"

namespace {

using namespace phone::audio;

std::size_t captured_bytes() {
    std::lock_guard lock(audio_mutex);
    return capture_buffer.size();
}

// Waits in real time (bounded) for the capture thread to hand on `bytes`.
bool wait_for_captured(std::size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (captured_bytes() < bytes && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Counted once more, so that bytes arriving right at the deadline still pass.
    return captured_bytes() >= bytes;
}

struct Microphone : audio_test::AudioTest {};

TEST_F(Microphone, OpensOnceAndHandsOnWholeBuffers) {
    ASSERT_TRUE(open_microphone());
    // The second call succeeds without a second capture stream: the count of opens stays 1.
    ASSERT_TRUE(open_microphone());
    EXPECT_EQ(test_support::fake_sound_capture_opens(), 1);
    EXPECT_TRUE(mic_active.load());
    // 3,250 samples are 6,500 bytes: two buffers of 3,200 and 100 bytes over.
    test_support::fake_sound_feed_microphone(audio_test::constant_pcm(3250, 700));  // two buffers and a bit
    ASSERT_TRUE(wait_for_captured(6400));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(captured_bytes(), 6400u);  // the part of a buffer waits for the rest
    EXPECT_EQ(test_support::fake_sound_capture_reads(), 2);
    close_microphone();
    EXPECT_FALSE(mic_active.load());
    EXPECT_FALSE(test_support::fake_sound_capture_is_open());
}

TEST_F(Microphone, NoMicrophoneLeavesNothingOpen) {
    test_support::fake_sound_set_microphone(false);
    EXPECT_FALSE(open_microphone());
    EXPECT_FALSE(mic_active.load());
    EXPECT_EQ(test_support::fake_sound_capture_opens(), 0);
    close_microphone();  // closing a closed microphone does nothing
    test_support::fake_sound_set_microphone(true);
    EXPECT_TRUE(open_microphone());
}

TEST_F(Microphone, ClosedMicrophoneHandsOnNothingAndReopens) {
    ASSERT_TRUE(open_microphone());
    close_microphone();
    close_microphone();
    // Sound fed while closed must not reach the buffer.
    test_support::fake_sound_feed_microphone(std::string(6400, '\x01'));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(captured_bytes(), 0u);
    ASSERT_TRUE(open_microphone());
    EXPECT_EQ(test_support::fake_sound_capture_opens(), 2);
    test_support::fake_sound_feed_microphone(std::string(3200, '\x01'));
    EXPECT_TRUE(wait_for_captured(3200));
}

TEST_F(Microphone, ThePumpClosesItOnceThePhoneIsIdle) {
    ASSERT_TRUE(open_microphone());
    // A connected call must survive a tick; the same tick with the call idle closes the
    // microphone.
    audio_test::set_call_state(phone::call_connected);
    audio_pump_tick();
    EXPECT_TRUE(mic_active.load());
    audio_test::set_call_state(phone::call_idle);
    audio_pump_tick();
    EXPECT_FALSE(mic_active.load());
    EXPECT_FALSE(test_support::fake_sound_capture_is_open());
}

}  // namespace
