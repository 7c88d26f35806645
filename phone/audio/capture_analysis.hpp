// How captured audio leaves capture_buffer. In a connected call take_call_chunk cuts short chunks, drops silent
// ones and encodes the rest (one chunk is one audio message). While a voice message or greeting records,
// collect_recording moves whole seconds to message_tape, leaving out seconds of the phone's own ring tone and
// the silence before the speaker starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace phone::audio {

// A non-quiet chunk has been taken in the current connected call. The audio sender thread sets it and clears it
// whenever no call is connected; the capture path reads it to know which chunk size it is filling up to.
extern std::atomic<bool> call_speech_heard;
// The running average of in-call send times in milliseconds (written by the audio sender); sizes the chunks.
extern std::atomic<std::int32_t> latency_avg_ms;
// The microphone is muted: captured audio is thrown away, nothing is sent or recorded.
extern std::atomic<bool> mute_on;
// Held for the whole of each collect_recording so that two collections never interleave. Taken before
// state_mutex, audio_mutex and codec_mutex, which it takes one at a time.
extern std::mutex recorder_mutex;

constexpr std::int32_t quiet_mean_below = 180;
constexpr std::size_t tone_window_samples = 2000;  // 250 ms; a recording second is four windows
constexpr std::int32_t message_limit_secs = 60;
constexpr std::int32_t greeting_limit_secs = 10;

// True when the mean absolute value of every 8th sample is below 180; fewer than 2 bytes are quiet.
bool is_quiet_chunk(std::string_view pcm);

// Goertzel power at `frequency_hz` over the 2000 samples of `window` (at least 4000 bytes from its start).
double goertzel_power(std::string_view window, double frequency_hz);

// True when two or more of the four 250 ms windows of a one-second piece are dominated by 440 Hz and 480 Hz, the
// phone's own ring tone.
bool is_ring_tone_piece(std::string_view piece);

// The next in-call chunk as GSM 6.10, empty when there is nothing to send (too little captured, silence, muted).
std::string take_call_chunk();
// The least capture_buffer must hold for take_call_chunk to cut a chunk: 120 ms before speech, 400 ms after.
std::size_t call_chunk_min_bytes();
// take_call_chunk would cut a chunk now (enough captured and not muted); takes audio_mutex.
bool call_chunk_ready();

// Moves whole seconds from capture_buffer to message_tape (and with flush also a last part of 100 ms or more,
// padded to a second), counting recorded_secs up to 60 for a message or 10 for a greeting.
void collect_recording(bool flush);

}  // namespace phone::audio
