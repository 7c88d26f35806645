// Against the private PulseAudio server of scripts/run-tests.sh (skipped without it): the real sound layer under
// the phone's own device list, pump and microphone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "phone/audio/tones.hpp"
#include "support/pulse_tools.hpp"
#include "tone_power.hpp"
#include "audio_fixture.hpp"

namespace {

using namespace phone::audio;
namespace sound = platform::audio;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct PulseSound : ::testing::Test {
    void SetUp() override {
        if (!test_support::pulse_server_configured()) GTEST_SKIP() << "no private sound server (PULSE_SERVER)";
        sound::use_sound_backend(nullptr);
        audio_test::reset_audio_globals();
        test_support::install_post_recorder();
        phone::app_running = true;
    }
    void TearDown() override {
        if (!test_support::pulse_server_configured()) return;
        phone::app_running = false;
        audio_test::reset_audio_globals();
        test_support::remove_post_recorder();
        if (module >= 0) test_support::pulse_unload_module(module);
    }

    // A null speaker of this test's own, so that tests running at the same time do not hear each other.
    std::string own_speaker(const std::string& stem) {
        name = test_support::pulse_unique_name(stem);
        module = test_support::pulse_load_null_sink(name);
        return module >= 0 ? name : std::string();
    }

    static void choose(const std::string& id) {
        std::lock_guard lock(output_mutex);
        phone::output_device_id = id;
    }

    // The audio thread's work in real time for a while.
    static void pump_for(milliseconds duration) {
        const auto until = steady_clock::now() + duration;
        while (steady_clock::now() < until) {
            audio_pump_tick();
            std::this_thread::sleep_for(milliseconds(pump_interval_ms));
        }
    }

    std::string name;
    int module = -1;
};

// Reads whole buffers from a capture stream on a thread of its own until stopped.
struct recorder {
    explicit recorder(const std::string& source) : stream(sound::sound().capture_open(source)) {
        if (stream != nullptr) reader = std::thread([this] { read(); });
    }
    ~recorder() { stop(); }
    void read() {
        std::string buffer;
        while (sound::sound().capture_read(stream, buffer)) {
            std::lock_guard lock(mutex);
            sizes.push_back(buffer.size());
            times.push_back(steady_clock::now());
            audio += buffer;
        }
    }
    void stop() {
        if (stream == nullptr) return;
        sound::sound().capture_stop(stream);
        reader.join();
        sound::sound().capture_close(stream);
        stream = nullptr;
    }
    std::size_t buffers() {
        std::lock_guard lock(mutex);
        return sizes.size();
    }
    // Buffers that hold more than faint noise.
    std::size_t loud_buffers() {
        std::lock_guard lock(mutex);
        std::size_t loud = 0;
        for (std::size_t first = 0; first + 3200 <= audio.size(); first += 3200) {
            long long energy = 0;
            for (std::size_t i = first / 2; i < (first + 3200) / 2; ++i) energy += std::abs(pcm_sample(audio, i));
            if (energy > 1600 * 1000) ++loud;
        }
        return loud;
    }
    bool wait_for_buffers(std::size_t count, milliseconds limit) {
        const auto until = steady_clock::now() + limit;
        while (buffers() < count && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
        return buffers() >= count;
    }

    sound::sound_capture* stream;
    std::thread reader;
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    std::vector<steady_clock::time_point> times;
    std::string audio;
};

TEST_F(PulseSound, TheNullSpeakerIsAUsableDeviceAndTheNullMicrophoneAnInput) {
    bool listed = false;
    for (const output_device_entry& entry : enumerate_output_devices()) {
        if (entry.id == "nullout") {
            listed = true;
            EXPECT_EQ(entry.label, "Null Output");
        }
    }
    EXPECT_TRUE(listed);
    EXPECT_TRUE(output_device_available());
    EXPECT_TRUE(sound::sound().input_available());
    sound::sound_format mix;
    ASSERT_TRUE(sound::sound().mix_format("nullout", mix));
    EXPECT_GT(mix.rate, 0);
    EXPECT_EQ(mix.block_align, mix.channels * mix.bits / 8);
    EXPECT_FALSE(sound::sound().mix_format("no_such_speaker", mix));
    EXPECT_EQ(sound::sound().output_open("no_such_speaker", sound::sound_format{}, 1000), nullptr);
}

TEST_F(PulseSound, ARingToneThroughThePumpComesBackFromTheSpeakersMonitor) {
    const std::string speaker = own_speaker("ring");
    ASSERT_FALSE(speaker.empty());
    choose(speaker);
    recorder monitor(speaker + ".monitor");
    ASSERT_NE(monitor.stream, nullptr);
    play_ring_tone();
    // The null speaker passes audio on to its monitor with a latency of its own (up to about two seconds), and
    // the monitor misses the first few hundred milliseconds after the speaker wakes from idle.
    const auto until = steady_clock::now() + milliseconds(10'000);
    while (monitor.loud_buffers() < 2 && steady_clock::now() < until) pump_for(milliseconds(100));
    monitor.stop();
    {
        std::lock_guard lock(output_mutex);
        ASSERT_EQ(output_streams.size(), 1u);
        EXPECT_EQ(output_streams[0].device_id, speaker);
    }
    const std::string& audio = monitor.audio;
    ASSERT_GE(monitor.loud_buffers(), 2u);
    // The loudest quarter second of what came back.
    std::size_t best = 0;
    double best_energy = -1;
    for (std::size_t first = 0; first + 2000 <= audio.size() / 2; first += 250) {
        double energy = 0;
        for (std::size_t i = first; i < first + 2000; i += 4) energy += std::abs(pcm_sample(audio, i));
        if (energy > best_energy) {
            best_energy = energy;
            best = first;
        }
    }
    const double p440 = audio_test::tone_power(audio, best, 2000, 440);
    const double p480 = audio_test::tone_power(audio, best, 2000, 480);
    double other = 1;
    for (const double f : {200.0, 700.0, 1200.0, 2000.0}) other += audio_test::tone_power(audio, best, 2000, f);
    EXPECT_GT(p440, 20 * other);
    EXPECT_GT(p480, 20 * other);
}

TEST_F(PulseSound, CaptureDeliversWhole200MillisecondBuffersAt8kHz) {
    recorder microphone("");
    ASSERT_NE(microphone.stream, nullptr);
    // The server may hand over what it already holds in one burst at first; after that the buffers come in
    // real time, five of 8000 samples a second in about a second.
    ASSERT_TRUE(microphone.wait_for_buffers(14, milliseconds(10'000)));
    microphone.stop();
    for (const std::size_t size : microphone.sizes) EXPECT_EQ(size, 3200u);
    const std::size_t n = microphone.times.size();
    const auto span = std::chrono::duration_cast<milliseconds>(microphone.times[n - 1] - microphone.times[n - 6]);
    EXPECT_GE(span.count(), 700);

    // The phone's microphone hands the same buffers on.
    ASSERT_TRUE(open_microphone());
    const auto until = steady_clock::now() + milliseconds(10'000);
    std::size_t held = 0;
    while (held < 9600 && steady_clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(20));
        std::lock_guard lock(audio_mutex);
        held = capture_buffer.size();
    }
    close_microphone();
    EXPECT_GE(held, 9600u);
    std::lock_guard lock(audio_mutex);
    EXPECT_EQ(capture_buffer.size() % 3200, 0u);
}

TEST_F(PulseSound, AMessageThatHasPlayedReportsItsEnd) {
    const std::string speaker = own_speaker("message");
    ASSERT_FALSE(speaker.empty());
    choose(speaker);
    const auto started = steady_clock::now();
    ASSERT_EQ(start_message_playback("ima", std::string(4000, '\x11')), playback_start_result::started);  // 1 s
    const auto until = started + milliseconds(10'000);
    while (test_support::count_posts(phone::msg_playback_ended) == 0 && steady_clock::now() < until) {
        pump_for(milliseconds(pump_interval_ms));
    }
    EXPECT_EQ(test_support::count_posts(phone::msg_playback_ended), 1);
    EXPECT_FALSE(playback_playing.load());
    // Not before the speaker could have played it.
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(steady_clock::now() - started).count(), 900);
}

TEST_F(PulseSound, ASpeakerUnloadedWhilePlayingIsGoneWithoutHangOrCrash) {
    const std::string speaker = own_speaker("gone");
    ASSERT_FALSE(speaker.empty());
    choose(speaker);
    for (int i = 0; i < 4; ++i) play_ring_tone();
    pump_for(milliseconds(200));
    {
        std::lock_guard lock(output_mutex);
        ASSERT_EQ(output_streams.size(), 1u);
        ASSERT_EQ(output_streams[0].device_id, speaker);
    }
    ASSERT_TRUE(test_support::pulse_unload_module(module));
    module = -1;
    bool dropped = false;
    const auto until = steady_clock::now() + milliseconds(5'000);
    while (!dropped && steady_clock::now() < until) {
        audio_pump_tick();
        std::lock_guard lock(output_mutex);
        dropped = output_streams.empty() || output_streams[0].device_id != speaker;
        if (!dropped) std::this_thread::sleep_for(milliseconds(pump_interval_ms));
    }
    EXPECT_TRUE(dropped);
    // The rest of the tone reopens on a speaker that is still there.
    pump_for(milliseconds(100));
    std::lock_guard lock(output_mutex);
    ASSERT_EQ(output_streams.size(), 1u);
    EXPECT_NE(output_streams[0].device_id, speaker);
    EXPECT_EQ(phone::output_device_id, output_streams[0].device_id);
}

}  // namespace
