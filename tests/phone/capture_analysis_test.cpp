/*
 * Tests how captured 8 kHz, 16-bit audio is judged and consumed: the silence and ring-tone
 * detectors work on plain strings, while two consumers empty the shared capture buffer, one for a
 * live call and one for the message tape. Tests of the consumers put PCM straight into the buffer,
 * run a consumer, then compare what came out with what is still held. The helpers guard the buffer
 * with audio_mutex; the tape, its counters and the call state are accessed under state_mutex. The
 * expected sizes rest on one ratio: 640 PCM bytes become 65 GSM bytes, so a second is 16000 PCM
 * bytes or 1625 GSM bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "audio_signals.hpp"
#include "phone/audio/audio_locks.hpp"
#include "phone/audio/capture_analysis.hpp"
#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/codec.hpp"
#include "phone/audio/pcm.hpp"
#include "phone/call_state.hpp"

namespace {

namespace audio = phone::audio;
using audio_signals::silence;
using audio_signals::speech_like;
using audio_signals::tones;

// Both parts have the same strength, and their sum peaks at no more than 14000, so the tone is not
// clipped to 16 bits.
std::string ring_tone(std::size_t samples) { return tones(samples, {{440, 7000}, {480, 7000}}); }

// Several tests loop over a table and call SetUp() again for each case, so it has to bring the
// globals back to a known start by itself. It takes state_mutex, so a loop body must have released
// that lock before the next round begins.
struct CaptureAnalysis : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(audio::gsm_codec_open());
        audio::clear_capture();
        audio::mute_on = false;
        audio::call_speech_heard = false;
        audio::latency_avg_ms = 0;
        // Held to the end of the function, because the reset function expects its caller to have
        // the lock and status_text belongs to the same guarded state.
        std::lock_guard lock(phone::state_mutex);
        phone::reset_call_variables_locked();
        // Cases that record nothing expect an empty status, which works only if the text left by
        // the case before is gone.
        phone::status_text.clear();
    }
    void TearDown() override {
        audio::clear_capture();
        audio::mute_on = false;
        std::lock_guard lock(phone::state_mutex);
        phone::reset_call_variables_locked();
    }
    // Appends directly to the buffer instead of going through the capture callback, so volume,
    // mute, resume time and the length cap play no part in these tests.
    static void captured(const std::string& pcm) {
        std::lock_guard lock(audio::audio_mutex);
        audio::capture_buffer += pcm;
    }
    // Counts bytes, not samples: 8000 captured samples read as 16000 here.
    static std::size_t held() {
        std::lock_guard lock(audio::audio_mutex);
        return audio::capture_buffer.size();
    }
    // Takes state_mutex itself, so test bodies call it before they take that lock for their
    // checks.
    static void set_call_state(std::int32_t state) {
        std::lock_guard lock(phone::state_mutex);
        phone::call_state = state;
    }
};

// The level is the mean magnitude of samples 0, 8, 16 and so on, and 180 is the first level that
// is not quiet, whatever the sign. An empty string and a lone byte hold no whole sample and count
// as quiet. The -32768 case matters because its magnitude, 32768, does not fit in a signed 16-bit
// value.
TEST(SilenceTest, LooksAtEveryEighthSample) {
    // Samples between the looked-at ones are loud, to show they are not counted.
    const auto chunk = [](std::size_t samples, std::int16_t looked_at) {
        std::string pcm;
        for (std::size_t i = 0; i < samples; ++i) {
            audio::append_pcm_sample(pcm, i % 8 == 0 ? looked_at : std::int16_t{30000});
        }
        return pcm;
    };
    const struct {
        std::string pcm;
        bool quiet;
    } cases[] = {
        {"", true},
        {"\x7f", true},
        {chunk(640, 179), true},
        {chunk(640, -179), true},
        {chunk(640, 180), false},
        {chunk(640, -180), false},
        {chunk(1, 180), false},
        {chunk(8, 179), true},
        // Nine samples count two (0 and 8): 360 and 0 average 180.
        {[] { std::string p = silence(9); audio::put_pcm_sample(p, 0, 360); return p; }(), false},
        {[] { std::string p = silence(9); audio::put_pcm_sample(p, 0, 359); return p; }(), true},
        {chunk(8000, -32768), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(audio::is_quiet_chunk(cases[i].pcm), cases[i].quiet) << "case " << i;
    }
}

// Compares goertzel_power with a DFT term summed the long way: each sample times a unit vector
// turning by omega, then the squared magnitude of the sum. Broadband noise, tones and silence go
// through the same comparison.
TEST(ToneDetector, GoertzelPowerIsTheSquaredDftMagnitude) {
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::string noise;
    for (int i = 0; i < 2000; ++i) {
        audio::append_pcm_sample(noise, static_cast<std::int16_t>(sample(random)));
    }
    const std::string windows[] = {noise, ring_tone(2000), speech_like(2000), silence(2000)};
    for (const std::string& window : windows) {
        // With 2000 samples at 8000 Hz the bins are 4 Hz apart. 440 Hz falls on bin 110 exactly,
        // while 3999 Hz falls at 999.75, which covers a frequency that does not complete whole
        // cycles in the window.
        for (const double hz : {200.0, 440.0, 480.0, 700.0, 1200.0, 2000.0, 3999.0}) {
            const double omega = 6.2831853 * hz / 8000;
            std::complex<double> sum = 0;
            for (std::size_t n = 0; n < 2000; ++n) {
                sum += static_cast<double>(audio::pcm_sample(window, n)) *
                       std::polar(1.0, -omega * static_cast<double>(n));
            }
            const double direct = std::norm(sum);
            // The relative part of the tolerance scales with the large powers of loud windows; the
            // absolute part is there for silence, where the direct sum is zero and a relative
            // tolerance alone would allow no difference.
            EXPECT_NEAR(audio::goertzel_power(window, hz), direct, 1e-6 * direct + 1e-3) << hz;
        }
    }
}

// A piece is one second, judged as four windows of 2000 samples (250 ms). Two windows with the
// tone are enough and need not be adjacent, but one is not. The last cases show that being loud at
// 440 Hz is not sufficient when another frequency is as strong, and that 480 Hz alone does not
// count.
TEST(ToneDetector, FindsTheRingToneInTwoWindowsOfFour) {
    const auto windows = [](std::initializer_list<std::string> parts) {
        std::string piece;
        for (const auto& part : parts) {
            piece += part;
        }
        return piece;
    };
    const std::string tone = ring_tone(2000);
    const std::string speech = speech_like(2000);
    const std::string faint_tone = tones(2000, {{440, 400}, {480, 400}});  // under the energy gate
    const struct {
        std::string piece;
        bool ring;
    } cases[] = {
        {ring_tone(8000), true},
        {windows({tone, tone, speech, speech}), true},
        {windows({speech, tone, speech, tone}), true},
        {windows({speech, tone, speech, speech}), false},
        {speech_like(8000), false},
        {silence(8000), false},
        {windows({faint_tone, faint_tone, faint_tone, faint_tone}), false},
        {tones(8000, {{440, 7000}, {1200, 7000}}), false},  // 440 Hz with as much of a comparison tone
        {tones(8000, {{480, 9000}}), false},                 // no 440 Hz
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(audio::is_ring_tone_piece(cases[i].piece), cases[i].ring) << "case " << i;
    }
}

// The amount taken is a whole number of 640-byte blocks. Before speech has been heard a short
// buffer will do: 2000 bytes give 3 blocks, 195 GSM bytes, with 80 left over. Afterwards 6400
// bytes, 10 blocks, are needed. Once the average latency passes 800 ms and enough audio is held,
// the chunk doubles to 12800 bytes: from 20000 held, 7200 stay. With 7000 held at the same latency
// it falls back to 6400 and leaves 600.
TEST_F(CaptureAnalysis, CallChunkSizes) {
    const struct {
        bool speech_heard;
        std::int32_t latency_ms;
        std::size_t held;
        std::size_t gsm_bytes;
        std::size_t left;
    } cases[] = {
        {false, 0, 1900, 0, 1900},
        {false, 0, 2000, 195, 80},
        {false, 0, 20000, 650, 13600},
        {false, 2000, 20000, 650, 13600},
        {true, 0, 6000, 0, 6000},
        {true, 0, 6500, 650, 100},
        {true, 0, 20000, 650, 13600},
        {true, 800, 20000, 650, 13600},
        {true, 801, 20000, 1300, 7200},
        {true, 801, 7000, 650, 600},
    };
    for (const auto& c : cases) {
        // Drops the remainder of the previous case, which would otherwise be added to this case's
        // amount.
        audio::clear_capture();
        captured(speech_like(c.held / 2));
        audio::call_speech_heard = c.speech_heard;
        audio::latency_avg_ms = c.latency_ms;
        const std::string chunk = audio::take_call_chunk();
        EXPECT_EQ(chunk.size(), c.gsm_bytes) << c.speech_heard << " " << c.latency_ms << " " << c.held;
        EXPECT_EQ(held(), c.left) << c.speech_heard << " " << c.latency_ms << " " << c.held;
        // The flag turns on with the first chunk that is sent and is not turned off by a call that
        // returns nothing.
        EXPECT_EQ(audio::call_speech_heard, c.speech_heard || c.gsm_bytes > 0);
    }
}

// A silent chunk is removed from the buffer although nothing is returned for it. If it stayed, the
// next call would meet the same silence again and the speech behind it would never be reached.
TEST_F(CaptureAnalysis, SilentChunkIsDroppedNotKept) {
    captured(silence(3200) + speech_like(3200));
    EXPECT_TRUE(audio::take_call_chunk().empty());
    EXPECT_FALSE(audio::call_speech_heard);
    EXPECT_EQ(held(), 6400u);
    // The speech after it goes in the next chunk.
    EXPECT_EQ(audio::take_call_chunk().size(), 650u);
    EXPECT_TRUE(audio::call_speech_heard);
}

// Both consumers have to empty the buffer during a mute; audio left in it would be sent or
// recorded once the mute ended. The recording half passes flush as true, so that even flushing
// does not put muted audio on the tape.
TEST_F(CaptureAnalysis, MutedCallSendsNothingAndEmptiesTheBuffer) {
    captured(speech_like(8000));
    audio::mute_on = true;
    EXPECT_TRUE(audio::take_call_chunk().empty());
    EXPECT_EQ(held(), 0u);
    captured(speech_like(8000));
    set_call_state(phone::call_leaving_message);
    audio::collect_recording(true);
    EXPECT_EQ(held(), 0u);
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::recorded_secs, 0);
    EXPECT_TRUE(phone::message_tape.empty());
}

// One row of the recording test; kept_secs counts the seconds expected on the tape, not those
// captured.
struct recording_case {
    const char* name;
    std::vector<std::string> seconds;  // what the microphone captured, second by second
    std::int32_t kept_secs;
};

// Each captured second is judged separately. Silence is dropped only until the first kept sound:
// quiet, quiet, speech, quiet, speech keeps the last three seconds, so pauses inside a message
// survive. Ring tone is dropped both before and after speech.
TEST_F(CaptureAnalysis, RecordingKeepsSpeechAndDropsRingToneAndLeadingSilence) {
    const std::string speech = speech_like(8000);
    const std::string quiet = silence(8000);
    // Makes up exactly one second, 6000 + 2000 samples, so the tone fills the last of the four
    // windows and the piece stays below the two that mark it as ring tone.
    const std::string tone_once = speech_like(6000) + ring_tone(2000);  // tone in one window only
    const recording_case cases[] = {
        {"speech", {speech, speech}, 2},
        {"ring tone dropped", {ring_tone(8000), speech, ring_tone(8000)}, 1},
        {"tone in one window stays", {tone_once}, 1},
        {"leading silence dropped", {quiet, quiet, speech, quiet, speech}, 3},
        {"only silence", {quiet, quiet}, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        set_call_state(phone::call_leaving_message);
        std::string all;
        for (const auto& second : c.seconds) {
            all += second;
        }
        captured(all);
        audio::collect_recording(false);
        std::lock_guard lock(phone::state_mutex);
        EXPECT_EQ(phone::recorded_secs, c.kept_secs) << c.name;
        EXPECT_EQ(phone::message_tape.size(), static_cast<std::size_t>(c.kept_secs) * 1625) << c.name;
        EXPECT_EQ(phone::tape_sound_started, c.kept_secs > 0) << c.name;
        // The status text is written only when a second is kept, so the silent case leaves it
        // empty.
        EXPECT_EQ(phone::status_text, c.kept_secs > 0 ? "Recording  " + std::to_string(c.kept_secs) + " / 60" : "")
            << c.name;
        EXPECT_EQ(held(), 0u) << c.name;
    }
}

// Whether sound has started is remembered between runs in tape_sound_started. The first silent
// second is dropped, the speech is kept, and the later silent second is kept too although its own
// run contains no speech, which makes 2.
TEST_F(CaptureAnalysis, QuietSecondAfterSpeechInAnEarlierRunStays) {
    set_call_state(phone::call_leaving_message);
    captured(silence(8000));
    audio::collect_recording(false);
    captured(speech_like(8000));
    audio::collect_recording(false);
    captured(silence(8000) + silence(4000));
    audio::collect_recording(false);
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::recorded_secs, 2);
    EXPECT_EQ(held(), 8000u);  // half a second waits for more
}

// At 16000 bytes a second, 1600 bytes are 100 ms. With flush set, a remainder of that size or more
// is recorded and counted as a full second, even at a quarter of one (4000 bytes). A shorter
// remainder is not recorded and stays in the buffer, and without flush so does a longer one.
TEST_F(CaptureAnalysis, FlushTakesALastPartOf100MsOrMore) {
    const struct {
        std::size_t left_bytes;
        bool flush;
        std::int32_t kept_secs;
        std::size_t still_held;
    } cases[] = {
        {1500, true, 0, 1500},
        {1600, true, 1, 0},
        {4000, true, 1, 0},
        {4000, false, 0, 4000},
        {15998, true, 1, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        set_call_state(phone::call_leaving_message);
        captured(speech_like(c.left_bytes / 2));
        audio::collect_recording(c.flush);
        EXPECT_EQ(held(), c.still_held) << c.left_bytes << " " << c.flush;
        std::lock_guard lock(phone::state_mutex);
        EXPECT_EQ(phone::recorded_secs, c.kept_secs) << c.left_bytes << " " << c.flush;
    }
}

// The 2000 captured samples are filled up with 6000 silent ones to a full second before encoding,
// which keeps the tape at 1625 bytes per counted second. The exact comparison works because
// gsm_encode starts from a fresh state on each call.
TEST_F(CaptureAnalysis, FlushedPartIsPaddedWithSilence) {
    set_call_state(phone::call_leaving_message);
    const std::string part = speech_like(2000);
    captured(part);
    audio::collect_recording(true);
    std::string tape;
    {
        std::lock_guard lock(phone::state_mutex);
        tape = phone::message_tape;
    }
    EXPECT_EQ(tape, audio::gsm_encode(part + silence(6000)));
}

// One run takes at most the limit's worth of seconds from the buffer, and what it takes beyond the
// room left on the tape is lost. With 59 recorded and 3 captured, one second is kept, two vanish
// and nothing is held; with 0 recorded and 62 captured, 60 are kept and 2 stay in the buffer. A
// tape that is already full gets no status text.
TEST_F(CaptureAnalysis, MessageStopsAt60SecondsAndGreetingAt10) {
    const struct {
        std::int32_t state;
        std::int32_t already;
        std::size_t captured_secs;
        std::int32_t recorded_after;
        std::size_t held_after_secs;
        const char* status;
    } cases[] = {
        {phone::call_leaving_message, 59, 3, 60, 0, "Recording  60 / 60"},
        {phone::call_leaving_message, 60, 1, 60, 0, ""},
        {phone::call_leaving_message, 0, 62, 60, 2, "Recording  60 / 60"},
        {phone::call_recording_greeting, 9, 2, 10, 0, "Greeting  10 / 10"},
        {phone::call_recording_greeting, 0, 12, 10, 2, "Greeting  10 / 10"},
        {phone::call_recording_greeting, 3, 1, 4, 0, "Greeting  4 / 10"},
    };
    const std::string one_second = speech_like(8000);
    for (const auto& c : cases) {
        SetUp();
        {
            std::lock_guard lock(phone::state_mutex);
            phone::call_state = c.state;
            phone::recorded_secs = c.already;
            phone::tape_sound_started = c.already > 0;
            // Filler of the size that the recorded seconds would have, so that the tape length and
            // recorded_secs agree before the run, as the size check afterwards requires.
            phone::message_tape.assign(static_cast<std::size_t>(c.already) * 1625, 'x');
        }
        for (std::size_t s = 0; s < c.captured_secs; ++s) {
            captured(one_second);
        }
        audio::collect_recording(false);
        EXPECT_EQ(held(), c.held_after_secs * 16000) << c.state << " " << c.already;
        std::lock_guard lock(phone::state_mutex);
        EXPECT_EQ(phone::recorded_secs, c.recorded_after) << c.state << " " << c.already;
        EXPECT_EQ(phone::message_tape.size(), static_cast<std::size_t>(c.recorded_after) * 1625);
        EXPECT_EQ(phone::status_text, c.status) << c.state << " " << c.already;
    }
}

// With the codec closed the second is still taken from the buffer, but as nothing can be encoded
// it must not count as recorded or mark the sound as started.
TEST_F(CaptureAnalysis, ClosedCodecRecordsNothing) {
    set_call_state(phone::call_leaving_message);
    audio::gsm_codec_close();
    captured(speech_like(8000));
    audio::collect_recording(false);
    EXPECT_EQ(held(), 0u);
    ASSERT_TRUE(audio::gsm_codec_open());
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::recorded_secs, 0);
    EXPECT_FALSE(phone::tape_sound_started);
}

}  // namespace
