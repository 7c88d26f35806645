// The one buffer the microphone fills: 8 kHz 16-bit mono PCM captured and not yet taken. The sound layer hands
// every buffer the microphone delivers to on_capture_buffer; everything that sends or records voice takes its
// audio from capture_buffer (capture_analysis.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "phone/settings.hpp"  // volume_percent: the capture gain

namespace phone::audio {

// Audio captured and not yet taken. Guarded by audio_mutex.
extern std::string capture_buffer;
// How many seconds capture_buffer may keep: 300 while a call is connected, 60 otherwise (the audio sender
// writes it each time it looks at the call). Anything below 60 counts as 60.
extern std::atomic<std::int32_t> capture_cap_secs;
// Audio delivered before this tick_ms time is dropped: the phone's own ring tone or beep is playing.
extern std::atomic<std::uint64_t> capture_resume_at;

constexpr std::int32_t default_capture_cap_secs = 60;
// The buffer may grow this far past its cap before it is cut back, so that the trim runs seldom.
constexpr std::size_t capture_trim_slack_bytes = 32000;

// What the capture callback does with one delivered buffer, under audio_mutex: while muted the buffer is emptied
// and nothing is kept; otherwise, unless capture_resume_at lies in the future, the whole samples of `delivered` get
// the volume as gain (saturated) and are appended; then the buffer is cut back to its newest cap seconds when it
// holds more than two seconds over the cap. When the append makes the buffer reach the size of an in-call chunk
// (call_chunk_min_bytes), the audio sender is woken, after audio_mutex is let go.
void on_capture_buffer(std::string_view delivered);

// Empties capture_buffer under audio_mutex (before a new call's audio is taken, and around local tones).
void clear_capture();

// One sample times volume / 100, rounded toward zero and saturated to 16 bits.
std::int16_t apply_capture_gain(std::int16_t sample, std::int32_t volume);

}  // namespace phone::audio
