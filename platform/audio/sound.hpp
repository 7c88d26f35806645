// The sound layer: speakers, their streams and the microphone, behind a table of functions so that the program
// talks to PulseAudio (which also serves PipeWire desktops) and the unit tests to a fake. Nothing of the sound
// system's own headers leaves this folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::audio {

// What a speaker is built as. The numbers are the ones the phone's device filter was written against.
constexpr std::int32_t form_factor_remote = 0;
constexpr std::int32_t form_factor_speakers = 1;
constexpr std::int32_t form_factor_line_level = 2;
constexpr std::int32_t form_factor_headphones = 3;
constexpr std::int32_t form_factor_microphone = 4;
constexpr std::int32_t form_factor_headset = 5;
constexpr std::int32_t form_factor_handset = 6;
constexpr std::int32_t form_factor_digital_display = 9;
constexpr std::int32_t form_factor_unknown = 10;

// One speaker the system offers (only those that can play now).
struct sound_device {
    std::string id;    // stable across runs; saved in the settings
    std::string name;  // the name the desktop shows (UTF-8)
    std::int32_t form_factor = form_factor_speakers;
};

// The sample layout of an output stream. Samples are little-endian; 2-byte slots are 16-bit integers, 4-byte
// slots 32-bit integers or, with is_float, 32-bit floats.
struct sound_format {
    std::int32_t rate = 48000;
    std::int32_t channels = 2;
    std::int32_t bits = 16;
    std::int32_t block_align = 4;
    bool is_float = false;
};

// The microphone's format: 8 kHz, one channel, 16-bit, delivered in buffers of 200 ms.
constexpr std::int32_t capture_rate = 8000;
constexpr std::size_t capture_buffer_bytes = 3200;

// Opaque stream handles; each backend has its own.
struct sound_output;
struct sound_capture;

enum class sound_status { ok, failed, gone };

// A backend. Output calls on one stream come from one thread at a time (the callers hold their own lock);
// capture_read blocks on the reading thread while capture_stop may come from any other.
struct sound_backend {
    // The speakers that can play now, in the system's order. False when the sound system cannot be reached.
    bool (*list_outputs)(std::vector<sound_device>& devices);
    // Whether any microphone exists (a monitor of a speaker does not count).
    bool (*input_available)();
    // The format the speaker mixes in.
    bool (*mix_format)(const std::string& device_id, sound_format& format);
    // Opens a playing stream on exactly that speaker at full volume: a buffer of about buffer_ms (what the sound
    // server is asked to hold) that starts playing once a little audio is in it. Null when the speaker or the
    // format is refused.
    sound_output* (*output_open)(const std::string& device_id, const sound_format& format, std::uint32_t buffer_ms);
    void (*output_close)(sound_output* stream);
    // Buffer size (at least buffer_ms) and the frames written but not yet played. gone once the speaker has disappeared.
    sound_status (*output_buffer_frames)(sound_output* stream, std::uint32_t& frames);
    sound_status (*output_queued_frames)(sound_output* stream, std::uint32_t& frames);
    // Appends whole frames without waiting; the caller writes no more than the buffer has room for.
    bool (*output_write)(sound_output* stream, const void* data, std::size_t bytes);
    bool (*output_start)(sound_output* stream);  // play (again)
    bool (*output_stop)(sound_output* stream);   // hold; what is queued stays
    bool (*output_reset)(sound_output* stream);  // drop what is queued
    // The microphone (source "" is the system's default one) at 8 kHz mono 16-bit. Null when it will not open.
    sound_capture* (*capture_open)(const std::string& source);
    // Waits for the next whole 200 ms buffer; false once the stream has been stopped or has failed.
    bool (*capture_read)(sound_capture* stream, std::string& buffer);
    // Makes a waiting and every later capture_read return false. Safe from any thread.
    void (*capture_stop)(sound_capture* stream);
    // Releases the stream; no reader may be inside capture_read any more.
    void (*capture_close)(sound_capture* stream);
};

// The backend in use: PulseAudio unless another was installed at start.
const sound_backend& sound();
// Installs a backend (the fake in unit tests); null goes back to PulseAudio. Chosen at start, before any stream.
void use_sound_backend(const sound_backend* backend);
const sound_backend& pulse_sound_backend();

}  // namespace platform::audio
