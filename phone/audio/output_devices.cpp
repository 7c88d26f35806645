/*
 * Chooses the speaker, opens it and converts the phone's 8 kHz mono PCM to the format that speaker
 * accepted. The system's device list is filtered and labelled, the saved id is matched against it,
 * and the same matching serves the label, the menu and the opening of a stream. output_mutex
 * covers output_device_id and output_streams: functions that open or close streams expect it to be
 * held already, while those that show a label or menu take it briefly themselves. Choosing a
 * device only closes the current streams; the accepted format is stored in each stream for
 * resample_for_output to follow.
 */
#include "phone/audio/output_devices.hpp"

#include <algorithm>
#include <cstring>

#include "phone/audio/pcm.hpp"
#include "phone/call_state.hpp"

namespace phone::audio {

namespace sound = platform::audio;

std::mutex output_mutex;
std::vector<output_stream> output_streams;
bool output_fed = false;

namespace {

// Graphics cards' display outputs, capture cards and digital links rarely reach a listener.
constexpr const char* hidden_name_parts[] = {"nvidia", "avermedia", "spdif", "s/pdif", "digital audio"};

bool usable_form_factor(std::int32_t form_factor) {
    return form_factor == sound::form_factor_speakers || form_factor == sound::form_factor_line_level ||
           form_factor == sound::form_factor_headphones || form_factor == sound::form_factor_headset ||
           form_factor == sound::form_factor_handset;
}

// Changes only A to Z, so the bytes of non-ASCII characters in a name pass through untouched.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool hidden_name(const std::string& name) {
    // The name is lowered before the search, so entries in hidden_name_parts must be written in
    // lower case to match.
    const std::string lower = lower_ascii(name);
    return std::any_of(std::begin(hidden_name_parts), std::end(hidden_name_parts),
                       [&](const char* part) { return lower.find(part) != std::string::npos; });
}

// The name up to its first " (", unless that is where the name begins.
std::string short_label(const std::string& name) {
    const std::size_t bracket = name.find(" (");
    if (bracket != std::string::npos && bracket >= 1) return name.substr(0, bracket);
    return name;
}

// Tried first for every speaker; a frame of 4 bytes is two channels of 2 bytes each.
const sound::sound_format standard_output_format{48000, 2, 16, 4, false};

}  // namespace

std::vector<output_device_entry> usable_output_devices(const std::vector<sound::sound_device>& devices) {
    std::vector<output_device_entry> list;
    for (const sound::sound_device& device : devices) {
        if (!usable_form_factor(device.form_factor)) continue;
        // A device without an id could be neither opened nor saved as the choice, and one without
        // a name could not be shown.
        if (device.name.empty() || device.id.empty() || hidden_name(device.name)) continue;
        list.push_back({device.id, short_label(device.name), device.name});
    }
    // Equal labels are told apart by their full names. The pass counts labels as they stand at each step, so the
    // last of a group keeps its short label.
    for (output_device_entry& entry : list) {
        const auto same = std::count_if(list.begin(), list.end(),
                                        [&](const output_device_entry& other) { return other.label == entry.label; });
        if (same > 1 && !entry.friendly_name.empty()) entry.label = entry.friendly_name;
    }
    return list;
}

std::vector<output_device_entry> enumerate_output_devices() {
    std::vector<sound::sound_device> devices;
    // A failed listing gives the same empty result as a system with no speakers, so callers handle
    // both alike.
    if (!sound::sound().list_outputs(devices)) return {};
    return usable_output_devices(devices);
}

// Returns a position in list, tried in order: the saved id, a label containing "main speaker",
// then the first entry. It gives -1 only for an empty list, so a saved speaker that has been
// unplugged falls back to another one.
int find_output_device(const std::vector<output_device_entry>& list, const std::string& saved_id) {
    if (list.empty()) return -1;
    if (!saved_id.empty()) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].id == saved_id) return static_cast<int>(i);
        }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (lower_ascii(list[i].label).find("main speaker") != std::string::npos) return static_cast<int>(i);
    }
    return 0;
}

std::string output_device_label() {
    // The devices are listed before output_mutex is taken, which keeps the lock down to copying
    // one string.
    const std::vector<output_device_entry> list = enumerate_output_devices();
    std::string saved;
    {
        std::lock_guard lock(output_mutex);
        saved = output_device_id;
    }
    const int index = find_output_device(list, saved);
    if (index < 0) return output_label_none;
    return output_label_prefix + list[static_cast<std::size_t>(index)].label;
}

bool output_device_available() { return !enumerate_output_devices().empty(); }

// Item numbers are the list position plus one, which leaves 0 free to mean that nothing was
// picked.
std::vector<output_menu_item> output_menu_items(const std::vector<output_device_entry>& list, int current) {
    std::vector<output_menu_item> items;
    // Devices past output_menu_limit are left out; if the current one is among them, no item is
    // marked.
    const std::size_t count = std::min(list.size(), output_menu_limit);
    for (std::size_t i = 0; i < count; ++i) {
        items.push_back({static_cast<int>(i) + 1, list[i].label, static_cast<int>(i) == current});
    }
    return items;
}

bool choose_output_device(output_menu_function show_menu) {
    const std::vector<output_device_entry> list = enumerate_output_devices();
    if (list.empty()) {
        set_status_text(no_speakers_text);
        return false;
    }
    std::string saved;
    {
        std::lock_guard lock(output_mutex);
        saved = output_device_id;
    }
    const std::vector<output_menu_item> items = output_menu_items(list, find_output_device(list, saved));
    // The menu is shown with output_mutex released, so code that needs the lock is not held up
    // while the user decides. A missing menu function counts as no choice.
    const int command = show_menu != nullptr ? show_menu(items) : 0;
    if (command < 1 || command > static_cast<int>(items.size())) return false;
    std::lock_guard lock(output_mutex);
    // Uses the same list the menu was built from, so command 3 means list[2] even if devices came
    // or went while the menu was open.
    output_device_id = list[static_cast<std::size_t>(command - 1)].id;
    close_output_streams();  // the new speaker opens when audio is next played
    return true;
}

// Call with output_mutex held: it reads and may rewrite output_device_id and appends to
// output_streams. When it returns false, no stream has been added.
bool open_output_stream(std::uint32_t buffer_ms) {
    const sound::sound_backend& backend = sound::sound();
    const std::vector<output_device_entry> list = enumerate_output_devices();
    const int index = find_output_device(list, output_device_id);
    if (index < 0) return false;
    const std::string id = list[static_cast<std::size_t>(index)].id;

    output_stream stream;
    stream.device_id = id;
    sound::sound_format format = standard_output_format;
    stream.client = backend.output_open(id, format, buffer_ms);
    if (stream.client == nullptr) {
        // The speaker refuses 48 kHz stereo 16-bit: take the format it mixes in.
        if (!backend.mix_format(id, format)) return false;
        // Replaces only values the device left unset, so the second open and the resampler get
        // positive numbers.
        if (format.rate <= 0) format.rate = 48000;
        if (format.channels <= 0) format.channels = 2;
        if (format.bits <= 0) format.bits = 16;
        if (format.block_align <= 0) format.block_align = 4;
        stream.client = backend.output_open(id, format, buffer_ms);
        if (stream.client == nullptr) return false;
    }
    // Records the format that was actually accepted, which after the fallback may differ from the
    // standard one.
    stream.sample_rate = format.rate;
    stream.channels = format.channels;
    stream.bits = format.bits;
    stream.block_align = format.block_align;
    stream.is_float = format.is_float;
    stream.buffer_ms = buffer_ms;
    output_streams.push_back(std::move(stream));
    // A default choice becomes the stored choice at the next save.
    if (output_device_id != id) output_device_id = id;
    return !output_streams.empty();
}

bool reopen_output_stream() {
    // Held across both steps, so no other holder of the lock sees the gap between closing and
    // opening.
    std::lock_guard lock(output_mutex);
    close_output_streams();
    return open_output_stream();
}

// Call with output_mutex held. Each client is stopped before it is closed, and audio still pending
// for it is discarded.
void close_output_streams() {
    const sound::sound_backend& backend = sound::sound();
    for (output_stream& stream : output_streams) {
        if (stream.client != nullptr) {
            backend.output_stop(stream.client);
            backend.output_close(stream.client);
            stream.client = nullptr;
        }
        stream.pending.clear();
    }
    output_streams.clear();
    output_fed = false;
}

// Linear interpolation from 8 kHz mono to the stream's rate and sample layout. Each call works on
// its own piece of audio and keeps no state between calls.
std::string resample_for_output(const output_stream& stream, std::string_view pcm) {
    if (pcm.size() < 2 || stream.sample_rate <= 0 || stream.channels <= 0 || stream.block_align <= 0) return {};
    const std::size_t n = pcm.size() / 2;
    const auto rate = static_cast<std::size_t>(stream.sample_rate);
    // 160 input samples (20 ms) become 960 frames at 48000 Hz or 882 at 44100 Hz. At least one
    // frame is made even when the division gives 0.
    const std::size_t frames = std::max<std::size_t>(1, rate * n / pcm_sample_rate);
    const auto block = static_cast<std::size_t>(stream.block_align);
    // Bytes per channel within a frame. The sample layout below is chosen from this rather than
    // from stream.bits, so samples padded to a wider slot land in the right place.
    const std::size_t slot = block / static_cast<std::size_t>(stream.channels);
    // The mono signal goes to the first two channels, or the only one; further channels keep the
    // zero bytes the output was filled with.
    const std::size_t written_channels = std::min<std::size_t>(2, static_cast<std::size_t>(stream.channels));
    std::string out(frames * block, '\0');
    for (std::size_t i = 0; i < frames; ++i) {
        // Position of this frame in the input, in samples. At 48000 Hz frame 9 falls at 1.5,
        // halfway between samples 1 and 2.
        const double x = static_cast<double>(i) * 8000.0 / static_cast<double>(stream.sample_rate);
        const std::size_t k = std::min(static_cast<std::size_t>(x), n - 1);
        const double fraction = x - static_cast<double>(k);
        // The last sample has no successor and is blended with itself, which holds its value to
        // the end of the piece.
        const std::size_t next = k + 1 < n ? k + 1 : k;
        const double y = std::clamp(pcm_sample(pcm, k) * (1.0 - fraction) + pcm_sample(pcm, next) * fraction,
                                    -32768.0, 32767.0);
        for (std::size_t c = 0; c < written_channels; ++c) {
            char* sample = out.data() + i * block + c * slot;
            if (slot >= 4) {
                if (stream.is_float) {
                    const float value = static_cast<float>(y / 32768.0);
                    std::memcpy(sample, &value, 4);
                } else {
                    // Scaling by 65536 fills 32 bits and cannot overflow, since y was clamped:
                    // -32768 becomes exactly the lowest 32-bit value. The fraction from
                    // interpolation survives in the low bits. Bytes are written lowest first.
                    const auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(y * 65536.0));
                    for (int b = 0; b < 4; ++b) sample[b] = static_cast<char>((value >> (8 * b)) & 0xff);
                }
            } else if (slot == 3) {  // packed 24-bit
                // Same idea with 8 extra bits; the top byte of the 32-bit value is only sign
                // extension and is not written.
                const auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(y * 256.0));
                for (int b = 0; b < 3; ++b) sample[b] = static_cast<char>((value >> (8 * b)) & 0xff);
            } else if (slot == 2) {
                const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(y));
                sample[0] = static_cast<char>(value & 0xff);
                sample[1] = static_cast<char>(value >> 8);
            } else if (slot == 1) {  // unsigned 8-bit
                // Moves the signed range to 0..255 with silence at 128: -32768 gives 0 and 32767
                // gives 255.
                sample[0] = static_cast<char>(static_cast<std::uint8_t>((static_cast<std::int32_t>(y) >> 8) + 128));
            }
        }
    }
    return out;
}

}  // namespace phone::audio
