// The sound layer on PulseAudio's client library, with one threaded main loop for the whole process. Every call
// takes the loop's lock, and waits (on the loop's signal) only for answers of the sound server; the callbacks
// running on the loop's thread never take a lock of the phone's.
#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/audio/sound.hpp"

namespace platform::audio {
namespace {

constexpr const char* client_name = "Quorvane";
// Playback begins once this much is queued. One shortest chunk (20 ms) must be enough, or a message of 20 ms
// would wait for ever.
constexpr std::uint32_t output_prebuffer_ms = 20;
constexpr std::uint32_t output_request_ms = 20;
// Whole buffers waiting for the capture reader. A reader that falls this far behind loses the oldest.
constexpr std::size_t capture_ready_limit = 16;

std::once_flag loop_started;
pa_threaded_mainloop* main_loop = nullptr;
pa_context* context = nullptr;  // guarded by the loop's lock

void signal_loop() { pa_threaded_mainloop_signal(main_loop, 0); }

void context_state_changed(pa_context*, void*) { signal_loop(); }

void start_loop() {
    main_loop = pa_threaded_mainloop_new();
    if (main_loop == nullptr) return;
    if (pa_threaded_mainloop_start(main_loop) < 0) {
        pa_threaded_mainloop_free(main_loop);
        main_loop = nullptr;
    }
}

void drop_context_locked() {
    if (context == nullptr) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

// Takes the loop's lock with a context that is ready, connecting (again) when there is none or it has failed.
// Returns false, with the lock released, when the server cannot be reached.
bool lock_ready() {
    std::call_once(loop_started, start_loop);
    if (main_loop == nullptr) return false;
    pa_threaded_mainloop_lock(main_loop);
    if (context != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) drop_context_locked();
    if (context == nullptr) {
        context = pa_context_new(pa_threaded_mainloop_get_api(main_loop), client_name);
        if (context == nullptr) {
            pa_threaded_mainloop_unlock(main_loop);
            return false;
        }
        pa_context_set_state_callback(context, context_state_changed, nullptr);
        // Never start a sound server of our own: the desktop runs one, and tests bring a private one.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            drop_context_locked();
            pa_threaded_mainloop_unlock(main_loop);
            return false;
        }
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) return true;
        if (!PA_CONTEXT_IS_GOOD(state)) break;
        pa_threaded_mainloop_wait(main_loop);
    }
    drop_context_locked();
    pa_threaded_mainloop_unlock(main_loop);
    return false;
}

void unlock() { pa_threaded_mainloop_unlock(main_loop); }

// Waits (lock held) until the operation has finished or the connection broke; a failed connection cancels every
// operation and signals the loop through the context's state callback.
void wait_for(pa_operation* operation) {
    if (operation == nullptr) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        pa_threaded_mainloop_wait(main_loop);
    }
    pa_operation_unref(operation);
}

// An operation whose result nobody waits for; the server runs them in the order they were sent.
void forget(pa_operation* operation) {
    if (operation != nullptr) pa_operation_unref(operation);
}

std::int32_t form_factor_of(const char* value) {
    if (value == nullptr) return form_factor_speakers;  // most sinks say nothing: a plain speaker
    const std::string text = value;
    if (text == "headphone") return form_factor_headphones;
    if (text == "headset" || text == "hands-free") return form_factor_headset;
    if (text == "handset") return form_factor_handset;
    if (text == "microphone" || text == "webcam") return form_factor_microphone;
    if (text == "tv") return form_factor_digital_display;
    return form_factor_speakers;  // internal, speaker, hifi, portable, car, computer and anything newer
}

// ---- device lists ----

struct sink_list_job {
    std::vector<sound_device>* devices;
    bool done = false;
    bool failed = false;
};

void sink_listed(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* job = static_cast<sink_list_job*>(userdata);
    if (eol != 0 || info == nullptr) {
        job->failed = eol < 0;
        job->done = true;
        signal_loop();
        return;
    }
    // A speaker whose jack is empty is not offered.
    if (info->active_port != nullptr && info->active_port->available == PA_PORT_AVAILABLE_NO) return;
    sound_device device;
    device.id = info->name != nullptr ? info->name : "";
    device.name = info->description != nullptr ? info->description : "";
    device.form_factor = form_factor_of(pa_proplist_gets(info->proplist, PA_PROP_DEVICE_FORM_FACTOR));
    if (!device.id.empty()) job->devices->push_back(std::move(device));
}

bool pulse_list_outputs(std::vector<sound_device>& devices) {
    devices.clear();
    if (!lock_ready()) return false;
    sink_list_job job{&devices};
    wait_for(pa_context_get_sink_info_list(context, sink_listed, &job));
    unlock();
    return job.done && !job.failed;
}

struct source_count_job {
    int microphones = 0;
};

void source_listed(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    if (eol != 0 || info == nullptr) {
        signal_loop();
        return;
    }
    if (info->monitor_of_sink == PA_INVALID_INDEX) ++static_cast<source_count_job*>(userdata)->microphones;
}

bool pulse_input_available() {
    if (!lock_ready()) return false;
    source_count_job job;
    wait_for(pa_context_get_source_info_list(context, source_listed, &job));
    unlock();
    return job.microphones > 0;
}

struct mix_format_job {
    sound_format* format;
    bool found = false;
};

void sink_format_found(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* job = static_cast<mix_format_job*>(userdata);
    if (eol != 0 || info == nullptr) {
        signal_loop();
        return;
    }
    sound_format& format = *job->format;
    format.rate = static_cast<std::int32_t>(info->sample_spec.rate);
    format.channels = info->sample_spec.channels;
    switch (info->sample_spec.format) {
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            format.bits = 32;
            format.is_float = true;
            break;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
            format.bits = 32;
            format.is_float = false;
            break;
        default:  // 8-bit, a-law, mu-law and 16-bit sinks take 16-bit samples; the server converts
            format.bits = 16;
            format.is_float = false;
            break;
    }
    format.block_align = format.channels * format.bits / 8;
    job->found = true;
}

bool pulse_mix_format(const std::string& device_id, sound_format& format) {
    if (!lock_ready()) return false;
    mix_format_job job{&format};
    wait_for(pa_context_get_sink_info_by_name(context, device_id.c_str(), sink_format_found, &job));
    unlock();
    return job.found;
}

// ---- output streams ----

struct pulse_output {
    pa_stream* stream = nullptr;
    std::size_t frame_bytes = 0;
    std::uint32_t rate = 0;
    std::uint32_t buffer_ms = 0;
    bool ran_dry = true;  // nothing of ours is waiting to be played; under the loop's lock
};

pulse_output* as_pulse(sound_output* stream) { return reinterpret_cast<pulse_output*>(stream); }

void stream_state_changed(pa_stream*, void*) { signal_loop(); }

void output_ran_dry(pa_stream*, void* userdata) { static_cast<pulse_output*>(userdata)->ran_dry = true; }

bool sample_spec_for(const sound_format& format, pa_sample_spec& spec) {
    if (format.channels <= 0 || format.block_align <= 0 || format.rate <= 0) return false;
    const std::int32_t slot = format.block_align / format.channels;
    if (format.is_float && slot == 4) {
        spec.format = PA_SAMPLE_FLOAT32LE;
    } else if (slot == 4) {
        spec.format = PA_SAMPLE_S32LE;
    } else if (slot == 2) {
        spec.format = PA_SAMPLE_S16LE;
    } else {
        return false;
    }
    spec.rate = static_cast<std::uint32_t>(format.rate);
    spec.channels = static_cast<std::uint8_t>(format.channels);
    return format.channels <= static_cast<std::int32_t>(PA_CHANNELS_MAX) && pa_sample_spec_valid(&spec) != 0 &&
           static_cast<std::int32_t>(pa_frame_size(&spec)) == format.block_align;
}

sound_output* pulse_output_open(const std::string& device_id, const sound_format& format, std::uint32_t buffer_ms) {
    pa_sample_spec spec{};
    if (device_id.empty() || !sample_spec_for(format, spec)) return nullptr;
    if (!lock_ready()) return nullptr;
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* stream = pa_stream_new(context, client_name, &spec, &map);
    if (stream == nullptr) {
        unlock();
        return nullptr;
    }
    const std::uint32_t frame = static_cast<std::uint32_t>(pa_frame_size(&spec));
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = spec.rate * buffer_ms / 1000 * frame;
    attr.prebuf = spec.rate * output_prebuffer_ms / 1000 * frame;
    attr.minreq = spec.rate * output_request_ms / 1000 * frame;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    pa_cvolume volume;
    pa_cvolume_set(&volume, spec.channels, PA_VOLUME_NORM);
    pa_stream_set_state_callback(stream, stream_state_changed, nullptr);
    // The stream stays on the chosen speaker: when that goes, the stream fails rather than moving elsewhere. The
    // target length is the whole way to the ear (our buffer and the speaker's own), and the server's timing
    // reports tell how much of it has been heard.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    bool ready = false;
    if (pa_stream_connect_playback(stream, device_id.c_str(), &attr, flags, &volume, nullptr) == 0) {
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) {
                ready = true;
                break;
            }
            if (!PA_STREAM_IS_GOOD(state) || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) break;
            pa_threaded_mainloop_wait(main_loop);
        }
    }
    if (!ready) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        unlock();
        return nullptr;
    }
    auto* output = new pulse_output;
    output->stream = stream;
    output->frame_bytes = frame;
    output->rate = spec.rate;
    output->buffer_ms = buffer_ms;
    pa_stream_set_underflow_callback(stream, output_ran_dry, output);
    unlock();
    return reinterpret_cast<sound_output*>(output);
}

void pulse_output_close(sound_output* handle) {
    pulse_output* output = as_pulse(handle);
    if (output == nullptr) return;
    std::call_once(loop_started, start_loop);
    pa_threaded_mainloop_lock(main_loop);
    pa_stream_set_state_callback(output->stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(output->stream, nullptr, nullptr);
    pa_stream_disconnect(output->stream);
    pa_stream_unref(output->stream);
    pa_threaded_mainloop_unlock(main_loop);
    delete output;
}

// Lock held. A stream the server has dropped (its speaker was removed, or the server went away) is gone.
bool stream_alive(pulse_output* output) { return pa_stream_get_state(output->stream) == PA_STREAM_READY; }

std::uint32_t usec_to_frames(pa_usec_t usec, std::uint32_t rate) {
    return static_cast<std::uint32_t>(usec * rate / PA_USEC_PER_SEC);
}

// The buffer is the length asked for, or more when the speaker's own latency came out larger.
sound_status pulse_output_buffer_frames(sound_output* handle, std::uint32_t& frames) {
    pulse_output* output = as_pulse(handle);
    frames = 0;
    pa_threaded_mainloop_lock(main_loop);
    sound_status status = sound_status::gone;
    if (stream_alive(output)) {
        status = sound_status::ok;
        frames = output->rate * output->buffer_ms / 1000;
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(output->stream);
        const pa_timing_info* timing = pa_stream_get_timing_info(output->stream);
        if (attr != nullptr && timing != nullptr) {
            const auto granted = static_cast<std::uint32_t>(attr->tlength / output->frame_bytes) +
                                 usec_to_frames(timing->sink_usec, output->rate);
            if (granted > frames) frames = granted;
        }
    }
    pa_threaded_mainloop_unlock(main_loop);
    return status;
}

// Frames written and not yet heard: our buffer and what the speaker holds, from the server's timing reports
// (interpolated between them). Before the first report, what our buffer holds.
sound_status pulse_output_queued_frames(sound_output* handle, std::uint32_t& frames) {
    pulse_output* output = as_pulse(handle);
    frames = 0;
    pa_threaded_mainloop_lock(main_loop);
    sound_status status = sound_status::gone;
    if (stream_alive(output)) {
        status = sound_status::ok;
        pa_usec_t latency = 0;
        int negative = 0;
        if (output->ran_dry) {
            // Everything written has been taken by the speaker (or flushed). Its latency from now on is made of
            // other sound, so the timing reports would never come down to nothing.
            frames = 0;
        } else if (pa_stream_get_latency(output->stream, &latency, &negative) == 0) {
            frames = negative != 0 ? 0 : usec_to_frames(latency, output->rate);
        } else {
            const pa_buffer_attr* attr = pa_stream_get_buffer_attr(output->stream);
            const std::size_t writable = pa_stream_writable_size(output->stream);
            if (attr == nullptr || writable == static_cast<std::size_t>(-1)) {
                status = sound_status::failed;
            } else if (writable < attr->tlength) {
                frames = static_cast<std::uint32_t>((attr->tlength - writable) / output->frame_bytes);
            }
        }
    }
    pa_threaded_mainloop_unlock(main_loop);
    return status;
}

bool pulse_output_write(sound_output* handle, const void* data, std::size_t bytes) {
    pulse_output* output = as_pulse(handle);
    pa_threaded_mainloop_lock(main_loop);
    const bool written = stream_alive(output) &&
                         pa_stream_write(output->stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0;
    if (written) output->ran_dry = false;
    pa_threaded_mainloop_unlock(main_loop);
    return written;
}

bool cork(sound_output* handle, int corked) {
    pulse_output* output = as_pulse(handle);
    pa_threaded_mainloop_lock(main_loop);
    const bool alive = stream_alive(output);
    if (alive) forget(pa_stream_cork(output->stream, corked, nullptr, nullptr));
    pa_threaded_mainloop_unlock(main_loop);
    return alive;
}

bool pulse_output_start(sound_output* handle) { return cork(handle, 0); }
bool pulse_output_stop(sound_output* handle) { return cork(handle, 1); }

bool pulse_output_reset(sound_output* handle) {
    pulse_output* output = as_pulse(handle);
    pa_threaded_mainloop_lock(main_loop);
    const bool alive = stream_alive(output);
    if (alive) {
        forget(pa_stream_flush(output->stream, nullptr, nullptr));
        output->ran_dry = true;
    }
    pa_threaded_mainloop_unlock(main_loop);
    return alive;
}

// ---- capture ----

// The loop's thread cuts what the server sends into whole 200 ms buffers; the reader waits on its own lock,
// never on the loop's.
struct pulse_capture {
    pa_stream* stream = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::string partial;
    std::deque<std::string> ready;
    bool stopped = false;
    bool failed = false;
};

pulse_capture* as_pulse(sound_capture* stream) { return reinterpret_cast<pulse_capture*>(stream); }

void capture_arrived(pa_stream* stream, std::size_t, void* userdata) {
    auto* capture = static_cast<pulse_capture*>(userdata);
    const void* data = nullptr;
    std::size_t bytes = 0;
    bool delivered = false;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        {
            std::lock_guard lock(capture->mutex);
            if (data != nullptr) {
                capture->partial.append(static_cast<const char*>(data), bytes);
            } else {
                capture->partial.append(bytes, '\0');  // a hole in the recording is silence
            }
            while (capture->partial.size() >= capture_buffer_bytes) {
                capture->ready.push_back(capture->partial.substr(0, capture_buffer_bytes));
                capture->partial.erase(0, capture_buffer_bytes);
                if (capture->ready.size() > capture_ready_limit) capture->ready.pop_front();
                delivered = true;
            }
        }
        pa_stream_drop(stream);
    }
    if (delivered) capture->changed.notify_all();
}

void capture_state_changed(pa_stream* stream, void* userdata) {
    auto* capture = static_cast<pulse_capture*>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        {
            std::lock_guard lock(capture->mutex);
            capture->failed = true;
        }
        capture->changed.notify_all();
    }
    signal_loop();
}

void detach_capture_locked(pulse_capture* capture) {
    pa_stream_set_read_callback(capture->stream, nullptr, nullptr);
    pa_stream_set_state_callback(capture->stream, nullptr, nullptr);
    pa_stream_disconnect(capture->stream);
    pa_stream_unref(capture->stream);
    capture->stream = nullptr;
}

sound_capture* pulse_capture_open(const std::string& source) {
    if (!lock_ready()) return nullptr;
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = capture_rate;
    spec.channels = 1;
    pa_stream* stream = pa_stream_new(context, client_name, &spec, nullptr);
    if (stream == nullptr) {
        unlock();
        return nullptr;
    }
    auto* capture = new pulse_capture;
    capture->stream = stream;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(capture_buffer_bytes);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    pa_stream_set_state_callback(stream, capture_state_changed, capture);
    pa_stream_set_read_callback(stream, capture_arrived, capture);
    // The server wakes us once per buffer instead of once per few milliseconds.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    bool ready = false;
    if (pa_stream_connect_record(stream, source.empty() ? nullptr : source.c_str(), &attr, flags) == 0) {
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) {
                ready = true;
                break;
            }
            if (!PA_STREAM_IS_GOOD(state) || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) break;
            pa_threaded_mainloop_wait(main_loop);
        }
    }
    if (!ready) {
        detach_capture_locked(capture);
        unlock();
        delete capture;
        return nullptr;
    }
    unlock();
    return reinterpret_cast<sound_capture*>(capture);
}

bool pulse_capture_read(sound_capture* handle, std::string& buffer) {
    pulse_capture* capture = as_pulse(handle);
    std::unique_lock lock(capture->mutex);
    capture->changed.wait(lock, [&] { return capture->stopped || capture->failed || !capture->ready.empty(); });
    if (capture->stopped || capture->ready.empty()) return false;
    buffer = std::move(capture->ready.front());
    capture->ready.pop_front();
    return true;
}

void pulse_capture_stop(sound_capture* handle) {
    pulse_capture* capture = as_pulse(handle);
    {
        std::lock_guard lock(capture->mutex);
        capture->stopped = true;
    }
    capture->changed.notify_all();
}

void pulse_capture_close(sound_capture* handle) {
    pulse_capture* capture = as_pulse(handle);
    if (capture == nullptr) return;
    pa_threaded_mainloop_lock(main_loop);
    detach_capture_locked(capture);
    pa_threaded_mainloop_unlock(main_loop);
    delete capture;
}

constexpr sound_backend pulse_backend{
    pulse_list_outputs,       pulse_input_available,      pulse_mix_format,  pulse_output_open,
    pulse_output_close,       pulse_output_buffer_frames, pulse_output_queued_frames,
    pulse_output_write,       pulse_output_start,         pulse_output_stop, pulse_output_reset,
    pulse_capture_open,       pulse_capture_read,         pulse_capture_stop, pulse_capture_close,
};

}  // namespace

const sound_backend& pulse_sound_backend() { return pulse_backend; }

}  // namespace platform::audio
