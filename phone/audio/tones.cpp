/*
 * Synthesises two tones as PCM strings and passes them to the audio thread through play_queue.
 * Both play functions first move capture_resume_at into the future, so the microphone is already
 * paused when the first sample sounds, then queue under audio_mutex and wake the thread once the
 * lock is released. audio_mutex and output_mutex are taken one after the other here, never nested.
 */
#include "phone/audio/tones.hpp"

#include <cmath>
#include <mutex>

#include "phone/app_state.hpp"
#include "phone/audio/audio_locks.hpp"
#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/audio/pcm.hpp"
#include "phone/audio/playback.hpp"
#include "phone/clock.hpp"

namespace phone::audio {

namespace {

constexpr double two_pi = 6.283185307179586;

}  // namespace

std::string ring_tone_pcm() {
    std::string pcm;
    pcm.reserve(ring_tone_samples * 2);
    for (std::size_t i = 0; i < ring_tone_samples; ++i) {
        // Softer at both ends so that the tone does not click.
        const double g = (i < 400 || i > 7600) ? 0.3 : 1.0;
        const double t = static_cast<double>(i) / pcm_sample_rate;
        // The two sines sum to at most 2, so the peak is 2 * 0.25 * 28000 = 14000, or 4200 at the
        // soft ends, which fits 16 bits.
        const double value = (std::sin(two_pi * 440 * t) + std::sin(two_pi * 480 * t)) * 0.25 * g * 28000;
        append_pcm_sample(pcm, static_cast<std::int16_t>(value));
    }
    return pcm;
}

std::string beep_pcm() {
    std::string pcm;
    pcm.reserve(beep_samples * 2);
    for (std::size_t i = 0; i < beep_samples; ++i) {
        const double g = (i < 200 || i > 3400) ? 0.35 : 1.0;
        const double t = static_cast<double>(i) / pcm_sample_rate;
        // The peak is 0.45 * 28000 = 12600, and 4410 at the soft ends.
        append_pcm_sample(pcm, static_cast<std::int16_t>(std::sin(two_pi * 880 * t) * 0.45 * g * 28000));
    }
    return pcm;
}

void play_ring_tone() {
    capture_resume_at.store(tick_ms() + ring_tone_capture_pause_ms);
    std::string tone = ring_tone_pcm();
    {
        std::lock_guard lock(audio_mutex);
        play_queue.push_back(std::move(tone));
    }
    wake_audio_thread();
}

void play_beep() {
    capture_resume_at.store(tick_ms() + beep_capture_pause_ms);
    std::string beep = beep_pcm();
    {
        std::lock_guard lock(audio_mutex);
        play_queue.clear();
        play_queue.push_back(std::move(beep));
    }
    wake_audio_thread();
    {
        std::lock_guard lock(output_mutex);
        for (output_stream& stream : output_streams) stream.pending.clear();
    }
    // The caller is held for the beep's length, so that the recording starts after it.
    const std::uint64_t deadline = tick_ms() + beep_wait_limit_ms;
    while (app_running.load() && tick_ms() < deadline) {
        bool queue_empty = false;
        {
            std::lock_guard lock(audio_mutex);
            queue_empty = play_queue.empty();
        }
        bool streams_idle = false;
        // The streams are looked at only once the queue is empty, because queued audio has yet to
        // reach them.
        if (queue_empty) {
            std::lock_guard lock(output_mutex);
            streams_idle = output_streams_idle_locked();
        }
        if (queue_empty && streams_idle) break;
        sleep_ms(pump_interval_ms);
    }
    clear_capture();
    // This replaces the 3000 ms pause set at the start: a beep done after 500 ms lets capture
    // resume at about 700 ms.
    capture_resume_at.store(tick_ms() + after_beep_capture_pause_ms);
}

}  // namespace phone::audio
