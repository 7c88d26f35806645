/*
 * Checks the ring tone and beep as raw 8 kHz 16-bit samples, by size, peak and power at chosen
 * frequencies, then the two players that queue them. The player tests read the play queue and
 * capture buffer under audio_mutex and run on a clock they move by hand. While the app runs,
 * play_beep blocks its caller, so it gets a second thread and the test thread moves time on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio_fixture.hpp"
#include "phone/audio/tones.hpp"
#include "tone_power.hpp"

namespace {

using namespace phone::audio;
using audio_test::speaker;
using audio_test::tone_power;

int peak(const std::string& pcm) {
    int highest = 0;
    for (std::size_t i = 0; i < pcm.size() / 2; ++i) highest = std::max(highest, std::abs(int{pcm_sample(pcm, i)}));
    return highest;
}

TEST(Tones, RingToneIsOneSecondOf440And480Hz) {
    const std::string tone = ring_tone_pcm();
    ASSERT_EQ(tone.size(), 16000u);
    EXPECT_LE(peak(tone), 14000);
    EXPECT_GE(peak(tone), 13500);
    EXPECT_EQ(pcm_sample(tone, 0), 0);
    // Softer for the first and last 50 ms.
    EXPECT_LE(peak(tone.substr(0, 800)), static_cast<int>(14000 * 0.3) + 1);
    // 15202 is even, so the cut falls between samples and leaves the last 399, whose peak may
    // reach 4201.
    EXPECT_LE(peak(tone.substr(15202)), static_cast<int>(14000 * 0.3) + 1);
    // Samples 2000 to 3999 lie clear of both soft ends, and a quarter second holds whole cycles of
    // each frequency (110 of 440 Hz, 120 of 480 Hz), so little of one leaks into another.
    const double p440 = tone_power(tone, 2000, 2000, 440);
    const double p480 = tone_power(tone, 2000, 2000, 480);
    const double other = tone_power(tone, 2000, 2000, 700) + tone_power(tone, 2000, 2000, 1200);
    EXPECT_GT(p440, 100 * other);
    EXPECT_GT(p480, 100 * other);
}

TEST(Tones, BeepIsShortAndAt880Hz) {
    const std::string beep = beep_pcm();
    ASSERT_EQ(beep.size(), 7200u);
    EXPECT_LE(peak(beep), 12600);
    EXPECT_GE(peak(beep), 12000);
    EXPECT_LE(peak(beep.substr(0, 400)), static_cast<int>(12600 * 0.35) + 1);
    EXPECT_GT(tone_power(beep, 400, 2000, 880), 100 * tone_power(beep, 400, 2000, 440));
}

struct TonePlayers : audio_test::AudioTest {};

TEST_F(TonePlayers, RingToneQueuesBehindWhatIsQueuedAndPausesCapture) {
    ASSERT_TRUE(queue_playback_pcm(std::string(640, '\0')));
    play_ring_tone();
    // The tone's 1000 ms plus 300; the 40 ms queued before it are not counted.
    EXPECT_EQ(capture_resume_at.load(), phone::tick_ms() + 1300);
    std::lock_guard lock(audio_mutex);
    ASSERT_EQ(play_queue.size(), 2u);
    EXPECT_EQ(play_queue[0].size(), 640u);
    EXPECT_EQ(play_queue[1], ring_tone_pcm());
}

TEST_F(TonePlayers, BeepReplacesTheQueueAndHoldsTheCallerUntilItHasPlayed) {
    test_support::fake_sound_set_speakers({speaker("spk", "Speakers")});
    ASSERT_TRUE(queue_playback_pcm(std::string(16000, '\x01')));
    audio_pump_tick();  // a second of something else is in the speaker
    ASSERT_TRUE(queue_playback_pcm(std::string(16000, '\x01')));
    {
        std::lock_guard lock(audio_mutex);
        capture_buffer = std::string(3200, '\x05');
    }
    test_support::fake_sound_play(1000);
    const std::uint64_t started = phone::tick_ms();
    const std::size_t written_before = test_support::fake_sound_streams()[0].written.size();

    std::atomic<bool> done{false};
    std::thread beeper([&] {
        play_beep();
        done = true;
    });
    // Once play_beep sleeps, it has replaced the queue and set the capture pause, so the checks
    // below do not race it.
    ASSERT_TRUE(phone::test_clock_wait_for_sleepers(1, 10'000));
    EXPECT_EQ(capture_resume_at.load(), started + 3000);
    {
        std::lock_guard lock(audio_mutex);
        ASSERT_EQ(play_queue.size(), 1u);
        EXPECT_EQ(play_queue[0], beep_pcm());
    }
    // Each round feeds the speaker, lets it play, then moves the clock so that the sleeper looks
    // again.
    for (int i = 0; i < 200 && !done; ++i) {
        audio_pump_tick();
        test_support::fake_sound_play(pump_interval_ms);
        audio_test::advance_for_sleeper(pump_interval_ms, done);
    }
    beeper.join();
    const std::uint64_t waited = phone::tick_ms() - started;
    // 3600 samples last 450 ms; staying under 2500 shows that the wait ended by draining, not at
    // its limit.
    EXPECT_GE(waited, 450u);
    EXPECT_LT(waited, 2500u);
    const auto record = test_support::fake_sound_streams()[0];
    // Each beep sample becomes 6 frames of 4 bytes, 86400 bytes in all; the block queued before
    // the beep would add to that.
    EXPECT_EQ(record.written.size() - written_before, 3600u * 6 * 4);  // only the beep was added
    EXPECT_EQ(record.queued_frames, 0u);
    std::lock_guard lock(audio_mutex);
    EXPECT_TRUE(capture_buffer.empty());
    EXPECT_EQ(capture_resume_at.load(), phone::tick_ms() + 200);
}

TEST_F(TonePlayers, BeepWaitsAtMostTwoAndAHalfSecondsAndNotAtShutdown) {
    const std::uint64_t started = phone::tick_ms();
    std::atomic<bool> done{false};
    std::thread beeper([&] {
        play_beep();  // no pump runs: the beep never drains
        done = true;
    });
    ASSERT_TRUE(phone::test_clock_wait_for_sleepers(1, 10'000));
    phone::test_clock_advance(2480);
    // The clock stands 20 ms short of the limit; this real pause gives the other thread time to
    // show a return that comes too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    phone::test_clock_advance(20);
    beeper.join();
    EXPECT_EQ(phone::tick_ms() - started, 2500u);

    phone::app_running = false;
    const std::uint64_t before = phone::tick_ms();
    // With app_running false the call returns without sleeping, so it can run on this thread with
    // nobody moving the clock.
    play_beep();
    EXPECT_EQ(phone::tick_ms(), before);
    EXPECT_EQ(capture_resume_at.load(), before + 200);
}

}  // namespace
