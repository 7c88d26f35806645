#include "platform/json_list_walk.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/json_access.hpp"

namespace platform {
namespace {

using nlohmann::json;

bool named(std::span<const std::string_view> keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The SAX reader: tracks where in the document it is, and of each entry of the list only the members asked for.
struct list_reader {
  const json_list_walk& walk;
  const std::function<bool(const json&)>& visit;
  json* top;
  std::vector<bool> is_array;  // the open containers, outermost first
  std::string last_key;        // the key just read, in an object
  std::size_t list_depth = 0;  // the depth of the list's array once found (1 or 2); 0 before
  bool found_list = false, list_over = false, stopped = false;
  bool entry_open = false;
  json entry;

  std::size_t depth() const { return is_array.size(); }
  bool too_deep() const { return depth() >= json_max_depth; }
  // The value about to be read is directly inside an entry object of the list.
  bool in_entry() const { return entry_open && depth() == list_depth + 1; }
  // The value about to be read is a member of a top-level object.
  bool in_top() const { return top != nullptr && depth() == 1 && !is_array[0]; }

  // A value about to be read at the current place: kept when it is a member asked for.
  void take(json value) {
    if (in_entry()) {
      if (named(walk.entry_keys, last_key)) entry[last_key] = std::move(value);
    } else if (in_top() && named(walk.top_keys, last_key)) {
      (*top)[last_key] = std::move(value);
    }
  }

  bool open(bool array) {
    if (too_deep()) return false;
    take(nullptr);  // a container where a member asked for stands reads as null
    // The first list wins where a document repeats it: its entries have gone to the visitor as they streamed past,
    // and a walk cannot take them back (the inbox reply reader keeps the last, as it holds nothing it cannot drop).
    if (array && !found_list) {
      if (depth() == 0 || (depth() == 1 && !is_array[0] && last_key == "result")) {
        found_list = true;
        list_depth = depth() + 1;
      }
    } else if (!array && found_list && !list_over && depth() == list_depth && is_array.back()) {
      entry_open = true;
      entry = json::object();
    }
    is_array.push_back(array);
    return true;
  }
  bool close() {
    const bool was_entry = in_entry() && !is_array.back();
    is_array.pop_back();
    if (was_entry) {
      entry_open = false;
      if (!visit(entry)) {
        stopped = true;
        return false;
      }
    }
    if (found_list && !list_over && depth() < list_depth) {
      list_over = true;
      if (top == nullptr) {
        stopped = true;  // the list is over and nothing else is asked for
        return false;
      }
    }
    return true;
  }

  bool null() { return take(nullptr), true; }
  bool boolean(bool value) { return take(value), true; }
  bool number_integer(json::number_integer_t value) { return take(value), true; }
  bool number_unsigned(json::number_unsigned_t value) { return take(value), true; }
  bool number_float(json::number_float_t value, const json::string_t&) { return take(value), true; }
  bool binary(json::binary_t&) { return take(nullptr), true; }
  bool string(json::string_t& value) {
    if (in_entry() || in_top()) take(std::move(value));
    return true;
  }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool key(json::string_t& name) {
    last_key = name;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

bool walk_json_list(std::string_view text, const json_list_walk& walk, const std::function<bool(const json&)>& visit,
                    json* top, bool* is_json) {
  if (top != nullptr) *top = json::object();
  list_reader reader{walk, visit, walk.top_keys.empty() ? nullptr : top, {}, {}, 0, false, false, false, false, {}};
  bool read = false;
  try {
    read = json::sax_parse(text, &reader, json::input_format_t::json, false);
  } catch (const json::exception&) {
    read = false;
  }
  if (is_json != nullptr) *is_json = read || reader.stopped;
  return reader.found_list && (read || reader.stopped);
}

}  // namespace platform
