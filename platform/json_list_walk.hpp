#pragma once
// Reading the list of a service reply entry by entry. Coin lists and address histories are lists that anyone can
// make long by paying an address; walking them without building the whole document keeps the memory of a read near
// the size of the reply, however many entries it holds. Only the members asked for are kept, one entry at a time.
#include <functional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

struct json_list_walk {
  // Members of each entry object handed to the visitor; others are passed over.
  std::span<const std::string_view> entry_keys;
  // Members of a top-level object to collect besides the list (for example a page token). When any are named the
  // whole first value is read, so a fault after the list fails the walk as it fails a whole parse; with none the
  // walk ends with the list.
  std::span<const std::string_view> top_keys = {};
};

// Walks the entries of a reply that is a JSON array, or an object whose (first) "result" member is an array, in
// order. Each entry that is an object is handed to visit as an object holding those of its own members named in
// walk.entry_keys: a scalar as it stands, an array or object as null (so that a member of the wrong kind reads as
// one of the wrong kind), the last of repeated keys winning. Entries that are no objects are passed over. visit
// returns false to stop early. top, when given, receives the named members of a top-level object the same way
// (an empty object otherwise). True when the reply was read as such a list (to the end of the list, or of the
// whole value when top keys are named, or until visit stopped); false when it is not JSON, nests deeper than the
// guarded parser allows (json_max_depth), or holds no such list. Entries visited before a failure were visited.
// is_json, when given, tells whether the text was JSON as far as it was read (so a false walk of JSON text means
// that it holds no list).
bool walk_json_list(std::string_view text, const json_list_walk& walk,
                    const std::function<bool(const nlohmann::json& entry)>& visit, nlohmann::json* top = nullptr,
                    bool* is_json = nullptr);

}  // namespace platform
