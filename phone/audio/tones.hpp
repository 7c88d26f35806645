// The phone's own sounds: one second of ring tone (440 Hz with 480 Hz) and the short 880 Hz beep that starts a
// recording. While they play, the microphone's audio is dropped so that the phone does not record itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace phone::audio {

constexpr std::size_t ring_tone_samples = 8000;  // one second
constexpr std::size_t beep_samples = 3600;       // 0.45 s
constexpr std::uint64_t ring_tone_capture_pause_ms = 1300;
constexpr std::uint64_t beep_capture_pause_ms = 3000;
constexpr std::uint64_t beep_wait_limit_ms = 2500;
constexpr std::uint64_t after_beep_capture_pause_ms = 200;

// The PCM of one second of ring tone and of the beep.
std::string ring_tone_pcm();
std::string beep_pcm();

// Queues one second of ring tone behind whatever is queued.
void play_ring_tone();
// Replaces whatever is queued by the beep and waits until it has played (at most 2.5 s, and only while the
// program runs); then empties the captured audio.
void play_beep();

}  // namespace phone::audio
