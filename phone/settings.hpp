// The program's own settings ("phone.json" in the store folder): theme, notifications, volume, voice buffering,
// amounts in BSV, the output device, the admin switch and the remembered window positions. Loaded once at start
// before any window or worker exists; written back by read-modify-write on every save, so keys this program does
// not manage (those of older versions among them) survive.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace phone {

struct window_position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool valid = false;
};

inline constexpr int card_page_count = 11;  // pages 1 to 11; index 0 is never used

// What an incoming call does besides showing itself: ring out loud, flash the window, both or neither.
enum notification_mode : std::int32_t {
  notify_all = 0,      // ring and flash
  notify_sound = 1,    // ring only
  notify_vibrate = 2,  // flash only
  notify_off = 3,
};
inline constexpr std::int32_t notification_mode_count = 4;

// The window changes these on the UI thread while a sign-in applies a handle's copy of them and a save writes them
// from a worker: each is read and written whole by any thread.
extern std::atomic<bool> admin_mode;
extern std::atomic<std::int32_t> theme_index;     // 0 to 4
extern std::atomic<std::int32_t> notify_mode;     // a notification_mode
extern std::atomic<std::int32_t> volume_percent;  // 50, 100, 150 or 200
extern std::atomic<std::int32_t> voice_level;     // 1 to 5
extern std::atomic<bool> display_bsv;
extern std::string output_device_id;  // UTF-8; empty until a device is chosen; guarded by audio::output_mutex
// The remembered window places, guarded by positions_mutex (taken last, after every other lock; nothing is waited
// for under it). Threads that run beside others use the functions below; a test alone may touch them directly.
extern std::mutex positions_mutex;
extern window_position main_window_position;
extern std::array<window_position, card_page_count + 1> card_positions;

window_position remembered_main_position();
void remember_main_position(window_position position);
// page is 1 to card_page_count; another page reads as not valid and is not stored.
window_position remembered_card_position(int page);
void remember_card_position(int page, window_position position);

// The load rules of the values, shared with the per-handle file.
std::int32_t theme_from_file(std::int32_t v);
std::int32_t notify_from_file(std::int32_t v);
std::int32_t volume_from_file(std::int32_t v);
std::int32_t voice_from_file(std::int32_t v);

// Applies the settings keys of a document in the file's order and stops at the first value of the wrong type
// (the keys before it stay applied; false then). For the settings file (from_handle_file false) an absent key
// gives its default and "admin" is read; for a per-handle file only present keys apply, "admin" is never read, and
// "boxes" replaces every card position.
bool apply_settings_keys(const nlohmann::json& document, bool from_handle_file);
// Writes the settings keys into a document (every key but "admin" when with_admin is false); "output", "main_x"
// and "main_y" only while set, so values already in the document stay otherwise.
void write_settings_keys(nlohmann::json& document, bool with_admin);

// Start-up load; takes no mutex. Nothing is reported: a missing, empty or damaged file leaves the values as they are.
void load_settings_file();
// Read-modify-write of the settings file; caller holds store_mutex. A file that is not a JSON object is kept
// aside before it is replaced. False when the new text is not in place.
bool save_settings_file();

// Back to the values before any load (tests).
void reset_settings();

}  // namespace phone
