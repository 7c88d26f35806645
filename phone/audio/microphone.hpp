// The microphone: opened when a call or a greeting recording needs it and closed when the phone is idle again.
// While it is open, a thread of ours hands every 200 ms buffer the sound layer delivers to on_capture_buffer.
#pragma once

#include <atomic>
#include <mutex>

namespace phone::audio {

// Guards the open microphone and is held through opening (which opens the codec: mic_mutex before codec_mutex).
extern std::mutex mic_mutex;
// The microphone is open and its buffers are handed on.
extern std::atomic<bool> mic_active;

// Opens and starts capture, or returns true at once when it is open; false when there is no microphone, the codec
// will not open or the device will not open (nothing is left open then).
bool open_microphone();
// Stops capture and waits for the capture thread; nothing when closed. Never called with audio_mutex held.
void close_microphone();

}  // namespace phone::audio
