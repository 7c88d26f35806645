/*
 * Picks the process's sound backend: an installed one, else PulseAudio's.
 */
#include "platform/audio/sound.hpp"

#include <atomic>

namespace platform::audio {
namespace {

std::atomic<const sound_backend*> installed_backend{nullptr};

}  // namespace

const sound_backend& sound() {
    const sound_backend* backend = installed_backend.load();
    return backend != nullptr ? *backend : pulse_sound_backend();
}

// Keeps only the pointer, so the backend must outlive its use; null restores PulseAudio.
void use_sound_backend(const sound_backend* backend) { installed_backend.store(backend); }

}  // namespace platform::audio
