#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_signals.hpp"
#include "phone/audio/audio_locks.hpp"
#include "phone/audio/capture_analysis.hpp"
#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/pcm.hpp"
#include "phone/clock.hpp"

namespace {

namespace audio = phone::audio;

// Stands where the microphone stands: every 200 ms it delivers the next 3200 bytes of a script, as the sound
// layer's capture thread does, moving the test clock between buffers.
struct scripted_microphone {
    std::string script;
    std::size_t position = 0;

    // 3200 bytes are 1600 samples, or 200 ms at 8000 Hz. The delivery comes before the clock
    // moves, so the first buffer arrives at the starting time. The last one may be shorter, since
    // substr stops at the end of the script.
    bool deliver_next() {
        if (position >= script.size()) {
            return false;
        }
        audio::on_capture_buffer(std::string_view(script).substr(position, 3200));
        position += 3200;
        phone::test_clock_advance(200);
        return true;
    }
};

// SetUp does not touch mute_on and relies on TearDown to switch it off, whereas the cap and the
// resume time are restored only by the next SetUp. A resume time of 0 holds nothing back.
struct CaptureBuffer : ::testing::Test {
    void SetUp() override {
        phone::test_clock_start();
        audio::clear_capture();
        audio::capture_cap_secs = audio::default_capture_cap_secs;
        audio::capture_resume_at = 0;
        phone::volume_percent = 100;
    }
    void TearDown() override {
        audio::clear_capture();
        audio::mute_on = false;
        phone::volume_percent = 100;
        phone::test_clock_stop();
    }
    static std::string held() {
        std::lock_guard lock(audio::audio_mutex);
        return audio::capture_buffer;
    }
    // Replaces the content without going through the callback, so a test can start from several
    // minutes of audio at no cost.
    static void fill(std::size_t bytes) {
        std::lock_guard lock(audio::audio_mutex);
        audio::capture_buffer.assign(bytes, '\x11');
    }
};

// Results outside the 16-bit range are held at its ends: 20000 at 200 percent would be 40000 and
// becomes 32767. Fractions are cut toward zero, so -3 at 50 percent gives -1 and -1001 at 150
// percent gives -1501.
TEST_F(CaptureBuffer, VolumeIsAppliedAsSaturatedGain) {
    const struct {
        std::int32_t volume;
        std::int16_t in;
        std::int16_t out;
    } cases[] = {
        {200, 20000, 32767}, {200, -20000, -32768}, {200, 1000, 2000}, {50, -3, -1}, {50, 3, 1},
        {150, -1001, -1501}, {150, 30000, 32767},   {100, -32768, -32768},
    };
    for (const auto& c : cases) {
        audio::clear_capture();
        phone::volume_percent = c.volume;
        std::string delivered;
        // A leading sample shows that the gain reaches more than one sample and that the order is
        // kept.
        audio::append_pcm_sample(delivered, 5);
        audio::append_pcm_sample(delivered, c.in);
        audio::on_capture_buffer(delivered);
        const std::string stored = held();
        ASSERT_EQ(stored.size(), 4u);
        EXPECT_EQ(audio::pcm_sample(stored, 1), c.out) << c.volume << " x " << c.in;
        EXPECT_EQ(audio::pcm_sample(stored, 0), audio::apply_capture_gain(5, c.volume));
    }
}

// An odd last byte is discarded, not saved for the next delivery. Keeping it would shift the
// samples that follow by one byte and turn them into noise.
TEST_F(CaptureBuffer, KeepsOnlyWholeSamples) {
    const struct {
        std::size_t delivered;
        std::size_t stored;
    } cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 2}, {3200, 3200}, {3201, 3200}};
    for (const auto& c : cases) {
        audio::clear_capture();
        audio::on_capture_buffer(std::string(c.delivered, '\x01'));
        EXPECT_EQ(held().size(), c.stored) << c.delivered;
    }
}

TEST_F(CaptureBuffer, AudioBeforeTheResumeTimeIsDroppedWhole) {
    // The phone's own ring tone plays for the first second of the script.
    scripted_microphone mic{audio_signals::tones(8000 * 2, {{440, 6000}, {480, 6000}})};
    // The buffers at 0, 200, 400, 600 and 800 ms come too early and are dropped. The sixth arrives
    // at exactly 1000 ms and is kept, so the resume time itself already counts as allowed.
    audio::capture_resume_at = phone::tick_ms() + 1000;
    std::vector<std::size_t> sizes;
    while (mic.deliver_next()) {
        sizes.push_back(held().size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 0, 0, 0, 0, 3200, 6400, 9600, 12800, 16000}));
    // What was kept is the second second of the script, byte for byte.
    EXPECT_EQ(held(), mic.script.substr(16000));
}

// At 16000 bytes a second, trimming starts only when the buffer exceeds the cap by more than two
// seconds, and then goes back to the cap itself. For 60 seconds the mark is 992000 bytes: 988800 +
// 3200 just reaches it and stays, while 990000 + 3200 passes it and is cut to 960000. The slack
// avoids moving the whole buffer on each delivery.
TEST_F(CaptureBuffer, CutsBackToTheNewestCapSeconds) {
    const struct {
        std::int32_t cap_secs;
        std::size_t held_before;
        std::size_t held_after;
    } cases[] = {
        {300, 4'828'800, 4'832'000},  // 302 s exactly: not yet over
        {300, 4'830'000, 4'800'000},  // over 302 s: back to 300
        {60, 988'800, 992'000},
        {60, 990'000, 960'000},
        {10, 990'000, 960'000},       // below 60 counts as 60
        {-1, 990'000, 960'000},
        {120, 990'000, 993'200},
    };
    const std::string delivered = audio_signals::speech_like(1600);
    for (const auto& c : cases) {
        fill(c.held_before);
        audio::capture_cap_secs = c.cap_secs;
        audio::on_capture_buffer(delivered);
        const std::string stored = held();
        EXPECT_EQ(stored.size(), c.held_after) << c.cap_secs << " " << c.held_before;
        EXPECT_EQ(stored.substr(stored.size() - delivered.size()), delivered) << "the newest audio stays";
    }
}

// The buffer starts one byte over the 62-second mark, and the delivery is 1 ms too early to be
// kept. The cut must happen regardless, and the result also shows that the default cap comes to 60
// seconds.
TEST_F(CaptureBuffer, TrimsEvenWhenTheBufferIsDropped) {
    fill(992'001);
    audio::capture_resume_at = phone::tick_ms() + 1;
    audio::on_capture_buffer(audio_signals::speech_like(1600));
    EXPECT_EQ(held().size(), 960'000u);
}

// What was held when the mute began and what arrives during it are both gone; audio after the mute is kept.
TEST_F(CaptureBuffer, NothingCapturedWhileMutedIsKept) {
    fill(3200);
    audio::mute_on = true;
    audio::on_capture_buffer(audio_signals::speech_like(1600));
    EXPECT_TRUE(held().empty());
    audio::mute_on = false;
    const std::string after = audio_signals::speech_like(1600);
    audio::on_capture_buffer(after);
    EXPECT_EQ(held(), after);
}

}  // namespace
