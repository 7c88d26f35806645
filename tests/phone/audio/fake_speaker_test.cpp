// The stand-in speaker keeps what it was given in a device buffer of fixed size, the way a sound server does; what
// the tests read of a stream must still be every byte written, in order, whatever was played or dropped between.
#include <gtest/gtest.h>

#include <string>

#include "platform/audio/sound.hpp"
#include "support/fake_sound.hpp"

namespace {

namespace sound = platform::audio;

struct FakeSpeaker : ::testing::Test {
    void SetUp() override {
        test_support::install_fake_sound();
        test_support::fake_sound_set_speakers({{"spk", "Speakers"}});
    }
    void TearDown() override { test_support::remove_fake_sound(); }
};

// Distinct bytes, so that a piece copied to the wrong place shows.
std::string pattern(std::size_t bytes, std::size_t seed) {
    std::string out(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>((i * 7 + seed * 31) % 251);
    return out;
}

TEST_F(FakeSpeaker, WrittenIsEveryByteInOrderAcrossPlayWrapAndReset) {
    struct step {
        std::size_t write_bytes;
        std::uint64_t play_ms;
        bool reset;
        std::uint32_t queued_after;  // frames
    };
    // 8 kHz mono 16-bit: the device buffer is 8,000 frames, 16,000 bytes.
    const step steps[] = {
        {2'000, 0, false, 1'000},     // the buffer is made as audio comes
        {0, 200, false, 0},           // emptied before it was ever full
        {6'000, 0, false, 3'000},
        {0, 250, false, 1'000},
        {4'000, 0, false, 3'000},
        {8'000, 0, false, 7'000},     // fills the buffer and goes on at its front
        {0, 1000, false, 0},
        {12'000, 0, false, 6'000},    // most of the buffer
        {4'000, 0, false, 8'000},     // full
        {0, 500, false, 4'000},       // half played
        {6'000, 0, false, 7'000},     // wraps round the end of the buffer
        {0, 250, false, 5'000},
        {2'000, 0, true, 0},          // dropped unplayed: still written
        {16'000, 1000, false, 0},     // a whole buffer, played out
        {10'000, 100, false, 4'200},
    };
    // All kept; only the newest bytes kept, in whole frames (3,001 keeps 3,000).
    for (const std::size_t keep : {std::size_t{0}, std::size_t{10'000}, std::size_t{3'001}}) {
        SetUp();
        test_support::fake_sound_keep_written(keep);
        const std::size_t kept_limit = keep - keep % 2;
        const sound::sound_format format{8000, 1, 16, 2, false};
        sound::sound_output* out = sound::sound().output_open("spk", format, 1000);
        ASSERT_NE(out, nullptr);
        std::string all;
        std::size_t seed = 0;
        for (const step& s : steps) {
            if (s.write_bytes > 0) {
                const std::string bytes = pattern(s.write_bytes, ++seed);
                ASSERT_TRUE(sound::sound().output_write(out, bytes.data(), bytes.size())) << seed;
                all += bytes;
            }
            if (s.play_ms > 0) test_support::fake_sound_play(s.play_ms);
            if (s.reset) sound::sound().output_reset(out);
            std::uint32_t queued = 0;
            ASSERT_EQ(sound::sound().output_queued_frames(out, queued), sound::sound_status::ok);
            EXPECT_EQ(queued, s.queued_after) << seed;
            const std::size_t left = all.size() - 2 * s.queued_after;  // played or dropped
            const std::size_t dropped = keep == 0 || left <= kept_limit ? 0 : left - kept_limit;
            const auto streams = test_support::fake_sound_streams();
            ASSERT_EQ(streams.size(), 1u);
            EXPECT_EQ(streams[0].written_dropped, dropped) << "keep " << keep << ", step " << seed;
            EXPECT_TRUE(streams[0].written == all.substr(dropped)) << "keep " << keep << ", step " << seed;
            const auto progress = test_support::fake_sound_progress();
            EXPECT_EQ(progress[0].written_frames, all.size() / 2);
            EXPECT_EQ(progress[0].played_frames, all.size() / 2 - s.queued_after);
        }
        // More than the buffer has room for is refused and leaves the record as it was.
        const std::string too_much = pattern(8'000, 99);
        const std::string before = test_support::fake_sound_streams()[0].written;
        EXPECT_FALSE(sound::sound().output_write(out, too_much.data(), too_much.size()));
        EXPECT_TRUE(test_support::fake_sound_streams()[0].written == before);
        sound::sound().output_close(out);
        TearDown();
    }
}

}  // namespace
