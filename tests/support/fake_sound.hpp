// A sound backend in memory for unit tests: speakers the test lists, a microphone the test feeds, and streams that
// record what is written to them and play only when the test moves their clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/sound.hpp"

namespace test_support {

struct fake_speaker {
    std::string id;
    std::string name;
    std::int32_t form_factor = platform::audio::form_factor_speakers;
    platform::audio::sound_format mix{48000, 2, 16, 4, false};
    bool refuses_standard = false;  // will not open at 48 kHz stereo 16-bit, only at its mix format
    bool refuses_all = false;       // will not open at all
};

// Everything a stream saw, kept after it is closed.
struct fake_stream_record {
    std::string device_id;
    platform::audio::sound_format format;
    std::uint32_t buffer_ms = 0;      // the buffer asked for at opening
    std::string written;              // every byte written, in order (played, dropped or still queued)
    std::uint64_t written_dropped = 0;  // with a keep limit: bytes written before `written` begins
    std::uint32_t queued_frames = 0;  // written and not yet played
    bool started = true;
    bool closed = false;
    bool gone = false;
    int resets = 0;
};

// Installs a fresh fake as the sound backend (no speakers, a microphone present); remove goes back to PulseAudio.
void install_fake_sound();
void remove_fake_sound();
// A process that runs for long keeps only the newest bytes of each stream's record (0, the default, keeps all):
// what the speaker played longer ago is dropped and counted in written_dropped. Set before streams open.
void fake_sound_keep_written(std::size_t bytes);

void fake_sound_set_speakers(std::vector<fake_speaker> speakers);
// The speaker disappears: it is no longer listed and its open streams are gone.
void fake_sound_remove_speaker(const std::string& id);
void fake_sound_set_microphone(bool present);
// Audio the microphone hears; it is delivered in whole 3,200-byte buffers.
void fake_sound_feed_microphone(std::string_view pcm);
int fake_sound_capture_opens();
bool fake_sound_capture_is_open();
// Buffers delivered to a reader so far.
int fake_sound_capture_reads();
// Every playing stream plays ms milliseconds of what it holds.
void fake_sound_play(std::uint64_t ms);
// Every stream opened since install, in opening order.
std::vector<fake_stream_record> fake_sound_streams();
int fake_sound_output_opens();
// How far each stream opened since install has got, without copying its audio: frames written and frames played.
struct fake_stream_progress {
    std::uint64_t written_frames = 0;
    std::uint64_t played_frames = 0;
    bool playing = false;  // open and not gone
};
std::vector<fake_stream_progress> fake_sound_progress();

}  // namespace test_support
