/*
 * Keeps rung_calls, declined_calls and own_calls in step with a JSON file. Each note function
 * changes memory first and then rewrites the whole file, so a fact whose write failed goes out
 * with the next write that succeeds. Loading merges the file into memory instead of replacing it,
 * then applies the time and count bounds again. Where both locks are needed, state_mutex is held
 * before store_mutex.
 */
#include "phone/call_memory.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "phone/call_messages_in.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/payload_open.hpp"
#include "phone/store.hpp"
#include "phone/store_files.hpp"
#include "phone/store_json.hpp"
#include "platform/json_access.hpp"

namespace phone {

std::map<std::string, own_call> own_calls;

namespace {

using nlohmann::json;

// Call ids are 16 hex digits; anything much longer in the file is not one of ours.
constexpr std::size_t longest_call_id = 64;

// The window is open on both sides, so a time far in the future, as after the clock was set back,
// is dropped too. With now 1000000 and keep 86400 it accepts 913600 to 1086400.
bool within(std::int64_t at, std::int64_t now, std::int64_t keep) { return at >= now - keep && at <= now + keep; }

// Entries outside the window go first, so the count limit removes only calls that are still in
// time: with 258 left and a limit of 256, the two oldest go.
void forget_old_own_calls(std::int64_t now) {
  std::erase_if(own_calls, [now](const auto& entry) { return !within(entry.second.at, now, own_call_memory_secs); });
  while (own_calls.size() > own_calls_limit) {
    own_calls.erase(std::min_element(own_calls.begin(), own_calls.end(), [](const auto& a, const auto& b) {
      return a.second.at < b.second.at;
    }));
  }
}

// Rung call ids outside their window go, and the oldest beyond the count.
void bound_rung_calls(std::int64_t now) {
  std::erase_if(rung_calls, [now](const auto& entry) { return !within(entry.second, now, rung_call_memory_secs); });
  while (rung_calls.size() > rung_calls_limit) {
    rung_calls.erase(std::min_element(rung_calls.begin(), rung_calls.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
}

// The ids of declined_calls with their times, oldest first, and the set rebuilt from such a list.
std::vector<std::pair<std::int64_t, std::string>> declined_entries() {
  // The ids are copied out, so rebuild_declined can empty the set and still have them.
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const auto& [at, place] : declined_calls.order) out.emplace_back(at, *place);
  return out;
}

void rebuild_declined(std::vector<std::pair<std::int64_t, std::string>> entries, std::int64_t now) {
  // Ids are entered again oldest first, because entries merged from the file arrive in id order,
  // not by time.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  forget_all_ids(declined_calls);
  for (const auto& [at, id] : entries) {
    if (within(at, now, declined_calls.keep)) remember_id(declined_calls, id, at);
  }
}

bool usable_id(const std::string& id) { return !id.empty() && id.size() <= longest_call_id; }

}  // namespace

std::string call_memory_path_of(const std::string& file_id) {
  const std::string handle_file = handle_file_path_of(file_id);
  const auto slash = handle_file.rfind('/');
  if (handle_file.empty() || slash == std::string::npos) return {};
  // Only the folder comes from the handle file's path: "data/x.json" leads to
  // "data/calls-<id>.json".
  return handle_file.substr(0, slash) + "/calls-" + handle_file_id(file_id) + ".json";
}

// Times are checked again because entries age between changes; those that have run out are left
// out of the document but stay in memory.
json build_call_memory(std::int64_t now) {
  json rung = json::object(), declined = json::object(), own = json::object();
  for (const auto& [id, at] : rung_calls) {
    if (within(at, now, rung_call_memory_secs)) rung[id] = at;
  }
  for (const auto& [at, id] : declined_entries()) {
    if (within(at, now, declined_calls.keep)) declined[id] = at;
  }
  for (const auto& [id, call] : own_calls) {
    if (!within(call.at, now, own_call_memory_secs)) continue;
    own[id] = {{"at", call.at}, {"peer", call.peer}, {"told_at", call.told_at}, {"told_again", call.peer_told_again}};
  }
  return {{"declined", declined}, {"own", own}, {"rung", rung}};
}

// False means that some part had the wrong shape, not that nothing was taken: usable entries are
// merged all the same. A missing part or an entry outside its window does not count as damage.
bool merge_call_memory(const json& doc, std::int64_t now) {
  if (!doc.is_object()) return false;
  bool whole = true;
  // Each part is a map from call id to a time (or, for own calls, an object); an entry of another shape is skipped.
  const auto entries = [&](const char* key) {
    // The pointers lead into doc and are valid only while it lives unchanged.
    std::vector<std::pair<std::string, const json*>> out;
    const json* part = platform::member(doc, key);
    if (part == nullptr) return out;
    if (!part->is_object()) {
      whole = false;
      return out;
    }
    for (const auto& [id, value] : part->items()) {
      if (usable_id(id)) out.emplace_back(id, &value);
      else whole = false;
    }
    return out;
  };
  // For an id new to memory the lookup creates 0, so the file's time wins; for a known id the
  // later time does: 500 in memory and 700 in the file give 700.
  for (const auto& [id, value] : entries("rung")) {
    const auto at = platform::as_int64(*value);
    if (!at) whole = false;
    else if (within(*at, now, rung_call_memory_secs)) rung_calls[id] = std::max(rung_calls[id], *at);
  }
  // Memory's entries come first and the file adds only ids not held yet, so a known id keeps its
  // time from memory.
  auto declined = declined_entries();
  for (const auto& [id, value] : entries("declined")) {
    const auto at = platform::as_int64(*value);
    if (!at) whole = false;
    else if (!holds_id(declined_calls, id)) declined.emplace_back(*at, id);
  }
  rebuild_declined(std::move(declined), now);
  for (const auto& [id, value] : entries("own")) {
    const auto at = platform::get_int64(*value, "at");
    const auto peer = platform::get_string(*value, "peer");
    if (!at || !peer) {
      whole = false;
      continue;
    }
    // A call already in memory is kept whole, so an older file cannot undo its told marks.
    if (own_calls.count(id) != 0 || !within(*at, now, own_call_memory_secs)) continue;
    own_call call;
    call.at = *at;
    call.peer = *peer;
    call.told_at = platform::int64_or(*value, "told_at", 0);
    call.peer_told_again = platform::bool_or(*value, "told_again", false);
    own_calls.emplace(id, std::move(call));
  }
  bound_rung_calls(now);
  forget_old_own_calls(now);
  return whole;
}

bool load_call_memory_locked() {
  if (store_id.empty()) return true;
  locked_file file;
  std::string text;
  if (!open_locked_file(call_memory_path_of(store_id), file) || !read_locked_file(file, text)) {
    close_locked_file(file);
    return false;
  }
  // The text is complete by now, so the file's lock is not held while parsing and merging.
  close_locked_file(file);
  // An empty file holds no calls yet and counts as loaded.
  if (text.empty()) return true;
  const auto doc = platform::parse_json(text);
  if (doc && merge_call_memory(*doc, unix_time())) return true;
  // What could not be read is kept for a look by hand; memory is what the next write puts in its place.
  keep_damaged_copy(call_memory_path_of(store_id), text);
  return false;
}

bool save_call_memory() {
  std::lock_guard store(store_mutex);
  if (store_id.empty()) return true;
  locked_file file;
  const bool saved = open_locked_file(call_memory_path_of(store_id), file) &&
                     write_locked_file(file, store_dump(build_call_memory(unix_time())));
  close_locked_file(file);
  return saved;
}

void note_rung_call(const std::string& id) {
  if (id.empty()) return;
  const std::int64_t now = unix_time();
  // An id that is already there gets a fresh time, which starts its window again.
  rung_calls[id] = now;
  bound_rung_calls(now);
  save_call_memory();
}

void note_declined_call(const std::string& id) {
  if (id.empty()) return;
  if (remember_id(declined_calls, id, unix_time())) save_call_memory();
}

void note_own_call(const std::string& id, const std::string& peer) {
  if (id.empty()) return;
  const std::int64_t now = unix_time();
  // For a known id only the time and peer are renewed; told_at and peer_told_again stay. The
  // reference must not be used after forget_old_own_calls, which may erase the entry.
  own_call& call = own_calls[id];
  call.at = now;
  call.peer = peer;
  forget_old_own_calls(now);
  save_call_memory();
}

void note_call_hung_up(const std::string& id) {
  const auto found = own_calls.find(id);
  // The first hang-up time stands. A later one would lengthen the wait in tell_peer_call_ended.
  if (found == own_calls.end() || found->second.told_at != 0) return;
  found->second.told_at = unix_time();
  save_call_memory();
}

bool tell_peer_call_ended(const incoming_record& r) {
  if (r.kind != "accept" && r.kind != "audio") return false;
  // The range test relies on the order of the call states: changing that order changes which calls
  // count as under way. The id alone is not enough, since call_id can still name a call that has
  // ended.
  const bool current = r.id == call_id && call_state >= call_calling && call_state <= call_leaving_message;
  // The hang-up is sent to the record's own pay address and sealed to its pubkey, so without both
  // there is no way to tell the peer.
  if (current || r.pay.empty() || r.pubkey.empty()) return false;
  const auto found = own_calls.find(r.id);
  if (found == own_calls.end()) return false;
  own_call& call = found->second;
  // Handles are compared by key, so "@Alice@host" and "alice" are the same peer. An empty key is
  // refused first, as two empty ones would match.
  if (call.peer_told_again || handle_key(r.handle).empty() || handle_key(r.handle) != handle_key(call.peer))
    return false;
  // A hang-up that went out or came in is taken by the peer as long as it is fresh there; records the peer signed
  // until then were on their way already.
  if (call.told_at != 0 && r.ts <= call.told_at + fresh_past_secs) return false;
  // The mark is set before the hang-up is sent, so further voice records arriving meanwhile do not
  // each start another paid message.
  call.peer_told_again = true;
  save_call_memory();
  return true;
}

// Only own_calls is emptied; the rung and declined ids and the file are left as they are.
void forget_call_memory() { own_calls.clear(); }

}  // namespace phone
