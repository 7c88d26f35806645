/*
 * Turns raw captured PCM into GSM audio along two paths that both drain capture_buffer. For a
 * connected call, audio is cut into chunks whose size depends on whether speech has been heard and
 * how slow sending is. For a recording, whole seconds are cut, filtered and appended to
 * message_tape. Both paths copy audio out under audio_mutex and release it before analysing and
 * encoding, because the encoder takes a lock of its own. The shared flags are atomics, so the
 * chunk size can be asked for with or without audio_mutex held.
 */
#include "phone/audio/capture_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "phone/audio/audio_locks.hpp"
#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/codec.hpp"
#include "phone/audio/pcm.hpp"
#include "phone/call_state.hpp"

namespace phone::audio {

std::atomic<bool> call_speech_heard{false};
std::atomic<std::int32_t> latency_avg_ms{0};
std::atomic<bool> mute_on{false};
std::mutex recorder_mutex;

namespace {

// Chunk sizes in bytes: before speech a short chunk goes out at once; after it, longer chunks, and longer still
// when sending is slow, so that fewer transactions carry the same audio.
constexpr std::size_t chunk_first_min_bytes = 1920;   // 120 ms
// The chunk sizes are whole multiples of the 640-byte codec block (3, 10 and 20 blocks), so a full
// chunk loses nothing in gsm_encode.
constexpr std::size_t chunk_first_max_bytes = 6400;   // 400 ms
constexpr std::size_t chunk_min_bytes = 6400;
constexpr std::size_t chunk_max_bytes = 6400;
constexpr std::size_t chunk_slow_max_bytes = 12800;  // 800 ms
constexpr std::int32_t slow_latency_ms = 800;

constexpr std::size_t flush_min_bytes = 1600;  // 100 ms

// The status line while recording: "Recording  7 / 60", "Greeting  3 / 10".
constexpr const char* recording_status_prefix = "Recording  ";
constexpr const char* greeting_status_prefix = "Greeting  ";
constexpr const char* status_count_separator = " / ";

constexpr double two_pi = 6.2831853;
// Compared with a sum over 500 samples (every 4th of 2000), so a window passes from a mean
// absolute value of 500 upwards.
constexpr std::int64_t tone_gate_energy = 250000;
constexpr std::size_t tone_windows_to_drop = 2;

// The caller must hold state_mutex, since call_state decides which limit applies.
std::int32_t recording_limit_locked() {
    return call_state == call_recording_greeting ? greeting_limit_secs : message_limit_secs;
}

std::string recording_status(std::int32_t secs, bool greeting) {
    return (greeting ? greeting_status_prefix : recording_status_prefix) + std::to_string(secs) +
           status_count_separator + std::to_string(greeting ? greeting_limit_secs : message_limit_secs);
}

// Cheap loudness gate first, then a comparison of 440 and 480 Hz with four reference frequencies.
// The window must hold all 2000 samples.
bool is_tone_window(std::string_view window) {
    std::int64_t energy = 0;
    for (std::size_t i = 0; i < tone_window_samples; i += 4) {
        energy += std::abs(static_cast<std::int32_t>(pcm_sample(window, i)));
    }
    if (energy < tone_gate_energy) {
        return false;
    }
    const double p440 = goertzel_power(window, 440);
    // The floor of 1.0 keeps the reference above zero when the four other frequencies carry almost
    // no power.
    const double other = std::max(1.0, goertzel_power(window, 200) + goertzel_power(window, 700) +
                                           goertzel_power(window, 1200) + goertzel_power(window, 2000));
    const double p480 = goertzel_power(window, 480);
    // Both tests are needed: the pair must outweigh the references sixfold, and 440 Hz must beat
    // them by itself, so a lone 480 Hz sound does not count.
    return p440 + p480 > 6 * other && p440 > other;
}

}  // namespace

bool is_quiet_chunk(std::string_view pcm) {
    if (pcm.size() < 2) {
        return true;
    }
    const std::size_t samples = pcm.size() / 2;
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < samples; i += 8) {
        sum += std::abs(static_cast<std::int32_t>(pcm_sample(pcm, i)));
    }
    // Number of samples the loop visited, rounded up: 960 samples give (959 >> 3) + 1 = 120. It is
    // at least 1, so the division is always defined.
    const auto counted = static_cast<std::int64_t>(((samples - 1) >> 3) + 1);
    return sum / counted < quiet_mean_below;
}

double goertzel_power(std::string_view window, double frequency_hz) {
    // A 2000-sample window at 8 kHz resolves steps of 4 Hz. The frequencies tested here are all
    // multiples of 4, so each completes whole cycles in the window and a steady tone at one hardly
    // leaks into the others.
    const double c = 2 * std::cos(two_pi * frequency_hz / pcm_sample_rate);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = 0; i < tone_window_samples; ++i) {
        const double s = pcm_sample(window, i) + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

bool is_ring_tone_piece(std::string_view piece) {
    std::size_t tone_windows = 0;
    for (std::size_t w = 0; w < 4; ++w) {
        // Windows start at bytes 0, 4000, 8000 and 12000, so the piece must be a full 16000 bytes;
        // collect_recording pads its last piece to guarantee that.
        if (is_tone_window(piece.substr(w * tone_window_samples * 2, tone_window_samples * 2))) {
            ++tone_windows;
        }
    }
    return tone_windows >= tone_windows_to_drop;
}

std::string take_call_chunk() {
    std::string chunk;
    {
        std::lock_guard lock(audio_mutex);
        if (mute_on.load()) {
            // Emptying the buffer here keeps sound captured before the mute from going out once it
            // ends.
            capture_buffer.clear();
            return {};
        }
        const std::size_t needed = call_chunk_min_bytes();
        // Slow sending raises only the maximum. The minimum stays at 400 ms, so a longer chunk
        // goes out only if that much audio has already piled up.
        std::size_t maximum = latency_avg_ms.load() > slow_latency_ms ? chunk_slow_max_bytes : chunk_max_bytes;
        if (!call_speech_heard.load()) {
            maximum = chunk_first_max_bytes;
        }
        if (capture_buffer.size() < needed) {
            return {};
        }
        // Rounds down to whole codec blocks: 2000 captured bytes give a cut of 1920, and the other
        // 80 stay in the buffer to begin the next chunk.
        const std::size_t cut = std::min(maximum, capture_buffer.size()) / pcm_block_bytes * pcm_block_bytes;
        chunk = capture_buffer.substr(0, cut);
        capture_buffer.erase(0, cut);
    }
    // Silence is dropped, not kept for later: the next chunk starts with what comes after it.
    if (is_quiet_chunk(chunk)) {
        return {};
    }
    // Set only after the silence test, so background quiet at the start of a call keeps the short
    // first-chunk size in force.
    call_speech_heard = true;
    return gsm_encode(chunk);
}

// Takes no lock itself, because take_call_chunk and call_chunk_ready call it while holding the
// non-recursive audio_mutex.
std::size_t call_chunk_min_bytes() {
    return call_speech_heard.load() ? chunk_min_bytes : chunk_first_min_bytes;
}

bool call_chunk_ready() {
    std::lock_guard lock(audio_mutex);
    return !mute_on.load() && capture_buffer.size() >= call_chunk_min_bytes();
}

void collect_recording(bool flush) {
    std::lock_guard recorder(recorder_mutex);
    std::int32_t limit = message_limit_secs;
    {
        std::lock_guard lock(state_mutex);
        limit = recording_limit_locked();
    }

    std::vector<std::string> pieces;
    {
        std::lock_guard lock(audio_mutex);
        if (mute_on.load()) {
            capture_buffer.clear();
            return;
        }
        std::size_t taken = 0;
        // Copies seconds out by offset and erases them in one step afterwards, instead of shifting
        // the buffer for each second.
        while (capture_buffer.size() - taken >= pcm_bytes_per_second &&
               pieces.size() < static_cast<std::size_t>(limit)) {
            pieces.push_back(capture_buffer.substr(taken, pcm_bytes_per_second));
            taken += pcm_bytes_per_second;
        }
        capture_buffer.erase(0, taken);
        // When there is still room in pieces, the loop above has left less than one second, so the
        // resize below only ever lengthens the part with silence.
        if (flush && pieces.size() < static_cast<std::size_t>(limit) && capture_buffer.size() >= flush_min_bytes) {
            std::string last = std::move(capture_buffer);
            // A moved-from string has unspecified contents, so it is cleared explicitly.
            capture_buffer.clear();
            last.resize(pcm_bytes_per_second, '\0');
            pieces.push_back(std::move(last));
        }
    }

    bool sound_started = false;
    {
        std::lock_guard lock(state_mutex);
        sound_started = tape_sound_started;
    }

    std::vector<std::string> kept;
    for (const std::string& piece : pieces) {
        if (is_ring_tone_piece(piece)) {
            continue;
        }
        // Quiet seconds are dropped only until the first sound. Later pauses belong to the message
        // and are kept.
        if (!sound_started && is_quiet_chunk(piece)) {
            continue;
        }
        sound_started = true;
        std::string encoded = gsm_encode(piece);
        if (!encoded.empty()) {
            kept.push_back(std::move(encoded));
        }
    }
    if (kept.empty()) {
        return;
    }

    std::lock_guard lock(state_mutex);
    tape_sound_started = true;
    // The limit is read again because state_mutex was released during encoding and call_state may
    // have changed.
    const std::int32_t tape_limit = recording_limit_locked();
    const bool greeting = call_state == call_recording_greeting;
    for (const std::string& second : kept) {
        // Stops at the limit even if more was collected: at 58 of 60 seconds with five kept, two
        // are appended and three are discarded.
        if (recorded_secs >= tape_limit) {
            break;
        }
        message_tape += second;
        ++recorded_secs;
        // The main window repaints every second while recording, so no status message is posted for this.
        status_text = recording_status(recorded_secs, greeting);
    }
}

}  // namespace phone::audio
