// The lock shared by the capture buffer, the play queue and the prebuffer timer. The microphone callback takes only
// this lock, so it is never held while waiting for another one.
#pragma once

#include <mutex>

namespace phone::audio {

// Guards capture_buffer, the play queue and the prebuffer timer. state_mutex may be held when it is taken; no other
// lock is taken while it is held.
extern std::mutex audio_mutex;

}  // namespace phone::audio
