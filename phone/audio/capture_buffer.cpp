#include "phone/audio/capture_buffer.hpp"

#include <algorithm>
#include <mutex>

#include "phone/audio/audio_locks.hpp"
#include "phone/audio/capture_analysis.hpp"
#include "phone/audio/pcm.hpp"
#include "phone/clock.hpp"
#include "phone/stage_log.hpp"
#include "phone/voice_sender.hpp"

namespace phone::audio {

std::string capture_buffer;
std::atomic<std::int32_t> capture_cap_secs{default_capture_cap_secs};
std::atomic<std::uint64_t> capture_resume_at{0};

std::int16_t apply_capture_gain(std::int16_t sample, std::int32_t volume) {
    const std::int64_t scaled = static_cast<std::int64_t>(volume) * sample / 100;
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(scaled, -32768, 32767));
}

void on_capture_buffer(std::string_view delivered) {
    bool chunk_filled = false;
    {
        std::lock_guard lock(audio_mutex);
        // Muted audio never enters the buffer: the audio sender looks only when a chunk fills up, so a buffer
        // delivered while muted must not sit here until after the mute ends.
        if (mute_on.load()) {
            capture_buffer.clear();
            return;
        }
        const std::size_t before = capture_buffer.size();
        // A trailing odd byte is half a sample; appending it would shift every later sample by one byte.
        const std::size_t whole_bytes = delivered.size() & ~std::size_t{1};
        if (tick_ms() >= capture_resume_at.load() && whole_bytes >= 2) {
            std::string samples(delivered.substr(0, whole_bytes));
            const std::int32_t volume = volume_percent.load();
            if (volume != 100) {
                for (std::size_t i = 0; i < whole_bytes / 2; ++i) {
                    put_pcm_sample(samples, i, apply_capture_gain(pcm_sample(samples, i), volume));
                }
            }
            capture_buffer += samples;
        }
        // Only the buffer that crosses the chunk size wakes the sender, so a call costs one wake-up per chunk
        // rather than one per delivered buffer.
        const std::size_t chunk_bytes = call_chunk_min_bytes();
        chunk_filled = before < chunk_bytes && capture_buffer.size() >= chunk_bytes;
        const std::size_t keep = static_cast<std::size_t>(std::max(default_capture_cap_secs, capture_cap_secs.load())) *
                                 pcm_bytes_per_second;
        if (capture_buffer.size() > keep + capture_trim_slack_bytes) {
            capture_buffer.erase(0, capture_buffer.size() - keep);
        }
    }
    if (chunk_filled) {
        note_stage("captured", "-");
        wake_audio_sender();
    }
}

void clear_capture() {
    std::lock_guard lock(audio_mutex);
    capture_buffer.clear();
}

}  // namespace phone::audio
