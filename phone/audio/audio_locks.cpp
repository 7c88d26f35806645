/*
 * Defines the single mutex that capture and playback code share.
 */
#include "phone/audio/audio_locks.hpp"

namespace phone::audio {

std::mutex audio_mutex;

}  // namespace phone::audio
