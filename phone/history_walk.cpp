#include "phone/history_walk.hpp"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_access.hpp"

namespace phone {

namespace {

using nlohmann::json;

// The SAX reader: tracks where in the document it is, and of each entry of the list only the two members that
// name its transaction.
struct history_reader {
  const std::function<bool(const std::string&)>& visit;
  std::vector<bool> is_array;   // the open containers, outermost first
  std::string last_key;         // the key just read, in an object
  std::size_t list_depth = 0;   // the depth of the list's array once found (1 or 2); 0 before
  bool found_list = false, stopped = false;
  bool has_tx_hash = false, entry_open = false;
  std::string tx_hash, txid;

  std::size_t depth() const { return is_array.size(); }
  bool too_deep() const { return depth() >= platform::json_max_depth; }
  // The value about to be read is directly inside an entry object of the list.
  bool in_entry() const { return entry_open && depth() == list_depth + 1; }

  bool open(bool array) {
    if (too_deep()) return false;
    if (array && !found_list) {
      if (depth() == 0 || (depth() == 1 && !is_array[0] && last_key == "result")) {
        found_list = true;
        list_depth = depth() + 1;
      }
    } else if (!array && found_list && depth() == list_depth && is_array.back()) {
      entry_open = true;
      has_tx_hash = false;
      tx_hash.clear();
      txid.clear();
    }
    is_array.push_back(array);
    return true;
  }
  bool close() {
    const bool was_entry = in_entry() && !is_array.back();
    is_array.pop_back();
    if (was_entry) {
      entry_open = false;
      if (!visit(has_tx_hash ? tx_hash : txid)) {
        stopped = true;
        return false;
      }
    }
    if (found_list && depth() < list_depth) {
      stopped = true;  // the list is over; the rest of the reply does not matter
      return false;
    }
    return true;
  }
  void scalar() {
    if (in_entry() && last_key == "tx_hash") {
      has_tx_hash = true;
      tx_hash.clear();
    }
  }

  bool null() { return scalar(), true; }
  bool boolean(bool) { return scalar(), true; }
  bool number_integer(json::number_integer_t) { return scalar(), true; }
  bool number_unsigned(json::number_unsigned_t) { return scalar(), true; }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(), true; }
  bool binary(json::binary_t&) { return scalar(), true; }
  bool string(json::string_t& value) {
    if (in_entry()) {
      if (last_key == "tx_hash") {
        has_tx_hash = true;
        tx_hash = value;
      } else if (last_key == "txid") {
        txid = value;
      }
    }
    return true;
  }
  bool start_object(std::size_t) {
    const bool nested_in_entry = in_entry();
    if (!open(false)) return false;
    if (nested_in_entry) scalar_in_parent();
    return true;
  }
  bool start_array(std::size_t) {
    const bool nested_in_entry = in_entry();
    if (!open(true)) return false;
    if (nested_in_entry) scalar_in_parent();
    return true;
  }
  // A member of an entry whose value is a container: a "tx_hash" of that kind names no transaction.
  void scalar_in_parent() {
    if (last_key == "tx_hash") {
      has_tx_hash = true;
      tx_hash.clear();
    }
  }
  bool key(json::string_t& name) {
    last_key = name;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

bool walk_history_entries(std::string_view body, const std::function<bool(const std::string&)>& visit) {
  history_reader reader{visit, {}, {}, 0, false, false, false, false, {}, {}};
  bool read = false;
  try {
    read = json::sax_parse(body, &reader, json::input_format_t::json, false);
  } catch (const json::exception&) {
    read = false;
  }
  return reader.found_list && (read || reader.stopped);
}

}  // namespace phone
