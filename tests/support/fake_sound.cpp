#include "support/fake_sound.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace test_support {

namespace sound = platform::audio;

namespace {

// Bytes in a buffer of fixed size, oldest first. Made whole on first use; a push past its room overwrites the oldest.
struct byte_ring {
    std::string bytes;
    std::size_t start = 0;
    std::size_t size = 0;

    // Makes room for capacity bytes the first time, every page of it touched now: growing it as bytes came cost
    // the device thread more than the stream's copying, with a reallocation and fresh pages at every step.
    void hold_at_most(std::size_t capacity) {
        if (bytes.empty()) bytes.assign(capacity, '\0');
    }
    // Appends; answers how many of the oldest bytes gave way.
    std::size_t push(const char* from, std::size_t n) {
        if (bytes.empty()) return n;
        std::size_t dropped = 0;
        if (n > bytes.size()) {
            dropped += n - bytes.size();
            from += n - bytes.size();
            n = bytes.size();
        }
        const std::size_t room = bytes.size() - size;
        if (n > room) {
            drop(n - room);
            dropped += n - room;
        }
        const std::size_t end = (start + size) % bytes.size();
        const std::size_t first = std::min(n, bytes.size() - end);
        std::copy_n(from, first, bytes.begin() + static_cast<std::ptrdiff_t>(end));
        std::copy_n(from + first, n - first, bytes.begin());
        size += n;
        return dropped;
    }
    void drop(std::size_t n) {
        n = std::min(n, size);
        start = bytes.empty() ? 0 : (start + n) % bytes.size();
        size -= n;
    }
    // Calls take(pointer, count) for the first n bytes, in order (at most two pieces).
    template <class Take>
    void read(std::size_t n, Take take) const {
        n = std::min(n, size);
        const std::size_t first = std::min(n, bytes.size() - start);
        take(bytes.data() + start, first);
        take(bytes.data(), n - first);
    }
};

// Bytes of each stream's record kept at most; 0 keeps all (fake_sound_keep_written).
std::size_t written_keep_limit = 0;

// What a stream was given. What is still queued sits in a ring the size of the device buffer, as a sound server's
// write copies into a buffer of fixed size and no more: a write costs the caller one copy, however long the
// stream has run. What the speaker played (or a reset dropped) moves to the record on the device's side: all of
// it, or with a keep limit the newest bytes in a second ring, so that a long run neither grows nor touches new
// memory.
struct fake_stream {
    fake_stream_record record;  // its `written` holds what left the device buffer, when all is kept
    byte_ring queued;           // record.queued_frames frames
    byte_ring kept;             // with a keep limit: the newest bytes that left the device buffer
};

// Moves bytes from the front of the device buffer to the stream's record.
void move_out_of_buffer(fake_stream& stream, std::size_t n) {
    stream.queued.read(n, [&](const char* from, std::size_t count) {
        if (written_keep_limit == 0) {
            stream.record.written.append(from, count);
            return;
        }
        // Whole frames, so that what is kept starts at a frame.
        const auto block = static_cast<std::size_t>(std::max(1, stream.record.format.block_align));
        stream.kept.hold_at_most(std::max(block, written_keep_limit - written_keep_limit % block));
        stream.record.written_dropped += stream.kept.push(from, count);
    });
    stream.queued.drop(n);
}

// The record as a test reads it: everything written and kept, queued or not.
fake_stream_record whole_record(const fake_stream& stream) {
    fake_stream_record record = stream.record;
    const auto append = [&](const char* from, std::size_t count) { record.written.append(from, count); };
    stream.kept.read(stream.kept.size, append);
    stream.queued.read(stream.queued.size, append);
    return record;
}

struct fake_capture {
    bool stopped = false;
    bool closed = false;
};

struct fake_state {
    std::mutex mutex;
    std::condition_variable heard;
    std::vector<fake_speaker> speakers;
    bool microphone = true;
    std::string microphone_audio;
    std::vector<std::unique_ptr<fake_stream>> streams;
    std::vector<std::unique_ptr<fake_capture>> captures;
    int capture_opens = 0;
    int capture_reads = 0;
};

fake_state& state() {
    static fake_state fake;
    return fake;
}

const fake_speaker* find_speaker(const fake_state& fake, const std::string& id) {
    for (const fake_speaker& speaker : fake.speakers) {
        if (speaker.id == id) return &speaker;
    }
    return nullptr;
}

fake_stream* as_fake(sound::sound_output* stream) { return reinterpret_cast<fake_stream*>(stream); }
fake_capture* as_fake(sound::sound_capture* stream) { return reinterpret_cast<fake_capture*>(stream); }

bool list_outputs(std::vector<sound::sound_device>& devices) {
    fake_state& fake = state();
    std::lock_guard lock(fake.mutex);
    devices.clear();
    for (const fake_speaker& speaker : fake.speakers) devices.push_back({speaker.id, speaker.name, speaker.form_factor});
    return true;
}

bool input_available() {
    fake_state& fake = state();
    std::lock_guard lock(fake.mutex);
    return fake.microphone;
}

bool mix_format(const std::string& id, sound::sound_format& format) {
    fake_state& fake = state();
    std::lock_guard lock(fake.mutex);
    const fake_speaker* speaker = find_speaker(fake, id);
    if (speaker == nullptr) return false;
    format = speaker->mix;
    return true;
}

bool same_format(const sound::sound_format& a, const sound::sound_format& b) {
    return a.rate == b.rate && a.channels == b.channels && a.bits == b.bits && a.block_align == b.block_align &&
           a.is_float == b.is_float;
}

std::uint32_t buffer_frames_of(const fake_stream_record& record) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(record.format.rate) * record.buffer_ms / 1000);
}

sound::sound_output* output_open(const std::string& id, const sound::sound_format& format, std::uint32_t buffer_ms) {
    fake_state& fake = state();
    std::lock_guard lock(fake.mutex);
    const fake_speaker* speaker = find_speaker(fake, id);
    if (speaker == nullptr || speaker->refuses_all) return nullptr;
    if (speaker->refuses_standard && !same_format(format, speaker->mix)) return nullptr;
    auto stream = std::make_unique<fake_stream>();
    stream->record.device_id = id;
    stream->record.format = format;
    stream->record.buffer_ms = buffer_ms;
    fake.streams.push_back(std::move(stream));
    return reinterpret_cast<sound::sound_output*>(fake.streams.back().get());
}

void output_close(sound::sound_output* handle) {
    std::lock_guard lock(state().mutex);
    as_fake(handle)->record.closed = true;
}

sound::sound_status output_buffer_frames(sound::sound_output* handle, std::uint32_t& frames) {
    std::lock_guard lock(state().mutex);
    const fake_stream_record& record = as_fake(handle)->record;
    frames = buffer_frames_of(record);
    return record.gone ? sound::sound_status::gone : sound::sound_status::ok;
}

sound::sound_status output_queued_frames(sound::sound_output* handle, std::uint32_t& frames) {
    std::lock_guard lock(state().mutex);
    const fake_stream_record& record = as_fake(handle)->record;
    frames = record.gone ? 0 : record.queued_frames;
    return record.gone ? sound::sound_status::gone : sound::sound_status::ok;
}

bool output_write(sound::sound_output* handle, const void* data, std::size_t bytes) {
    std::lock_guard lock(state().mutex);
    fake_stream& stream = *as_fake(handle);
    fake_stream_record& record = stream.record;
    const auto block = static_cast<std::size_t>(record.format.block_align);
    const std::size_t buffer_frames = buffer_frames_of(record);
    // A write the device has no room for is the caller's fault; refusing it makes tests see it.
    if (record.gone || record.closed || block == 0 || bytes % block != 0 ||
        record.queued_frames + bytes / block > buffer_frames) {
        return false;
    }
    stream.queued.hold_at_most(buffer_frames * block);
    stream.queued.push(static_cast<const char*>(data), bytes);
    record.queued_frames += static_cast<std::uint32_t>(bytes / block);
    return true;
}

bool output_start(sound::sound_output* handle) {
    std::lock_guard lock(state().mutex);
    as_fake(handle)->record.started = true;
    return true;
}

bool output_stop(sound::sound_output* handle) {
    std::lock_guard lock(state().mutex);
    as_fake(handle)->record.started = false;
    return true;
}

bool output_reset(sound::sound_output* handle) {
    std::lock_guard lock(state().mutex);
    fake_stream& stream = *as_fake(handle);
    // Dropped unplayed, yet it was written: it stays in the record.
    move_out_of_buffer(stream, stream.queued.size);
    stream.record.queued_frames = 0;
    ++stream.record.resets;
    return true;
}

sound::sound_capture* capture_open(const std::string&) {
    fake_state& fake = state();
    std::lock_guard lock(fake.mutex);
    if (!fake.microphone) return nullptr;
    fake.microphone_audio.clear();
    ++fake.capture_opens;
    fake.captures.push_back(std::make_unique<fake_capture>());
    return reinterpret_cast<sound::sound_capture*>(fake.captures.back().get());
}

bool capture_read(sound::sound_capture* handle, std::string& buffer) {
    fake_state& fake = state();
    fake_capture* capture = as_fake(handle);
    std::unique_lock lock(fake.mutex);
    fake.heard.wait(lock, [&] {
        return capture->stopped || fake.microphone_audio.size() >= sound::capture_buffer_bytes;
    });
    if (capture->stopped) return false;
    buffer = fake.microphone_audio.substr(0, sound::capture_buffer_bytes);
    fake.microphone_audio.erase(0, sound::capture_buffer_bytes);
    ++fake.capture_reads;
    fake.heard.notify_all();
    return true;
}

void capture_stop(sound::sound_capture* handle) {
    fake_state& fake = state();
    {
        std::lock_guard lock(fake.mutex);
        as_fake(handle)->stopped = true;
    }
    fake.heard.notify_all();
}

void capture_close(sound::sound_capture* handle) {
    std::lock_guard lock(state().mutex);
    as_fake(handle)->closed = true;
}

constexpr sound::sound_backend fake_backend{
    list_outputs,  input_available, mix_format,   output_open,   output_close,
    output_buffer_frames, output_queued_frames, output_write, output_start, output_stop,
    output_reset,  capture_open,    capture_read, capture_stop,  capture_close,
};

}  // namespace

void install_fake_sound() {
    fake_state& fake = state();
    {
        std::lock_guard lock(fake.mutex);
        fake.speakers.clear();
        fake.microphone = true;
        fake.microphone_audio.clear();
        fake.streams.clear();
        fake.captures.clear();
        fake.capture_opens = 0;
        fake.capture_reads = 0;
    }
    sound::use_sound_backend(&fake_backend);
}

void remove_fake_sound() {
    sound::use_sound_backend(nullptr);
    std::lock_guard lock(state().mutex);
    written_keep_limit = 0;
}

void fake_sound_keep_written(std::size_t bytes) {
    std::lock_guard lock(state().mutex);
    written_keep_limit = bytes;
}

void fake_sound_set_speakers(std::vector<fake_speaker> speakers) {
    std::lock_guard lock(state().mutex);
    state().speakers = std::move(speakers);
}

void fake_sound_remove_speaker(const std::string& id) {
    fake_state& fake = state();
    std::lock_guard lock(fake.mutex);
    std::erase_if(fake.speakers, [&](const fake_speaker& speaker) { return speaker.id == id; });
    for (auto& stream : fake.streams) {
        if (stream->record.device_id == id) stream->record.gone = true;
    }
}

void fake_sound_set_microphone(bool present) {
    std::lock_guard lock(state().mutex);
    state().microphone = present;
}

void fake_sound_feed_microphone(std::string_view pcm) {
    fake_state& fake = state();
    {
        std::lock_guard lock(fake.mutex);
        fake.microphone_audio.append(pcm);
    }
    fake.heard.notify_all();
}

int fake_sound_capture_opens() {
    std::lock_guard lock(state().mutex);
    return state().capture_opens;
}

bool fake_sound_capture_is_open() {
    std::lock_guard lock(state().mutex);
    for (const auto& capture : state().captures) {
        if (!capture->closed) return true;
    }
    return false;
}

int fake_sound_capture_reads() {
    std::lock_guard lock(state().mutex);
    return state().capture_reads;
}

void fake_sound_play(std::uint64_t ms) {
    std::lock_guard lock(state().mutex);
    for (auto& stream : state().streams) {
        fake_stream_record& record = stream->record;
        if (!record.started || record.closed || record.gone) continue;
        const auto frames = static_cast<std::uint32_t>(static_cast<std::uint64_t>(record.format.rate) * ms / 1000);
        const std::uint32_t played = std::min(frames, record.queued_frames);
        move_out_of_buffer(*stream, static_cast<std::size_t>(played) * static_cast<std::size_t>(record.format.block_align));
        record.queued_frames -= played;
    }
}

std::vector<fake_stream_record> fake_sound_streams() {
    std::lock_guard lock(state().mutex);
    std::vector<fake_stream_record> records;
    for (const auto& stream : state().streams) records.push_back(whole_record(*stream));
    return records;
}

std::vector<fake_stream_progress> fake_sound_progress() {
    std::lock_guard lock(state().mutex);
    std::vector<fake_stream_progress> out;
    for (const auto& stream : state().streams) {
        const fake_stream_record& r = stream->record;
        fake_stream_progress p;
        if (r.format.block_align > 0)
            p.written_frames = (r.written_dropped + r.written.size() + stream->kept.size + stream->queued.size) /
                               static_cast<std::size_t>(r.format.block_align);
        p.played_frames = p.written_frames - std::min<std::uint64_t>(p.written_frames, r.queued_frames);
        p.playing = !r.closed && !r.gone;
        out.push_back(p);
    }
    return out;
}

int fake_sound_output_opens() {
    std::lock_guard lock(state().mutex);
    return static_cast<int>(state().streams.size());
}

}  // namespace test_support
