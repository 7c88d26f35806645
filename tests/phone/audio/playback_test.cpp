/*
 * Drives playback from queued sound to the speaker, on the test clock and a fake speaker. Chunks
 * of 8 kHz mono PCM enter play_queue, directly or decoded; audio_pump_tick takes them, converts
 * them and writes them, keeping in a stream's pending what the device has no room for. audio_mutex
 * guards the queue, output_mutex the streams. Most tests call the pump themselves, so time moves
 * only when they advance it; the last ones run audio_thread and wait for it in real time. In the
 * sums below 16 bytes of PCM are one millisecond.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_fixture.hpp"

namespace {

using namespace phone::audio;
using audio_test::constant_pcm;
using audio_test::set_call_state;
using audio_test::speaker;

struct Playback : audio_test::AudioTest {
    void SetUp() override {
        // The base goes first; the speaker is then added to the fake sound layer it prepared.
        AudioTest::SetUp();
        test_support::fake_sound_set_speakers({speaker("spk", "Speakers")});
    }

    // One audio-thread step: the pump runs, 20 ms pass and the speaker plays them.
    static void step() {
        // The pump comes before the clock and the speaker, so sound written in this step is
        // already playing by its end. A test that must see the state right after a tick calls the
        // pump alone.
        audio_pump_tick();
        phone::test_clock_advance(pump_interval_ms);
        test_support::fake_sound_play(pump_interval_ms);
    }

    static std::size_t written_bytes() {
        std::size_t total = 0;
        // Records of closed streams count too, so the total does not fall when a speaker is closed
        // or changed.
        for (const auto& record : test_support::fake_sound_streams()) total += record.written.size();
        return total;
    }

    static std::size_t queued_chunks() {
        std::lock_guard lock(audio_mutex);
        // Counts only what the pump has not taken yet; sound waiting in a stream's pending is not
        // included.
        return play_queue.size();
    }

    // Steps until the speaker has been written to; the number of steps taken before that, or -1.
    static int steps_until_written(int limit) {
        // Compared with the total before the loop, so that writes of earlier rows do not count.
        const std::size_t before = written_bytes();
        for (int i = 0; i < limit; ++i) {
            // The first tick comes before the clock moves, so a result of 0 means no wait, and n
            // means n times 20 ms. The speaker plays nothing here.
            audio_pump_tick();
            if (written_bytes() > before) return i;
            phone::test_clock_advance(pump_interval_ms);
        }
        return -1;
    }
};

TEST_F(Playback, ConnectedCallHoldsAudioBackByTheVoiceLevel) {
    struct row {
        std::int32_t voice;
        std::size_t bytes;
        int steps;  // 20 ms steps before the first write
    };
    // A chunk is let go when enough sound is queued or when the wait has lasted as long as the
    // level asks. Ticks come every 20 ms, so a wait is rounded up: 450 ms / 20 is 22.5, hence 23
    // steps, and 750 ms gives 38.
    const row rows[] = {
        {1, 320, 2},     // 20 ms queued waits 40 ms
        {1, 640, 0},     // 40 ms queued plays at once
        {2, 320, 10},    // 200 ms
        {3, 320, 23},    // 450 ms: the first step at or past it
        {4, 3200, 38},   // 750 ms
        {5, 16000, 55},  // 1000 ms queued waits the whole 1.1 s
        {5, 17600, 0},   // 1100 ms queued plays at once
        {9, 320, 2},     // an unknown level holds back 40 ms
    };
    set_call_state(phone::call_connected);
    for (const row& r : rows) {
        // Each row starts from fresh globals, so the call state and the voice level are set after
        // the reset, not before it.
        audio_test::reset_audio_globals();
        set_call_state(phone::call_connected);
        phone::voice_level = r.voice;
        // constant_pcm counts samples of 2 bytes, so the byte count is halved.
        ASSERT_TRUE(queue_playback_pcm(constant_pcm(r.bytes / 2, 1000)));
        EXPECT_EQ(steps_until_written(100), r.steps) << "voice " << r.voice << ", " << r.bytes << " bytes";
    }
}

TEST_F(Playback, AfterTheHoldEveryChunkFlowsAndADryQueueWaitsAgain) {
    set_call_state(phone::call_connected);
    phone::voice_level = 2;
    // Three chunks of 20 ms, 60 ms in all, are less than the 200 ms of level 2, so it is the time
    // that lets them go and not the amount.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue_playback_pcm(constant_pcm(160, 1000)));
    ASSERT_EQ(steps_until_written(100), 10);
    // Once the hold is over a tick takes one chunk, without a new wait for each.
    EXPECT_EQ(queued_chunks(), 2u);
    phone::test_clock_advance(pump_interval_ms);
    audio_pump_tick();
    EXPECT_EQ(queued_chunks(), 1u);
    phone::test_clock_advance(pump_interval_ms);
    audio_pump_tick();
    EXPECT_EQ(queued_chunks(), 0u);
    phone::test_clock_advance(pump_interval_ms);
    audio_pump_tick();  // the queue ran dry: the timer stops
    {
        std::lock_guard lock(audio_mutex);
        EXPECT_EQ(prebuffer_since, 0u);
    }
    ASSERT_TRUE(queue_playback_pcm(constant_pcm(160, 1000)));
    // The wait starts at the first tick that sees the chunk, not when it is queued. That tick is
    // step 0 here, so step 9 is only 180 ms into the wait and the chunk is still there; the tick
    // after the loop reaches 200 ms.
    for (int i = 0; i < 10; ++i) {
        phone::test_clock_advance(pump_interval_ms);
        audio_pump_tick();
        EXPECT_EQ(queued_chunks(), 1u) << "step " << i;
    }
    phone::test_clock_advance(pump_interval_ms);
    audio_pump_tick();
    EXPECT_EQ(queued_chunks(), 0u);
}

TEST_F(Playback, OutsideACallAQuarterSecondWaitingHoldsTheNextChunk) {
    // 8,000 samples are one second, so each of the three chunks fills the device by itself.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue_playback_pcm(constant_pcm(8000, 1000)));
    audio_pump_tick();  // one second fills the one-second buffer
    EXPECT_EQ(queued_chunks(), 2u);
    audio_pump_tick();  // the device is full: the second second waits as pending audio
    EXPECT_EQ(queued_chunks(), 1u);
    // A whole second is pending, more than the quarter second allowed, so further ticks leave the
    // third chunk in the queue.
    audio_pump_tick();
    audio_pump_tick();
    EXPECT_EQ(queued_chunks(), 1u);
    test_support::fake_sound_play(800);  // pending drops to 0.2 s once written
    // This tick decides about the queue while the full second is still pending, and then writes
    // 0.8 s of it. Only the next tick finds 0.2 s waiting, under the limit, and takes the last
    // chunk.
    audio_pump_tick();
    EXPECT_EQ(queued_chunks(), 1u);
    audio_pump_tick();
    EXPECT_EQ(queued_chunks(), 0u);
}

TEST_F(Playback, ACallsSpeakerHoldsLittleWhileMessagesAreHandedOverASecondAtATime) {
    // A message opens a stream that takes a second at once.
    ASSERT_EQ(start_message_playback("ima", std::string(10000, '\x11')), playback_start_result::started);
    step();
    ASSERT_EQ(test_support::fake_sound_streams().size(), 1u);
    EXPECT_EQ(test_support::fake_sound_streams().back().buffer_ms, whole_output_buffer_ms);
    // One second is 48,000 frames and the step has played 20 ms of it, 960 frames, so well over
    // half must be left.
    EXPECT_GT(test_support::fake_sound_streams().back().queued_frames, 48000u / 2);
    stop_playback();

    // A call that follows gets a stream of its own that the server keeps short; the rest waits with the phone.
    set_call_state(phone::call_connected);
    phone::voice_level = 1;
    // Each chunk is 0.4 s, above the 40 ms of level 1, so the first write needs no wait.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue_playback_pcm(constant_pcm(3200, 1000)));
    ASSERT_GE(steps_until_written(100), 0);
    // A copy, taken right after the first write, so later steps do not change what is checked.
    const auto call_stream = test_support::fake_sound_streams().back();
    EXPECT_EQ(call_stream.buffer_ms, call_output_buffer_ms);
    // Milliseconds turned into frames at 48 kHz: the device may hold no more than the call's short
    // buffer, even though a 0.4 s chunk was ready.
    EXPECT_LE(call_stream.queued_frames, 48000u * call_output_buffer_ms / 1000);
    // 0.4 s at 48 kHz are 19,200 frames a chunk. The 100 steps are 2 s, enough for the 1.2 s of
    // sound; the bound only keeps a failure from looping for ever.
    for (int i = 0; i < 100 && test_support::fake_sound_progress().back().written_frames < 3u * 19200; ++i) step();
    EXPECT_EQ(test_support::fake_sound_progress().back().written_frames, 3u * 19200) << "the whole call was played";
}

TEST_F(Playback, VolumeIsAppliedWithSaturation) {
    struct row {
        std::int32_t volume;
        std::int16_t in;
        std::int16_t out;
    };
    // The sample is multiplied by the percentage and divided by 100, then held within 16 bits:
    // 20,000 at 200% would be 40,000 and becomes 32,767. Fractions are cut towards zero: -3 at 50%
    // is -1.5 and gives -1, 101 at 150% is 151.5 and gives 151.
    const row rows[] = {{200, 20000, 32767}, {200, -20000, -32768}, {50, -3, -1}, {150, 101, 151}, {100, -7, -7}};
    for (const row& r : rows) {
        audio_test::reset_audio_globals();
        phone::volume_percent = r.volume;
        ASSERT_TRUE(queue_playback_pcm(constant_pcm(160, r.in)));
        // One tick is enough, since outside a call nothing is held back.
        audio_pump_tick();
        const auto records = test_support::fake_sound_streams();
        ASSERT_FALSE(records.empty());
        const std::string& written = records.back().written;
        // 160 samples are 20 ms, which is 960 frames of 4 bytes at 48 kHz stereo. The exact size
        // also shows that the newest record holds this row's chunk alone.
        ASSERT_EQ(written.size(), 960u * 4);
        EXPECT_EQ(pcm_sample(written, 0), r.out) << r.volume << "% of " << r.in;
        EXPECT_EQ(pcm_sample(written, 1), r.out);
    }
}

TEST_F(Playback, QueueingRefusesTooShortOrOddAudio) {
    // 319 bytes are too short and odd, 1,001 are long enough but odd, and 320, or 20 ms, is the
    // least accepted.
    EXPECT_FALSE(queue_playback_pcm(std::string(319, '\0')));
    EXPECT_FALSE(queue_playback_pcm(std::string(1001, '\0')));
    EXPECT_TRUE(queue_playback_pcm(std::string(320, '\0')));
    // Refused by a bound of its own: decoded, this would be 400 bytes, which queue_playback_pcm
    // would take. Nothing is queued, so the count stays 1.
    EXPECT_FALSE(play_encoded_audio("ima", std::string(100, '\x11')));
    EXPECT_EQ(queued_chunks(), 1u);
    {
        std::lock_guard lock(audio_mutex);
        // Emptied so that the chunks counted next come from the decoder alone.
        play_queue.clear();
    }
    ASSERT_TRUE(play_encoded_audio("ima", std::string(10000, '\x11')));
    {
        std::lock_guard lock(audio_mutex);
        // 40,000 bytes of decoded sound are cut into pieces of one second at most: 16,000, 16,000
        // and the remaining 8,000.
        ASSERT_EQ(play_queue.size(), 3u);
        EXPECT_EQ(play_queue[0].size(), 16000u);
        EXPECT_EQ(play_queue[1].size(), 16000u);
        EXPECT_EQ(play_queue[2].size(), 8000u);
        play_queue.clear();
    }
    // Anything but "ima" is GSM 6.10: 26 blocks are one second and one block more.
    EXPECT_FALSE(play_encoded_audio("gsm", std::string(64, '\0')));
    // A block is 65 bytes and decodes to 320 samples, 640 bytes. 25 of the 26 blocks make the full
    // second and the last one stands alone; the 64 bytes above are one short of a block.
    ASSERT_TRUE(play_encoded_audio("", std::string(1690, '\0')));
    std::lock_guard lock(audio_mutex);
    ASSERT_EQ(play_queue.size(), 2u);
    EXPECT_EQ(play_queue[0].size(), 16000u);
    EXPECT_EQ(play_queue[1].size(), 640u);
}

TEST_F(Playback, TheQueueKeepsItsNewestAudioWithinItsBound) {
    // A call partner sending a second of audio at a time, faster than anything plays, and through each way in.
    for (int second = 0; second <= 100; ++second) {
        // Each second is filled with its own number, so the chunk left at the back can be told
        // from the others.
        std::string pcm(16000, static_cast<char>(second));
        if (second % 2 == 0) ASSERT_TRUE(queue_playback_pcm(pcm));
        else ASSERT_TRUE(play_encoded_audio("gsm", std::string(1625, static_cast<char>(second))));
    }
    // Two bytes over, not one, so that the length stays even and the size is the only ground for
    // refusal. The checks below also show that the refused chunk pushed nothing out.
    EXPECT_FALSE(queue_playback_pcm(std::string(play_queue_limit_bytes + 2, '\0'))) << "no single chunk past it";
    std::lock_guard lock(audio_mutex);
    std::size_t queued = 0;
    for (const std::string& chunk : play_queue) queued += chunk.size();
    EXPECT_LE(queued, play_queue_limit_bytes);
    // Old sound goes in whole chunks of 16,000 bytes, so the queue may end up to one chunk below
    // its limit, but not further.
    EXPECT_GE(queued, play_queue_limit_bytes - 16000);
    EXPECT_TRUE(play_queue.back() == std::string(16000, static_cast<char>(100))) << "the newest audio stays";
}

TEST_F(Playback, AMessageThatDrainsReportsItsEndOnce) {
    // 2.5 s of sound, more than the device holds at once, so the end must wait for the queue, the
    // pending sound and the device.
    ASSERT_EQ(start_message_playback("ima", std::string(10000, '\x11')), playback_start_result::started);
    EXPECT_TRUE(playback_playing.load());
    int steps = 0;
    // 500 steps are 10 s, four times the length of the message, so a missing end stops the loop
    // and fails the check after it.
    while (test_support::count_posts(phone::msg_playback_ended) == 0 && steps < 500) {
        step();
        ++steps;
    }
    ASSERT_EQ(test_support::count_posts(phone::msg_playback_ended), 1);
    EXPECT_FALSE(playback_playing.load());
    // Ended only once everything was written and played: 2.5 s of audio at 48 kHz stereo.
    EXPECT_EQ(written_bytes(), 120000u * 4);
    EXPECT_EQ(test_support::fake_sound_streams().back().queued_frames, 0u);
    // 2.5 s at 20 ms a step: an end reported sooner would cut the sound off.
    EXPECT_GE(steps, 125);
    const auto posts = test_support::recorded_posts();
    EXPECT_EQ(posts.back().window, test_support::recorder_card_window);
    // The pump goes on running with nothing left to play and must not report the end again.
    for (int i = 0; i < 20; ++i) step();
    EXPECT_EQ(test_support::count_posts(phone::msg_playback_ended), 1);
}

TEST_F(Playback, AWorkersStopTellsBothWindowsOnlyWhenAMessageWasPlaying) {
    stop_playback_and_notify();
    EXPECT_EQ(test_support::count_posts(phone::msg_playback_ended), 0) << "nothing was playing";
    ASSERT_EQ(start_message_playback("ima", std::string(10000, '\x11')), playback_start_result::started);
    step();
    stop_playback_and_notify();
    EXPECT_FALSE(playback_playing.load());
    std::vector<std::uint64_t> told;
    for (const auto& post : test_support::recorded_posts()) {
        if (post.message == phone::msg_playback_ended) told.push_back(post.window);
    }
    // The order is part of the check: the card window is told first, then the main window.
    EXPECT_EQ(told, (std::vector<std::uint64_t>{test_support::recorder_card_window,
                                                 test_support::recorder_main_window}));
    // Had the stop left the message's state behind, the pump would find everything drained in
    // these steps and post a third time.
    for (int i = 0; i < 20; ++i) step();
    EXPECT_EQ(test_support::count_posts(phone::msg_playback_ended), 2) << "the stopped message reports no end";
}

TEST_F(Playback, LiveAudioAndTonesNeverReportAnEnd) {
    ASSERT_TRUE(queue_playback_pcm(constant_pcm(800, 1000)));
    // 20 steps are 400 ms, ample for 100 ms of sound to drain; the queue runs dry just as after a
    // message, but no message was started.
    for (int i = 0; i < 20; ++i) step();
    EXPECT_GT(written_bytes(), 0u);
    EXPECT_EQ(test_support::count_posts(phone::msg_playback_ended), 0);
}

TEST_F(Playback, StartWithoutSpeakerOrAudioFails) {
    test_support::fake_sound_set_speakers({});
    // The audio itself would do, ten blocks of 65 bytes, so the result can only come from the
    // missing speaker.
    EXPECT_EQ(start_message_playback("gsm", std::string(650, '\0')), playback_start_result::no_output);
    EXPECT_FALSE(playback_playing.load());
    test_support::fake_sound_set_speakers({speaker("spk", "Speakers")});
    EXPECT_EQ(start_message_playback("ima", std::string(20, '\0')), playback_start_result::nothing_to_play);
    EXPECT_FALSE(playback_playing.load());
    // A failed start leaves no start time, so no elapsed time is shown for it.
    EXPECT_EQ(playback_started_at.load(), 0);
}

TEST_F(Playback, PauseHoldsEverythingAndResumeContinuesTheShownTime) {
    ASSERT_EQ(start_message_playback("ima", std::string(10000, '\x11')), playback_start_result::started);
    step();
    // Taken after one step, when part of the message is in the device and part still in the queue:
    // the pause has to hold both.
    const std::size_t queued = queued_chunks();
    phone::test_clock_advance(5000);
    // 5,020 ms have passed with the step before, and whole seconds are shown.
    EXPECT_EQ(playback_elapsed_secs(), 5);
    toggle_playback_pause();
    EXPECT_TRUE(playback_paused.load());
    EXPECT_STREQ(playback_pause_button_text(), "Resume");
    // The device itself is stopped as well, otherwise the sound already written would play on.
    EXPECT_FALSE(test_support::fake_sound_streams().back().started);
    const std::size_t written = written_bytes();
    for (int i = 0; i < 500; ++i) step();  // ten seconds
    EXPECT_EQ(queued_chunks(), queued);
    EXPECT_EQ(written_bytes(), written);
    EXPECT_EQ(playback_elapsed_secs(), 5);
    toggle_playback_pause();
    EXPECT_FALSE(playback_paused.load());
    EXPECT_STREQ(playback_pause_button_text(), "Pause");
    EXPECT_TRUE(test_support::fake_sound_streams().back().started);
    // The ten seconds of the pause are left out. Counting goes on from 5.02 s, so two more seconds
    // show 7.
    EXPECT_EQ(playback_elapsed_secs(), 5);
    phone::test_clock_advance(2000);
    EXPECT_EQ(playback_elapsed_secs(), 7);
    step();
    // The first step played 20 ms and so made room in the device, which this tick can fill again.
    EXPECT_GT(written_bytes(), written);
}

TEST_F(Playback, PauseDoesNothingWhenNoMessagePlays) {
    toggle_playback_pause();
    EXPECT_FALSE(playback_paused.load());
}

TEST_F(Playback, StopFlushesEverythingAndNoEndFollows) {
    ASSERT_EQ(start_message_playback("ima", std::string(10000, '\x11')), playback_start_result::started);
    // After the first step a second of sound is in the device; the second step takes the next
    // chunk, of which only 20 ms fit. The stop thus finds sound in all three places: the queue,
    // pending and the device.
    step();
    step();
    const std::int32_t generation = playback_generation.load();
    stop_playback();
    // The generation goes up with a stop, which is how a pump already holding a chunk can tell
    // that the chunk is out of date.
    EXPECT_EQ(playback_generation.load(), generation + 1);
    EXPECT_FALSE(playback_playing.load());
    EXPECT_EQ(playback_started_at.load(), 0);
    EXPECT_EQ(queued_chunks(), 0u);
    const auto record = test_support::fake_sound_streams().back();
    EXPECT_EQ(record.resets, 1);
    EXPECT_EQ(record.queued_frames, 0u);
    // The stream is emptied but stays open and running.
    EXPECT_TRUE(record.started);
    {
        std::lock_guard lock(output_mutex);
        ASSERT_EQ(output_streams.size(), 1u);
        EXPECT_TRUE(output_streams[0].pending.empty());
        // Cleared with the rest, or the pump would later see a drained speaker and report an end
        // for the stopped message.
        EXPECT_FALSE(output_fed);
    }
    for (int i = 0; i < 100; ++i) step();
    EXPECT_EQ(test_support::count_posts(phone::msg_playback_ended), 0);

    // The next playback starts clean and ends normally.
    ASSERT_EQ(start_message_playback("gsm", std::string(65, '\0')), playback_start_result::started);
    for (int i = 0; i < 100 && test_support::count_posts(phone::msg_playback_ended) == 0; ++i) step();
    EXPECT_EQ(test_support::count_posts(phone::msg_playback_ended), 1);
    EXPECT_EQ(test_support::fake_sound_streams().back().written.size(), 1920u * 4);
}

TEST_F(Playback, AChunkTakenJustBeforeAStopIsNotWritten) {
    // Connected, so that the pump takes the chunk before it first needs the output lock.
    set_call_state(phone::call_connected);
    ASSERT_TRUE(queue_playback_pcm(constant_pcm(800, 1000)));
    // Taken before the pump starts, so that the pump can take the chunk but must stop before
    // writing it.
    std::unique_lock output_lock(output_mutex);
    std::thread pump(audio_pump_tick);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queued_chunks() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(queued_chunks(), 0u);  // taken; the pump now waits for the output lock
    const std::int32_t generation = playback_generation.load();
    std::thread stopper(stop_playback);
    // The generation rises although this test still holds the output lock, so stop_playback raises
    // it before waiting for that lock. Releasing the lock earlier would let the pump write before
    // there was any stop to notice.
    while (playback_generation.load() == generation && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Either thread may get the lock first. If the pump does, it must see the new generation and
    // drop its chunk; both orders have to end with nothing written.
    output_lock.unlock();
    pump.join();
    stopper.join();
    EXPECT_EQ(written_bytes(), 0u);
    std::lock_guard lock(output_mutex);
    for (const output_stream& stream : output_streams) EXPECT_TRUE(stream.pending.empty());
}

TEST_F(Playback, ASpeakerThatVanishesIsDroppedAndTheNextChunkReopens) {
    test_support::fake_sound_set_speakers({speaker("usb", "USB Headset"), speaker("spk", "Speakers")});
    // 100 ms of sound, of which one step plays 20 ms, so the speaker vanishes with sound still in
    // it.
    ASSERT_TRUE(queue_playback_pcm(constant_pcm(800, 1000)));
    step();
    ASSERT_EQ(test_support::fake_sound_output_opens(), 1);
    // No device is saved, so the first in the list is opened.
    EXPECT_EQ(test_support::fake_sound_streams()[0].device_id, "usb");

    test_support::fake_sound_remove_speaker("usb");
    // Nothing is queued now; the pump finds the loss while looking after the open stream, and
    // drops it.
    step();
    {
        std::lock_guard lock(output_mutex);
        EXPECT_TRUE(output_streams.empty());
    }
    EXPECT_TRUE(test_support::fake_sound_streams()[0].closed);
    for (int i = 0; i < 5; ++i) step();  // nothing to play: nothing opens
    EXPECT_EQ(test_support::fake_sound_output_opens(), 1);

    ASSERT_TRUE(queue_playback_pcm(constant_pcm(800, 1000)));
    step();
    ASSERT_EQ(test_support::fake_sound_output_opens(), 2);
    EXPECT_EQ(test_support::fake_sound_streams()[1].device_id, "spk");
    // 100 ms are 4,800 frames, so the second chunk arrives whole on the new speaker.
    EXPECT_EQ(test_support::fake_sound_streams()[1].written.size(), 4800u * 4);
    std::lock_guard lock(output_mutex);
    EXPECT_EQ(phone::output_device_id, "spk");
}

TEST_F(Playback, AChosenDeviceOpensWithTheNextChunkAndNoSpeakerLosesIt) {
    test_support::fake_sound_set_speakers({speaker("a", "Speakers"), speaker("b", "Headphones")});
    ASSERT_TRUE(queue_playback_pcm(constant_pcm(800, 1000)));
    step();
    {
        std::lock_guard lock(output_mutex);
        // Only the id changes here; the stream on "a" stays open until the pump has a chunk for
        // "b".
        phone::output_device_id = "b";
    }
    ASSERT_TRUE(queue_playback_pcm(constant_pcm(800, 1000)));
    step();
    auto records = test_support::fake_sound_streams();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].closed);
    EXPECT_EQ(records[1].device_id, "b");

    {
        std::lock_guard lock(output_mutex);
        close_output_streams();
    }
    test_support::fake_sound_set_speakers({});
    ASSERT_TRUE(queue_playback_pcm(constant_pcm(800, 1000)));
    step();
    // Without a speaker the chunk is taken and lost rather than kept, so old sound does not burst
    // out when a speaker is plugged in later.
    EXPECT_EQ(queued_chunks(), 0u);
    EXPECT_EQ(test_support::fake_sound_output_opens(), 2);
}

TEST_F(Playback, ThePumpSaysWhetherTheAudioThreadMaySleep) {
    struct row {
        const char* what;
        // A plain function pointer, which lambdas without captures convert to. It returns void, as
        // ASSERT_TRUE needs, and a failure inside leaves only the lambda.
        void (*arrange)();
        bool more;
    };
    // The pump asks for another tick only where time alone can change something: sound to be
    // played, or a chunk whose hold will run out. A call state by itself is no reason, nor is a
    // paused message with its chunk still queued.
    const row rows[] = {
        {"nothing queued, no call", [] {}, false},
        {"a chunk queued", [] { ASSERT_TRUE(queue_playback_pcm(constant_pcm(8000, 1000))); }, true},
        {"a call ringing out, no tone queued", [] { set_call_state(phone::call_calling); }, false},
        {"a connected call with nothing heard yet", [] { set_call_state(phone::call_connected); }, false},
        {"a connected call with a chunk held back", [] {
             // 100 ms against the 1.1 s of level 5, so the tick leaves the chunk in the queue.
             set_call_state(phone::call_connected);
             phone::voice_level = 5;
             ASSERT_TRUE(queue_playback_pcm(constant_pcm(800, 1000)));
         }, true},
        {"a message paused", [] {
             ASSERT_TRUE(queue_playback_pcm(constant_pcm(8000, 1000)));
             // The flags are set directly, so the row has a paused message without a stream behind
             // it.
             playback_playing = true;
             playback_paused = true;
         }, false},
    };
    for (const row& r : rows) {
        audio_test::reset_audio_globals();
        set_call_state(phone::call_idle);
        r.arrange();
        EXPECT_EQ(audio_pump_tick(), r.more) << r.what;
    }
    // Sound written to the speaker keeps the pump going until the speaker has played it.
    audio_test::reset_audio_globals();
    set_call_state(phone::call_idle);
    ASSERT_TRUE(queue_playback_pcm(constant_pcm(800, 1000)));
    // The tick empties the queue but still asks for another, because 100 ms of sound are now in
    // the speaker.
    EXPECT_TRUE(audio_pump_tick());
    EXPECT_EQ(queued_chunks(), 0u);
    EXPECT_TRUE(audio_pump_tick()) << "the speaker has not played it yet";
    test_support::fake_sound_play(1000);
    EXPECT_FALSE(audio_pump_tick());
}

// An idle audio thread sleeps on its own signal, not on the clock: queued sound wakes it although the clock never
// moved (a 20 ms tick would still be asleep).
TEST_F(Playback, AnIdleAudioThreadSleepsUntilSoundIsQueued) {
    std::thread audio(audio_thread);
    // The thread must be asleep before the chunk is queued; otherwise it could find the chunk on
    // its first pass and no waking would be tested.
    ASSERT_TRUE(phone::test_clock_wait_for_sleepers(1, 10'000));
    ASSERT_TRUE(queue_playback_pcm(constant_pcm(800, 1000)));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queued_chunks() != 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(queued_chunks(), 0u);
    // Wherever the thread is now, a stopped test clock ends its sleep, and it sees the program end.
    phone::app_running = false;
    phone::test_clock_stop();
    audio.join();
}

// In a connected call the audio thread sleeps between the peer's chunks, each of which wakes it: both are played
// although the clock never moved, and in between the thread waits on its signal, not on a 20 ms tick.
TEST_F(Playback, InACallEachChunkWakesTheSleepingAudioThread) {
    set_call_state(phone::call_connected);
    phone::voice_level = 1;  // 40 ms held back: a 100 ms chunk plays at once
    std::thread audio(audio_thread);
    const auto played_after = [](std::size_t bytes) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (written_bytes() < bytes && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return written_bytes() >= bytes;
    };
    for (int chunk = 1; chunk <= 2; ++chunk) {
        // Waits until the thread is parked again, so that each chunk, the second too, has to wake
        // it.
        ASSERT_TRUE(phone::test_clock_wait_for_parked(1, 10'000)) << "chunk " << chunk;
        test_support::fake_sound_play(1000);  // the speaker has played what it had: a call's buffer is short
        const std::size_t before = written_bytes();
        ASSERT_TRUE(queue_playback_pcm(constant_pcm(800, 1000)));
        // One new byte is enough: the total is compared with the one taken just before queueing.
        EXPECT_TRUE(played_after(before + 1)) << "chunk " << chunk;
    }
    phone::app_running = false;
    phone::test_clock_stop();
    audio.join();
}

TEST_F(Playback, TheAudioThreadRunsUntilTheProgramEnds) {
    ASSERT_TRUE(queue_playback_pcm(constant_pcm(800, 1000)));
    std::thread audio(audio_thread);
    // By the time the thread first sleeps it has made a pass and taken the chunk.
    ASSERT_TRUE(phone::test_clock_wait_for_sleepers(1, 10'000));
    EXPECT_EQ(queued_chunks(), 0u);
    phone::app_running = false;
    // The speaker still holds the sound, so the thread sleeps for one tick; moving the clock by
    // that much lets it see the cleared flag and return.
    phone::test_clock_advance(pump_interval_ms);
    audio.join();
}

}  // namespace
