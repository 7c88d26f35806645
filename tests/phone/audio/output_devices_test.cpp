/*
 * Checks the way from the sound layer's device list to an open speaker stream: filtering and
 * labelling devices, choosing one, building the menu, converting 8 kHz mono PCM to the stream's
 * format, and opening or closing streams. The list and resampling tests work on plain values and
 * need no fixture. The stream tests use the fake sound layer and share output_streams and
 * phone::output_device_id, both guarded by output_mutex. open_output_stream and
 * close_output_streams are called with that lock held, reopen_output_stream and
 * choose_output_device without it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "audio_fixture.hpp"

namespace {

using namespace phone::audio;
using audio_test::speaker;
namespace sound = platform::audio;

// Speakers are the default form, so a row that names no form is about the device's name alone.
sound::sound_device device(std::string id, std::string name, std::int32_t form = sound::form_factor_speakers) {
    return {std::move(id), std::move(name), form};
}

std::vector<std::string> labels_of(const std::vector<output_device_entry>& list) {
    std::vector<std::string> labels;
    for (const output_device_entry& entry : list) labels.push_back(entry.label);
    return labels;
}

TEST(OutputDeviceList, FilterAndLabels) {
    struct row {
        const char* what;
        std::vector<sound::sound_device> devices;
        std::vector<std::string> labels;
    };
    // A label is the name cut before its bracket. Where several devices would get the same short
    // label, the earlier ones keep the full name and the last gets the short one: "S (1)", "S
    // (2)", "S (3)" become "S (1)", "S (2)", "S". A cut that would leave nothing is not made.
    // Hidden names match whatever their case, and a hidden device takes no part in the result.
    const row rows[] = {
        {"equal short labels: the last keeps the short one",
         {device("a", "Speakers (Realtek Audio)"), device("b", "Speakers (USB Audio)")},
         {"Speakers (Realtek Audio)", "Speakers"}},
        {"a single device loses its bracket", {device("a", "Headphones (USB)", sound::form_factor_headphones)},
         {"Headphones"}},
        {"a name beginning with the bracket keeps it whole", {device("a", " (Odd)")}, {" (Odd)"}},
        {"graphics, capture cards and digital links are hidden",
         {device("a", "NVIDIA High Definition Audio"), device("b", "HDMI (nViDiA)"), device("c", "AVerMedia Live"),
          device("d", "SPDIF Out"), device("e", "S/PDIF Interface"), device("f", "Digital Audio (HDMI)"),
          device("g", "Desk Speakers")},
         {"Desk Speakers"}},
        {"only speakers, line outs, headphones, headsets and handsets",
         {device("a", "Mic", sound::form_factor_microphone), device("b", "TV", sound::form_factor_digital_display),
          device("c", "Line", sound::form_factor_line_level), device("d", "Set", sound::form_factor_headset),
          device("e", "Hand", sound::form_factor_handset), device("f", "Net", sound::form_factor_remote),
          device("g", "What", sound::form_factor_unknown)},
         {"Line", "Set", "Hand"}},
        {"no name or no id is not listed", {device("a", ""), device("", "Speakers")}, {}},
        {"three equal labels", {device("a", "S (1)"), device("b", "S (2)"), device("c", "S (3)")},
         {"S (1)", "S (2)", "S"}},
    };
    // Whole lists are compared, so the order counts too: what is left stays in the order it was
    // given.
    for (const row& r : rows) {
        EXPECT_EQ(labels_of(usable_output_devices(r.devices)), r.labels) << r.what;
    }
    // Shortening touches the label only; the id and the full name come through unchanged.
    const auto list = usable_output_devices({device("id-1", "Speakers (Realtek Audio)")});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "id-1");
    EXPECT_EQ(list[0].friendly_name, "Speakers (Realtek Audio)");
}

TEST(OutputDeviceList, DefaultChoice) {
    // The main speakers stand second on purpose: answer 1 for an empty id cannot come from simply
    // taking the first entry, which is what the plain list gives.
    const auto main_second = usable_output_devices({device("a", "Speakers"), device("b", "Main Speakers")});
    const auto plain = usable_output_devices({device("a", "Speakers"), device("b", "Headphones")});
    // With nothing to choose from the answer is -1, even when an id is saved.
    EXPECT_EQ(find_output_device({}, "a"), -1);
    EXPECT_EQ(find_output_device(main_second, ""), 1);
    EXPECT_EQ(find_output_device(plain, ""), 0);
    EXPECT_EQ(find_output_device(main_second, "a"), 0);        // the saved choice wins
    EXPECT_EQ(find_output_device(plain, "b"), 1);
    EXPECT_EQ(find_output_device(main_second, "missing"), 1);  // a saved device no longer listed: the default
}

TEST(OutputDeviceList, MenuShowsAtMostTwentyWithTheCurrentChecked) {
    std::vector<sound::sound_device> devices;
    for (int i = 0; i < 25; ++i) devices.push_back(device("id" + std::to_string(i), "Out" + std::to_string(i)));
    // The second argument is an index from 0, while commands count from 1, which leaves 0 free for
    // a menu closed without a choice. Index 4 is therefore command 5, the one item checked below.
    // Of 25 devices the first twenty are shown, Out0 to Out19.
    const auto items = output_menu_items(usable_output_devices(devices), 4);
    ASSERT_EQ(items.size(), 20u);
    EXPECT_EQ(items.front().command, 1);
    EXPECT_EQ(items.back().command, 20);
    EXPECT_EQ(items.back().text, "Out19");
    for (const output_menu_item& item : items) EXPECT_EQ(item.checked, item.command == 5) << item.text;
}

output_stream stream_of(std::int32_t rate, std::int32_t channels, std::int32_t bits, bool is_float) {
    output_stream s;
    s.sample_rate = rate;
    s.channels = channels;
    s.bits = bits;
    // Bytes in one frame, all channels together: 2 channels of 32 bits give 8, 6 channels of 32
    // bits give 24, 2 packed channels of 24 bits give 6.
    s.block_align = channels * bits / 8;
    s.is_float = is_float;
    return s;
}

float float_at(const std::string& bytes, std::size_t offset) {
    float value = 0;
    // Copied rather than read through a cast pointer, since a byte offset in a string need not be
    // aligned for a float.
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

std::int32_t int32_at(const std::string& bytes, std::size_t offset) {
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

TEST(OutputResampling, SizesAndSampleLayouts) {
    // 320 samples at 8 kHz are 40 ms, from which the frame counts below follow: 48,000 Hz gives
    // 1,920, 44,100 Hz gives 1,764 and 8,000 Hz the same 320. The value 16,384 is half of full
    // scale, so the expected result is easy to tell in every sample layout.
    const std::string input = audio_test::constant_pcm(320, 16384);
    struct row {
        output_stream stream;
        std::size_t frames;
    };
    const row rows[] = {
        {stream_of(48000, 2, 32, true), 1920}, {stream_of(48000, 2, 16, false), 1920},
        {stream_of(44100, 2, 16, false), 1764}, {stream_of(44100, 2, 32, true), 1764},
        {stream_of(8000, 1, 16, false), 320},  {stream_of(48000, 6, 32, false), 1920},
    };
    for (const row& r : rows) {
        const std::string out = resample_for_output(r.stream, input);
        // The size is in bytes: 1,764 frames of stereo float, 8 bytes each, make 14,112.
        EXPECT_EQ(out.size(), r.frames * static_cast<std::size_t>(r.stream.block_align))
            << r.stream.sample_rate << " Hz, " << r.stream.channels << " ch, " << r.stream.bits << " bits";
    }

    const std::string as_float = resample_for_output(stream_of(48000, 2, 32, true), input);
    // 16,384 / 32,768 is 0.5. Offsets 0 and 4 are left and right of the first frame; 1919 * 8 + 4
    // is the right channel of the last one, so the mono sample reaches both sides up to the very
    // end.
    EXPECT_FLOAT_EQ(float_at(as_float, 0), 0.5f);
    EXPECT_FLOAT_EQ(float_at(as_float, 4), 0.5f);
    EXPECT_FLOAT_EQ(float_at(as_float, 1919 * 8 + 4), 0.5f);

    const std::string as_int16 = resample_for_output(stream_of(48000, 2, 16, false), input);
    // pcm_sample counts in samples, not bytes: 0 and 1 are the left and right of the first frame.
    EXPECT_EQ(phone::audio::pcm_sample(as_int16, 0), 16384);
    EXPECT_EQ(phone::audio::pcm_sample(as_int16, 1), 16384);

    // Only the first two channels sound; a 32-bit integer slot holds the sample times 65536.
    const std::string six = resample_for_output(stream_of(48000, 6, 32, false), input);
    // The product is 1,073,741,824, which still fits a signed 32-bit integer.
    EXPECT_EQ(int32_at(six, 0), 16384 * 65536);
    EXPECT_EQ(int32_at(six, 4), 16384 * 65536);
    // Channels 2 to 5 must hold zeros: they take up room in each frame but carry silence.
    for (std::size_t c = 2; c < 6; ++c) EXPECT_EQ(int32_at(six, c * 4), 0);

    // Slots the sound layer never asks for still get their own width: packed 24-bit and unsigned 8-bit.
    output_stream packed = stream_of(8000, 2, 24, false);
    const std::string as_24 = resample_for_output(packed, input);
    ASSERT_EQ(as_24.size(), 320u * 6);
    // 16,384 * 256 is 0x400000, stored low byte first as 00 00 40, once for each channel. The
    // length is given because the literal contains zero bytes and would otherwise end at the
    // first.
    EXPECT_EQ(as_24.substr(0, 6), std::string("\x00\x00\x40\x00\x00\x40", 6));
    output_stream bytes = stream_of(8000, 1, 8, false);
    const std::string as_8 = resample_for_output(bytes, input);
    ASSERT_EQ(as_8.size(), 320u);
    // Unsigned 8-bit sound is silent at 128, not at 0; 16,384 / 256 adds 64, giving 192.
    EXPECT_EQ(static_cast<unsigned char>(as_8[0]), 128 + 64);
}

TEST(OutputResampling, InterpolatesBetweenSamplesAndRefusesNothingToConvert) {
    // Two samples, 0 and 600, go from 8 kHz to 24 kHz. Frames 0 to 2 lie at 0, 1/3 and 2/3 of the
    // way between them, giving 0, 200 and 400. Frames 3 to 5 have no following sample to move
    // towards and stay at 600.
    std::string ramp;
    phone::audio::append_pcm_sample(ramp, 0);
    phone::audio::append_pcm_sample(ramp, 600);
    const std::string out = resample_for_output(stream_of(24000, 1, 16, false), ramp);
    ASSERT_EQ(out.size(), 6u * 2);  // 3 frames a sample
    EXPECT_EQ(phone::audio::pcm_sample(out, 0), 0);
    EXPECT_EQ(phone::audio::pcm_sample(out, 1), 200);
    EXPECT_EQ(phone::audio::pcm_sample(out, 2), 400);
    EXPECT_EQ(phone::audio::pcm_sample(out, 3), 600);  // past the last sample it holds
    EXPECT_EQ(phone::audio::pcm_sample(out, 5), 600);

    // A single byte is not a whole sample, and a rate of 0 gives no frames: both return an empty
    // string.
    EXPECT_TRUE(resample_for_output(stream_of(48000, 2, 16, false), std::string(1, '\0')).empty());
    EXPECT_TRUE(resample_for_output(stream_of(0, 2, 16, false), ramp).empty());
    // Frames never round down to nothing.
    std::string one_sample;
    phone::audio::append_pcm_sample(one_sample, 5);
    // One sample at half its rate would be half a frame; one whole frame of 2 bytes comes out
    // instead.
    EXPECT_EQ(resample_for_output(stream_of(4000, 1, 16, false), one_sample).size(), 2u);
}

struct OutputStreams : audio_test::AudioTest {};

TEST_F(OutputStreams, LabelAndAvailability) {
    EXPECT_EQ(output_device_label(), "Output: none");
    EXPECT_FALSE(output_device_available());
    test_support::fake_sound_set_speakers({speaker("a", "Speakers (Realtek Audio)"), speaker("b", "Main Speakers")});
    EXPECT_TRUE(output_device_available());
    // With no device saved the main speakers are named although they come second. Once "a" is
    // saved its bracket goes, as no other device shares the short label.
    EXPECT_EQ(output_device_label(), "Output: Main Speakers");
    {
        std::lock_guard lock(output_mutex);
        phone::output_device_id = "a";
    }
    EXPECT_EQ(output_device_label(), "Output: Speakers");
}

TEST_F(OutputStreams, SavedDeviceMissingOpensTheDefaultAndOnlyThenBecomesIt) {
    test_support::fake_sound_set_speakers({speaker("a", "Speakers"), speaker("b", "Headphones")});
    // Held to the end of the test, because the saved id and the stream list are read and changed
    // around the open.
    std::lock_guard lock(output_mutex);
    phone::output_device_id = "unplugged";
    EXPECT_EQ(find_output_device(enumerate_output_devices(), phone::output_device_id), 0);
    EXPECT_EQ(phone::output_device_id, "unplugged");  // choosing alone changes nothing
    ASSERT_TRUE(open_output_stream());
    ASSERT_EQ(output_streams.size(), 1u);
    EXPECT_EQ(output_streams[0].device_id, "a");
    // The device that really opened replaces the saved id, and only now, after the open succeeded.
    EXPECT_EQ(phone::output_device_id, "a");
    EXPECT_EQ(output_streams[0].sample_rate, 48000);
    // 4 bytes a frame is stereo in 16 bits, the format tried before a device's own.
    EXPECT_EQ(output_streams[0].block_align, 4);
}

TEST_F(OutputStreams, MixFormatFallbackAndRefusal) {
    auto picky = speaker("picky", "Picky");
    picky.refuses_standard = true;
    // In order: rate, channels, bits, bytes a frame, float. This is what the stream must end up
    // with once the device has refused the standard format.
    picky.mix = {44100, 2, 32, 8, true};
    auto deaf = speaker("deaf", "Deaf");
    deaf.refuses_all = true;
    test_support::fake_sound_set_speakers({picky, deaf});

    std::lock_guard lock(output_mutex);
    ASSERT_TRUE(open_output_stream());
    ASSERT_EQ(output_streams.size(), 1u);
    // A reference into output_streams, so it may not be used after the streams are closed below.
    const output_stream& opened = output_streams[0];
    EXPECT_EQ(opened.sample_rate, 44100);
    EXPECT_EQ(opened.channels, 2);
    EXPECT_EQ(opened.bits, 32);
    EXPECT_EQ(opened.block_align, 8);
    EXPECT_TRUE(opened.is_float);
    const auto records = test_support::fake_sound_streams();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].format.is_float);

    close_output_streams();
    EXPECT_TRUE(output_streams.empty());
    // The fake keeps the record of a closed stream, which is how the closing can be seen after
    // output_streams is empty.
    EXPECT_TRUE(test_support::fake_sound_streams()[0].closed);
    phone::output_device_id = "deaf";
    EXPECT_FALSE(open_output_stream());
    EXPECT_TRUE(output_streams.empty());
    // A failed open leaves no stream behind and does not touch the saved choice.
    EXPECT_EQ(phone::output_device_id, "deaf");
}

// The menu is passed in as a function; these globals carry the answer into fake_menu and the items
// it was shown back out. Set chosen_command before each choice.
int chosen_command = 0;
std::vector<output_menu_item> shown_items;
int fake_menu(const std::vector<output_menu_item>& items) {
    shown_items = items;
    return chosen_command;
}

TEST_F(OutputStreams, MenuChoiceClosesStreamsAndNoDevicesSetsTheStatus) {
    // No device is listed yet, so the choice fails, and the user learns why through the status
    // text and one posted message.
    EXPECT_FALSE(choose_output_device(fake_menu));
    {
        std::lock_guard lock(phone::state_mutex);
        EXPECT_EQ(phone::status_text, "No speakers or headphones are plugged in.");
    }
    EXPECT_EQ(test_support::count_posts(phone::msg_status_changed), 1);

    test_support::fake_sound_set_speakers({speaker("a", "Speakers"), speaker("b", "Headphones")});
    ASSERT_TRUE(reopen_output_stream());
    // 0 means closed without choosing: the call returns false and the open stream stays.
    chosen_command = 0;
    EXPECT_FALSE(choose_output_device(fake_menu));
    ASSERT_EQ(shown_items.size(), 2u);
    EXPECT_TRUE(shown_items[0].checked);
    {
        std::lock_guard lock(output_mutex);
        EXPECT_EQ(output_streams.size(), 1u);
    }
    // Command 2 is the second item, index 1, hence "b". The old stream is closed at once but none
    // is opened here, so the list is empty afterwards.
    chosen_command = 2;
    EXPECT_TRUE(choose_output_device(fake_menu));
    std::lock_guard lock(output_mutex);
    EXPECT_EQ(phone::output_device_id, "b");
    EXPECT_TRUE(output_streams.empty());
}

}  // namespace
