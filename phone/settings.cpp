/*
 * Holds the program's settings in memory and carries them to and from JSON documents. On load, a
 * parsed document goes through apply_settings_keys, which passes the numeric settings through the
 * *_from_file rules so that odd values become usable ones. On save, save_settings_file reads the
 * present file again, lets write_settings_keys overlay the managed keys and writes the result
 * back. Plain values are atomics; the device id is guarded by audio::output_mutex and the window
 * places by positions_mutex, and no function here holds both locks at once.
 */
#include "phone/settings.hpp"

#include "phone/audio/output_devices.hpp"
#include "phone/store_files.hpp"
#include "phone/store_json.hpp"
#include "phone/store_numbers.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"

namespace phone {
using nlohmann::json;

// These starting values match the fallbacks in apply_settings_keys and the values in
// reset_settings; a changed default has to change in all three places.
std::atomic<bool> admin_mode{false};
std::atomic<std::int32_t> theme_index{0};
std::atomic<std::int32_t> notify_mode{0};
std::atomic<std::int32_t> volume_percent{100};
std::atomic<std::int32_t> voice_level{1};
std::atomic<bool> display_bsv{false};
std::string output_device_id;
std::mutex positions_mutex;
window_position main_window_position;
std::array<window_position, card_page_count + 1> card_positions{};

window_position remembered_main_position() {
  std::lock_guard lock(positions_mutex);
  return main_window_position;
}

void remember_main_position(window_position position) {
  std::lock_guard lock(positions_mutex);
  main_window_position = position;
}

window_position remembered_card_position(int page) {
  // The range check guards the array index, so it must come before the access.
  if (page < 1 || page > card_page_count) return {};
  std::lock_guard lock(positions_mutex);
  return card_positions[static_cast<std::size_t>(page)];
}

void remember_card_position(int page, window_position position) {
  if (page < 1 || page > card_page_count) return;
  std::lock_guard lock(positions_mutex);
  card_positions[static_cast<std::size_t>(page)] = position;
}

// Out of range means back to 0, not to the nearest end: 4 stays 4, while 5 and -1 both give 0.
std::int32_t theme_from_file(std::int32_t v) { return v < 0 || v > 4 ? 0 : v; }
std::int32_t notify_from_file(std::int32_t v) { return v < 0 || v > 3 ? 0 : v; }
// Snaps to the nearest of the four steps, with a halfway value going up: 124 gives 100, 125 gives
// 150. Negative values give 50, and everything from 175 up gives 200.
std::int32_t volume_from_file(std::int32_t v) {
  if (v < 75) return 50;
  if (v < 125) return 100;
  if (v < 175) return 150;
  return 200;
}
// Unlike theme and notify this clamps to the nearest end: 0 gives 1 and 9 gives 5.
std::int32_t voice_from_file(std::int32_t v) { return v <= 0 ? 1 : v >= 6 ? 5 : v; }

namespace {

// One key: absent -> missing; present with the right type -> the value; else a type error.
enum class key_read { missing, ok, wrong_type };

key_read read_bool(const json& doc, const char* key, bool& out) {
  const json* v = platform::member(doc, key);
  if (v == nullptr) return key_read::missing;
  if (!v->is_boolean()) return key_read::wrong_type;
  out = v->get<bool>();
  return key_read::ok;
}

// Writes out only on ok, so a caller's preset value survives a missing key; apply_boxes relies on
// that.
key_read read_int(const json& doc, const char* key, std::int32_t& out) {
  const json* v = platform::member(doc, key);
  if (v == nullptr) return key_read::missing;
  const auto n = store_int32(*v);
  if (!n) return key_read::wrong_type;
  out = *n;
  return key_read::ok;
}

// A number key with its load rule: the settings file sets the default when the key is absent, the per-handle file
// leaves the value alone.
template <typename Target>
bool apply_number(const json& doc, const char* key, bool from_handle_file, std::int32_t fallback,
                  std::int32_t (*rule)(std::int32_t), Target& target) {
  // The fallback is stored as it is, without passing through the rule. With "volume" at 130 the
  // target becomes 150; with the key absent it becomes 100 for the settings file and stays
  // unchanged for a per-handle file.
  std::int32_t v = 0;
  switch (read_int(doc, key, v)) {
    case key_read::wrong_type: return false;
    case key_read::missing:
      if (!from_handle_file) target = fallback;
      return true;
    case key_read::ok: target = rule(v); return true;
  }
  return true;
}

bool apply_flag(const json& doc, const char* key, bool from_handle_file, std::atomic<bool>& target) {
  bool v = false;
  switch (read_bool(doc, key, v)) {
    case key_read::wrong_type: return false;
    case key_read::missing:
      if (!from_handle_file) target = false;
      return true;
    case key_read::ok: target = v; return true;
  }
  return true;
}

bool apply_boxes(const json& doc, bool from_handle_file) {
  const json* boxes = platform::member(doc, "boxes");
  // Absent or non-array "boxes" counts as success and leaves the card positions alone, even for a
  // per-handle file.
  if (boxes == nullptr || !boxes->is_array()) return true;
  std::lock_guard lock(positions_mutex);
  if (from_handle_file) {
    // Clearing first makes the array the full set: a page it does not list, or an empty array,
    // ends up with no remembered place. The settings file instead merges its entries over what is
    // there.
    for (auto& p : card_positions) p.valid = false;
  }
  for (const json& element : *boxes) {
    // A bad element stops the load, but the clearing above and the elements already stored stay in
    // effect.
    if (!element.is_object()) return false;
    std::int32_t k = 0, x = 0, y = 0;
    if (read_int(element, "k", k) == key_read::wrong_type || read_int(element, "x", x) == key_read::wrong_type ||
        read_int(element, "y", y) == key_read::wrong_type)
      return false;
    // An element without "k" still has 0 here and is skipped, as is a page out of range; neither
    // fails the load. If a page appears twice, the later element wins.
    if (k < 1 || k > card_page_count) continue;
    card_positions[static_cast<std::size_t>(k)] = {x, y, true};
  }
  return true;
}

}  // namespace

bool apply_settings_keys(const json& doc, bool from_handle_file) {
  if (!doc.is_object()) return false;
  // For a per-handle file the call is skipped entirely, so admin_mode is not even reset to its
  // default.
  if (!from_handle_file && !apply_flag(doc, "admin", false, admin_mode)) return false;
  if (!apply_number(doc, "theme", from_handle_file, 0, theme_from_file, theme_index)) return false;
  if (!apply_number(doc, "notify", from_handle_file, 0, notify_from_file, notify_mode)) return false;
  if (!apply_number(doc, "volume", from_handle_file, 100, volume_from_file, volume_percent)) return false;
  if (!apply_number(doc, "voice", from_handle_file, 1, voice_from_file, voice_level)) return false;
  if (!apply_flag(doc, "bsv", from_handle_file, display_bsv)) return false;
  // An absent or non-string "output" is ignored and keeps the present device, with no default and
  // no error even for the settings file.
  if (const json* output = platform::member(doc, "output"); output != nullptr && output->is_string()) {
    // The audio thread reads and sets the id under output_mutex while it plays.
    std::lock_guard lock(audio::output_mutex);
    output_device_id = output->get<std::string>();
  }
  const json* x = platform::member(doc, "main_x");
  const json* y = platform::member(doc, "main_y");
  // The place is taken only as a pair, read into locals first so that a bad "main_y" cannot leave
  // half a position. One coordinate alone is ignored if it is a number and is an error otherwise.
  if (x != nullptr && y != nullptr) {
    std::int32_t px = 0, py = 0;
    if (read_int(doc, "main_x", px) == key_read::wrong_type || read_int(doc, "main_y", py) == key_read::wrong_type)
      return false;
    remember_main_position({px, py, true});
  } else if ((x != nullptr && !x->is_number()) || (y != nullptr && !y->is_number())) {
    return false;
  }
  return apply_boxes(doc, from_handle_file);
}

void write_settings_keys(json& doc, bool with_admin) {
  if (with_admin) doc["admin"] = admin_mode.load();
  doc["theme"] = theme_index.load();
  doc["notify"] = notify_mode.load();
  doc["volume"] = volume_percent.load();
  doc["voice"] = voice_level.load();
  doc["bsv"] = display_bsv.load();
  // Guarded values are copied under their locks and put into the document afterwards, which keeps
  // the locks short.
  std::string output;
  {
    std::lock_guard lock(audio::output_mutex);
    output = output_device_id;
  }
  if (!output.empty()) doc["output"] = output;
  std::array<window_position, card_page_count + 1> cards;
  window_position main;
  {
    std::lock_guard lock(positions_mutex);
    cards = card_positions;
    main = main_window_position;
  }
  if (main.valid) {
    doc["main_x"] = main.x;
    doc["main_y"] = main.y;
  }
  // Written even when empty, replacing any array already in the document, so pages without a valid
  // place disappear from it. With only page 3 remembered at 10, 20 the array is
  // [{"k":3,"x":10,"y":20}].
  json boxes = json::array();
  for (int k = 1; k <= card_page_count; ++k) {
    const window_position& p = cards[static_cast<std::size_t>(k)];
    if (p.valid) boxes.push_back({{"k", k}, {"x", p.x}, {"y", p.y}});
  }
  doc["boxes"] = boxes;
}

void load_settings_file() {
  locked_file file;
  if (!open_locked_file(settings_file_path(), file)) return;
  std::string text;
  if (read_locked_file(file, text) && !text.empty()) {
    // The result is dropped on purpose of a partial load: a "volume" of the wrong type leaves
    // admin, theme and notify loaded, and volume and the keys after it as they were.
    if (auto doc = platform::parse_json(text)) apply_settings_keys(*doc, false);
  }
  close_locked_file(file);
}

bool save_settings_file() {
  const std::string path = settings_file_path();
  if (path.empty()) return false;
  locked_file file;
  if (!open_locked_file(path, file)) return false;
  std::string text;
  // This empty object is the base when the file is empty, or when its old content has been set
  // aside.
  json doc = json::object();
  if (!read_locked_file(file, text)) {
    // What could not be read may hold keys of others; it is kept under a name of its own like a damaged file.
    if (!platform::move_aside(path, ".bad")) {
      close_locked_file(file);
      return false;
    }
  } else if (!text.empty()) {
    auto parsed = platform::parse_json(text);
    // Valid JSON that is not an object, such as [1], is treated as damaged too, since keys cannot
    // be merged into it.
    if (parsed && parsed->is_object()) {
      doc = std::move(*parsed);
    } else if (!keep_damaged_copy(path, text)) {
      // Replacing a damaged file is only safe once a copy of it exists.
      close_locked_file(file);
      return false;
    }
  }
  write_settings_keys(doc, true);
  const bool written = write_locked_file(file, store_dump(doc));
  close_locked_file(file);
  return written;
}

void reset_settings() {
  admin_mode = false;
  theme_index = 0;
  notify_mode = 0;
  volume_percent = 100;
  voice_level = 1;
  display_bsv = false;
  {
    std::lock_guard lock(audio::output_mutex);
    output_device_id.clear();
  }
  // The device lock above has its own block, so it is released before this one is taken.
  std::lock_guard lock(positions_mutex);
  main_window_position = {};
  card_positions = {};
}

}  // namespace phone
