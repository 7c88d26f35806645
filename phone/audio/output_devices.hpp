// The speaker the phone plays through: the usable speakers, the one in use (the user's choice or a default), its
// label for the card, the choice menu's entries, the open stream and the conversion of voice PCM to its format.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "phone/settings.hpp"
#include "platform/audio/sound.hpp"

namespace phone::audio {

struct output_device_entry {
    std::string id;
    std::string label;          // shown in the menu and on the card
    std::string friendly_name;  // the system's name in full
};

// One open speaker stream. The pump writes `pending` into it as the device takes it.
struct output_stream {
    platform::audio::sound_output* client = nullptr;  // null once released
    std::string device_id;
    std::int32_t sample_rate = 0;
    std::int32_t channels = 0;
    std::int32_t bits = 0;
    std::int32_t block_align = 0;
    bool is_float = false;
    std::uint32_t buffer_ms = 0;  // what the sound server was asked to hold
    std::string pending;  // converted audio not yet written to the device
};

// Guards output_streams, the settings' output_device_id (the chosen speaker's id; empty when no choice was made)
// and output_fed. Taken before audio_mutex when both are needed.
extern std::mutex output_mutex;
// None or one stream: every opening closes all streams first.
extern std::vector<output_stream> output_streams;
// Audio has been written to a stream since the last flush (the end of a message is detected with it).
extern bool output_fed;

constexpr const char* output_label_prefix = "Output: ";
constexpr const char* output_label_none = "Output: none";
constexpr const char* no_speakers_text = "No speakers or headphones are plugged in.";
constexpr std::size_t output_menu_limit = 20;

// The usable speakers in the system's order, with their labels.
std::vector<output_device_entry> enumerate_output_devices();
// The filter and labelling of enumerate_output_devices, on a given list of devices.
std::vector<output_device_entry> usable_output_devices(const std::vector<platform::audio::sound_device>& devices);
// Index of the device to use: the saved one, else the first whose label holds "main speaker", else the first;
// -1 for an empty list.
int find_output_device(const std::vector<output_device_entry>& list, const std::string& saved_id);
// "Output: " and the label of the device in use, or "Output: none".
std::string output_device_label();
bool output_device_available();

// The choice menu: the first 20 devices, the one in use checked.
struct output_menu_item {
    int command = 0;  // index + 1
    std::string text;
    bool checked = false;
};
// Shows the menu and returns the chosen command, 0 for none (the card window supplies it).
using output_menu_function = int (*)(const std::vector<output_menu_item>& items);
std::vector<output_menu_item> output_menu_items(const std::vector<output_device_entry>& list, int current);
// The card's output button: lists the devices (none: sets the status line and returns false), shows the menu and,
// for a chosen entry, makes it the choice and closes every stream. True when the choice changed; the caller then
// saves the settings and relabels the button with output_device_label.
bool choose_output_device(output_menu_function show_menu);

// How much a speaker stream holds. A message or greeting is handed over a second at a time; in a call the server
// holds only a little, since audio it has taken cannot be taken back, and a call that falls behind would stay
// behind for its whole length.
constexpr std::uint32_t whole_output_buffer_ms = 1000;
constexpr std::uint32_t call_output_buffer_ms = 100;

// Opens the device to use and appends its stream; the caller holds output_mutex.
bool open_output_stream(std::uint32_t buffer_ms = whole_output_buffer_ms);
// Under output_mutex: closes every stream and opens the device to use.
bool reopen_output_stream();
// Stops and releases every stream; the caller holds output_mutex.
void close_output_streams();

// 8 kHz 16-bit mono PCM to the stream's rate, channels and sample layout.
std::string resample_for_output(const output_stream& stream, std::string_view pcm);

}  // namespace phone::audio
