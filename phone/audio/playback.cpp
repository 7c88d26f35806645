/*
 * Moves sound from a queue of PCM chunks to the open speaker stream. Producers append chunks under
 * audio_mutex and raise audio_wake; the audio thread's tick takes at most one chunk, scales and
 * converts it into the stream's pending bytes, and writes what the device has room for. Starting,
 * pausing and stopping work on the same queue, stream and atomics from outside that thread, and a
 * stop raises playback_generation so that a chunk the tick already holds is dropped. Where both
 * locks are held at once, output_mutex is taken first; elsewhere one is released before the other
 * is taken.
 */
#include "phone/audio/playback.hpp"

#include <algorithm>
#include <mutex>

#include "phone/app_state.hpp"
#include "phone/audio/audio_locks.hpp"
#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/codec.hpp"
#include "phone/audio/ima_adpcm.hpp"
#include "phone/audio/microphone.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/audio/pcm.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/stage_log.hpp"
#include "phone/window_events.hpp"

namespace phone::audio {

namespace sound = platform::audio;

std::deque<std::string> play_queue;
std::atomic<std::int32_t> playback_generation{0};
std::atomic<bool> playback_playing{false};
std::atomic<bool> playback_paused{false};
std::atomic<std::int64_t> playback_started_at{0};
std::atomic<std::int64_t> paused_at{0};
std::uint64_t prebuffer_since = 0;
wake_signal audio_wake;

namespace {

constexpr const char* pause_text = "Pause";
constexpr const char* resume_text = "Resume";

std::int32_t read_call_state() {
    std::lock_guard lock(state_mutex);
    return call_state;
}

// Frames written to the stream and not yet played; 0 when that cannot be told.
std::uint32_t queued_frames(const output_stream& stream) {
    std::uint32_t frames = 0;
    if (stream.client == nullptr) return 0;
    // A failed query counts as nothing queued, so a device that stops answering cannot keep a
    // message from reaching its end.
    if (sound::sound().output_queued_frames(stream.client, frames) != sound::sound_status::ok) return 0;
    return frames;
}

// Leaves the entry in output_streams with a null client, so a second call has nothing to close;
// callers erase the entry themselves.
void release_stream(output_stream& stream) {
    if (stream.client != nullptr) {
        const sound::sound_backend& backend = sound::sound();
        backend.output_stop(stream.client);
        backend.output_close(stream.client);
        stream.client = nullptr;
    }
    stream.pending.clear();
}

// Writes as much pending audio as each stream takes and drops streams whose speaker has gone. Returns whether any
// stream is still busy. output_mutex held.
bool write_streams_locked() {
    const sound::sound_backend& backend = sound::sound();
    bool busy = false;
    for (auto it = output_streams.begin(); it != output_streams.end();) {
        output_stream& stream = *it;
        // The block size is a divisor further down, so a stream without a positive one is dropped
        // here.
        if (stream.client == nullptr || stream.block_align <= 0) {
            release_stream(stream);
            it = output_streams.erase(it);
            continue;
        }
        std::uint32_t buffer_frames = 0;
        const sound::sound_status size_status = backend.output_buffer_frames(stream.client, buffer_frames);
        // Only "gone" drops the stream. Any other failure leaves writable_frames at 0, and the
        // pending audio waits for the next tick.
        if (size_status == sound::sound_status::gone) {
            // The speaker went away; the next chunk opens the chosen or default device again.
            release_stream(stream);
            it = output_streams.erase(it);
            continue;
        }
        std::uint32_t padding = 0;
        std::size_t writable_frames = 0;
        // The test padding < buffer_frames keeps the unsigned subtraction from wrapping when the
        // device reports a full buffer.
        if (size_status == sound::sound_status::ok &&
            backend.output_queued_frames(stream.client, padding) == sound::sound_status::ok &&
            padding < buffer_frames) {
            writable_frames = buffer_frames - padding;
        }
        const auto block = static_cast<std::size_t>(stream.block_align);
        // Writes cover whole frames only. With 4800 buffer frames, 4000 queued and 4-byte blocks
        // there is room for 800 frames or 3200 bytes; if just 1003 bytes are pending, 1000 are
        // written and 3 stay.
        std::size_t bytes = writable_frames * block;
        if (stream.pending.size() < bytes) bytes = stream.pending.size() / block * block;
        // Bytes leave pending only after a successful write, so a refused write is tried again
        // with the same audio.
        if (bytes >= block && backend.output_write(stream.client, stream.pending.data(), bytes)) {
            stream.pending.erase(0, bytes);
            output_fed = true;
        }
        if (!stream.pending.empty() || queued_frames(stream) > 0) busy = true;
        ++it;
    }
    return busy;
}

}  // namespace

std::uint64_t prebuffer_ms_for(std::int32_t voice) {
    switch (voice) {
        case 1: return 40;
        case 2: return 200;
        case 3: return 450;
        case 4: return 750;
        case 5: return 1100;
        default: return 40;
    }
}

// The product is formed in 64 bits so that a large volume cannot overflow before clamping. At 150
// a sample of 30000 becomes 45000 and is stored as 32767; at 50 a sample of -3 becomes -1.
void apply_volume(std::string& pcm, std::int32_t volume) {
    if (volume == 100) return;
    for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
        const std::int64_t scaled = static_cast<std::int64_t>(volume) * pcm_sample(pcm, i) / 100;
        put_pcm_sample(pcm, i, static_cast<std::int16_t>(std::clamp<std::int64_t>(scaled, -32768, 32767)));
    }
}

namespace {

// Drops the oldest chunks until the queue is within its bound. Caller holds audio_mutex.
void keep_queue_bounded() {
    std::size_t queued = 0;
    for (const std::string& chunk : play_queue) queued += chunk.size();
    // The newest chunk stays whatever its size. With 65 one-second chunks of 16000 bytes the queue
    // is exactly at its 1040000 bytes; one more drops the front chunk.
    while (queued > play_queue_limit_bytes && play_queue.size() > 1) {
        queued -= play_queue.front().size();
        play_queue.pop_front();
    }
}

}  // namespace

void wake_audio_thread() { raise_signal(audio_wake); }

bool queue_playback_pcm(std::string_view pcm) {
    // A chunk above the whole queue's bound is refused too, since keep_queue_bounded never drops
    // the last chunk and could not shrink it.
    if (pcm.size() < min_playable_pcm_bytes || pcm.size() % 2 != 0 || pcm.size() > play_queue_limit_bytes)
        return false;
    {
        std::lock_guard lock(audio_mutex);
        play_queue.emplace_back(pcm);
        keep_queue_bounded();
    }
    wake_audio_thread();
    return true;
}

bool decode_gsm_to_playback(std::string_view gsm) {
    if (!gsm_codec_open()) return false;
    std::vector<std::string> chunks = gsm_decode_chunks(gsm);  // takes codec_mutex; released before audio_mutex
    if (chunks.empty()) return false;
    {
        std::lock_guard lock(audio_mutex);
        for (std::string& chunk : chunks) play_queue.push_back(std::move(chunk));
        keep_queue_bounded();
    }
    wake_audio_thread();
    return true;
}

bool play_encoded_audio(std::string_view codec, std::string_view bytes) {
    if (codec != "ima") return decode_gsm_to_playback(bytes);
    // Decoding is done before audio_mutex is taken, so the pump is not held up by it.
    const std::string pcm = ima_adpcm_decode(bytes, 0, 0);
    if (pcm.size() < min_playable_pcm_bytes) return false;
    bool queued = false;
    {
        std::lock_guard lock(audio_mutex);
        for (std::size_t offset = 0; offset < pcm.size(); offset += ima_piece_bytes) {
            std::size_t length = std::min(ima_piece_bytes, pcm.size() - offset);
            // Rounds down to whole 16-bit samples. A tail under 320 bytes is left out: 32100 bytes
            // give two pieces of 16000, and the last 100 bytes are not queued.
            length &= ~std::size_t{1};
            if (length < min_playable_pcm_bytes) continue;
            play_queue.emplace_back(pcm.substr(offset, length));
        }
        keep_queue_bounded();
        queued = !play_queue.empty();
    }
    wake_audio_thread();
    return queued;
}

playback_start_result start_message_playback(std::string_view codec, std::string_view bytes) {
    // The result is not needed here: decode_gsm_to_playback asks again, and a codec that does not
    // open ends as nothing_to_play.
    if (codec != "ima") gsm_codec_open();
    if (!reopen_output_stream()) return playback_start_result::no_output;
    {
        std::lock_guard lock(audio_mutex);
        play_queue.clear();
    }
    {
        // output_fed has to be false before playback_playing is set. Otherwise a tick that finds
        // the queue still empty could take the earlier sound for this message and report its end
        // at once.
        std::lock_guard lock(output_mutex);
        for (output_stream& stream : output_streams) stream.pending.clear();
        output_fed = false;
    }
    playback_paused.store(false);
    paused_at.store(0);
    playback_playing.store(true);
    playback_started_at.store(unix_time());
    if (!play_encoded_audio(codec, bytes)) {
        playback_playing.store(false);
        playback_started_at.store(0);
        return playback_start_result::nothing_to_play;
    }
    return playback_start_result::started;
}

bool audio_pump_tick() {
    const std::int32_t state = read_call_state();
    // Stands before the pause check so that a paused message does not keep the microphone open
    // after a call.
    if (state == call_idle) close_microphone();
    // While paused nothing is taken or written; the resume wakes the thread.
    if (playback_paused.load()) return state != call_idle;

    // Read before a chunk is taken, so that a stop arriving later shows up in the comparison made
    // under output_mutex.
    const std::int32_t generation = playback_generation.load();
    const bool connected = state == call_connected;
    const std::uint64_t hold_ms = prebuffer_ms_for(voice_level.load());

    // Outside a call, take nothing while the speaker still has a quarter of a second waiting to be written.
    bool may_take = true;
    if (!connected) {
        std::lock_guard lock(output_mutex);
        if (!output_streams.empty()) {
            const output_stream& first = output_streams.front();
            // For 48000 Hz and 4-byte blocks the threshold is 48000 bytes. The lock is released
            // before audio_mutex is taken below.
            if (first.sample_rate > 0 && first.block_align > 0 &&
                first.pending.size() >
                    static_cast<std::size_t>(first.sample_rate) * static_cast<std::size_t>(first.block_align) / 4) {
                may_take = false;
            }
        }
    }

    std::string chunk;
    bool taken = false;
    {
        std::lock_guard lock(audio_mutex);
        const std::uint64_t now = tick_ms();
        bool take = true;
        if (connected) {
            std::size_t queued = 0;
            for (const std::string& queued_chunk : play_queue) queued += queued_chunk.size();
            // 8000 samples of 2 bytes a second make 16 bytes a millisecond; fewer than 16 bytes in
            // all count as a dry queue.
            const std::uint64_t queued_ms = queued / 16;
            if (queued_ms < 1) {
                prebuffer_since = 0;
                take = false;
            } else {
                // The wait starts with the first audio found and ends by amount or by time. At
                // voice level 3 the hold is 450 ms: with 3200 bytes (200 ms) first seen at tick
                // 1000, a chunk is taken at 1450, or sooner once 7200 bytes are queued.
                if (prebuffer_since == 0) prebuffer_since = now;
                take = queued_ms >= hold_ms || now - prebuffer_since >= hold_ms;
            }
        } else {
            prebuffer_since = 0;
        }
        if (take && may_take && !play_queue.empty()) {
            chunk = std::move(play_queue.front());
            play_queue.pop_front();
            taken = true;
            // The wait is over: every following tick takes a chunk at once until the queue runs dry.
            if (connected && prebuffer_since != 0) prebuffer_since = now > hold_ms ? now - hold_ms : 1;
        }
    }

    std::unique_lock output_lock(output_mutex);
    if (playback_generation.load() != generation) {
        // A stop came in between: the chunk belongs to the stopped playback.
        for (output_stream& stream : output_streams) stream.pending.clear();
    } else if (taken) {
        apply_volume(chunk, volume_percent.load());
        const std::uint32_t buffer_ms = connected ? call_output_buffer_ms : whole_output_buffer_ms;
        // A stream opened for a message holds 1000 ms, so a call's first chunk replaces it with a
        // 100 ms one. Outside a call the buffer size alone causes no reopening.
        if (output_streams.empty() || output_streams.front().device_id != output_device_id ||
            (connected && output_streams.front().buffer_ms != buffer_ms)) {
            close_output_streams();
            if (!open_output_stream(buffer_ms)) return state != call_idle;  // no speaker: the chunk is lost
        }
        for (output_stream& stream : output_streams) stream.pending += resample_for_output(stream, chunk);
        if (connected) note_stage("speaker", "-", static_cast<std::int64_t>(chunk.size()));
    }

    // Runs even when no chunk was taken, as pending audio from earlier ticks still has to reach
    // the device.
    const bool busy = write_streams_locked();
    const bool writing = std::any_of(output_streams.begin(), output_streams.end(),
                                     [](const output_stream& stream) { return !stream.pending.empty(); });

    bool ended = false;
    bool queued = false;
    {
        std::lock_guard lock(audio_mutex);
        // output_mutex is still held here, which output_fed requires. The exchange reports an end
        // only if the flag is still set, since a stop can clear it without either lock.
        if (playback_playing.load() && output_fed && play_queue.empty() && !busy) {
            ended = playback_playing.exchange(false);
            output_fed = false;
        }
        queued = !play_queue.empty();
        // A call's audio arrives a chunk at a time, hundreds of milliseconds apart, and the pump sleeps in between:
        // a dry queue ends the hold here, as the next tick would have, so the next chunk waits its hold again.
        if (connected && !queued) prebuffer_since = 0;
    }
    if (ended) post_to_card(msg_playback_ended);
    // In a call the speaker plays what it was given without the pump; only sound still to hand on (or a message
    // whose end the card is told) needs the next tick. Outside a call the pump also watches the speaker play out.
    return queued || writing || playback_playing.load() || (state == call_idle && busy);
}

void audio_thread() {
    while (app_running.load()) {
        if (audio_pump_tick()) {
            sleep_ms(pump_interval_ms);
        } else {
            // app_running is read only between ticks, so a sleeping thread notices the program's
            // end when the signal is raised or after at most 10 seconds.
            sleep_ms_or_signal(idle_pump_wait_ms, audio_wake);
        }
    }
}

void toggle_playback_pause() {
    if (!playback_playing.load()) return;
    const std::int64_t now = unix_time();
    const bool resuming = playback_paused.load();
    if (resuming) {
        const std::int64_t since = paused_at.load();
        // Moves the start forward by the length of the pause. Started at 100, paused at 130 and
        // resumed at 150, the start becomes 120 and the elapsed time goes on from 30.
        if (since > 0 && playback_started_at.load() > 0) playback_started_at.fetch_add(now - since);
    } else {
        // Stored before playback_paused is set, so that a reader who sees the pause also finds its
        // time.
        paused_at.store(now);
    }
    playback_paused.store(!resuming);
    if (resuming) wake_audio_thread();
    std::lock_guard lock(output_mutex);
    const sound::sound_backend& backend = sound::sound();
    for (output_stream& stream : output_streams) {
        if (stream.client == nullptr) continue;
        if (resuming) {
            backend.output_start(stream.client);
        } else {
            // Unlike stop_playback this does no reset and keeps pending, so the message can go on
            // from there.
            backend.output_stop(stream.client);
        }
    }
}

const char* playback_pause_button_text() { return playback_paused.load() ? resume_text : pause_text; }

void stop_playback_and_notify() {
    // Read first because stop_playback clears the flag.
    const bool was_playing = playback_playing.load();
    stop_playback();
    if (!was_playing) return;
    post_to_card(msg_playback_ended);
    post_to_main(msg_playback_ended);
}

void stop_playback() {
    // Raised before anything is cleared: a tick already past its comparison holds output_mutex,
    // and its audio is cleared below once it lets go.
    playback_generation.fetch_add(1);
    playback_playing.store(false);
    playback_paused.store(false);
    paused_at.store(0);
    playback_started_at.store(0);
    {
        std::lock_guard lock(audio_mutex);
        play_queue.clear();
    }
    std::lock_guard lock(output_mutex);
    const sound::sound_backend& backend = sound::sound();
    for (output_stream& stream : output_streams) {
        stream.pending.clear();
        if (stream.client == nullptr) continue;
        backend.output_stop(stream.client);
        backend.output_reset(stream.client);
        // Started again because the pump writes to an open stream without starting it; the next
        // sound can then use this one without reopening.
        backend.output_start(stream.client);
    }
    output_fed = false;
}

// Meaningful only while a playback is under way: after a stop the start is 0 and the result is the
// full Unix time.
std::int64_t playback_elapsed_secs() {
    const std::int64_t since = paused_at.load();
    const std::int64_t until = playback_paused.load() && since >= 1 ? since : unix_time();
    return until - playback_started_at.load();
}

// True as well when no stream is open, or when the device cannot tell what it has queued.
bool output_streams_idle_locked() {
    return std::all_of(output_streams.begin(), output_streams.end(),
                       [](const output_stream& stream) { return stream.pending.empty() && queued_frames(stream) == 0; });
}

}  // namespace phone::audio
