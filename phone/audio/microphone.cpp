#include "phone/audio/microphone.hpp"

#include <string>
#include <system_error>
#include <thread>

#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/codec.hpp"
#include "platform/audio/sound.hpp"

namespace phone::audio {

namespace sound = platform::audio;

std::mutex mic_mutex;
std::atomic<bool> mic_active{false};

namespace {

// The open microphone and the thread that reads it. Guarded by mic_mutex.
sound::sound_capture* wave_in = nullptr;
std::thread capture_thread;

// Waits for each buffer and hands it on; returns when the stream is stopped or fails.
void capture_loop(sound::sound_capture* stream) {
    const sound::sound_backend& backend = sound::sound();
    std::string buffer;
    while (backend.capture_read(stream, buffer)) {
        if (!mic_active.load()) break;
        on_capture_buffer(buffer);
    }
}

}  // namespace

bool open_microphone() {
    std::lock_guard lock(mic_mutex);
    if (wave_in != nullptr) return true;
    const sound::sound_backend& backend = sound::sound();
    if (!backend.input_available()) return false;
    if (!gsm_codec_open()) return false;
    sound::sound_capture* stream = backend.capture_open("");
    if (stream == nullptr) return false;
    mic_active.store(true);
    try {
        capture_thread = std::thread(capture_loop, stream);
    } catch (const std::system_error&) {
        mic_active.store(false);
        backend.capture_stop(stream);
        backend.capture_close(stream);
        return false;
    }
    wave_in = stream;
    return true;
}

void close_microphone() {
    sound::sound_capture* stream = nullptr;
    std::thread reader;
    {
        std::lock_guard lock(mic_mutex);
        stream = wave_in;
        wave_in = nullptr;
        mic_active.store(false);
        reader = std::move(capture_thread);
    }
    if (stream == nullptr) return;
    // The reader may be inside on_capture_buffer waiting for audio_mutex; mic_mutex is not held here, so it
    // never waits for us.
    const sound::sound_backend& backend = sound::sound();
    backend.capture_stop(stream);
    if (reader.joinable()) reader.join();
    backend.capture_close(stream);
}

}  // namespace phone::audio
