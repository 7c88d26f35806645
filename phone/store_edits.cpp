/*
 * Changes and reads the saved messages, the received messages and the call log for a row the user
 * acts on. Apart from the functions ending in _locked, which rely on the caller's lock, the calls
 * follow one path: take state_mutex, turn the row's key into a current index, and use that index
 * before the lock is released. Those that changed a list then mark the store for writing. Texts go
 * back as copies, so a caller holds nothing that points into the lists.
 */
#include "phone/store_edits.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "phone/call_state.hpp"
#include "phone/store.hpp"

namespace phone {
namespace {

// Tries the remembered index first and scans from the front only when another item sits there or
// the list has become too short. For a row built at 5, after two earlier entries were erased,
// list[5] fails the test and the scan returns 3. If several items match in the scan, the first is
// taken.
template <typename Item, typename Same>
std::optional<std::size_t> find_item(const std::vector<Item>& list, std::int32_t at, Same same) {
  if (at < 0) return std::nullopt;
  const auto hint = static_cast<std::size_t>(at);
  if (hint < list.size() && same(list[hint])) return hint;
  const auto found = std::find_if(list.begin(), list.end(), same);
  if (found == list.end()) return std::nullopt;
  return static_cast<std::size_t>(found - list.begin());
}

std::string codec_or_gsm(const std::string& codec) { return codec.empty() ? "gsm" : codec; }

}  // namespace

std::optional<std::size_t> find_inbox_item_locked(const stored_item_key& key) {
  return find_item(inbox, key.at, [&](const inbox_item& item) { return item.id == key.id && item.ts == key.ts; });
}

std::optional<std::size_t> find_saved_item_locked(const stored_item_key& key) {
  return find_item(saved_list, key.at, [&](const saved_item& item) { return item.id == key.id; });
}

std::optional<std::size_t> find_call_item_locked(const stored_item_key& key) {
  return find_item(call_log, key.at, [&](const call_item& call) {
    return call.id == key.id && call.txid == key.txid && call.ts == key.ts;
  });
}

std::optional<std::int32_t> save_inbox_message(const stored_item_key& key) {
  std::lock_guard lock(state_mutex);
  const std::optional<std::size_t> at = find_inbox_item_locked(key);
  if (!at) return std::nullopt;
  // This reference stays valid to the end because only saved_list grows; the received message
  // itself remains in inbox.
  const inbox_item& item = inbox[*at];
  renumber_saved();
  saved_item saved;
  saved.n = static_cast<std::int32_t>(saved_list.size()) + 1;
  saved.id = item.id;
  saved.from = item.from;
  saved.audio = item.audio;
  saved.txid = item.txid;
  saved.codec = codec_or_gsm(item.codec);
  saved_list.push_back(std::move(saved));
  // The number set above is provisional, since own messages come last. With two messages from
  // others and one own, a new one from another sender starts as 4 and becomes 3 here, while the
  // own one moves to 4.
  renumber_saved();
  if (!string_list_contains(heard_ids, item.id)) heard_ids.push_back(item.id);
  save_all_soon();
  return saved_list.back().n;
}

bool delete_inbox_message(const stored_item_key& key) {
  std::lock_guard lock(state_mutex);
  const std::optional<std::size_t> at = find_inbox_item_locked(key);
  if (!at) return false;
  // The id is copied before the erase, after which the same index means the next message or none.
  tomb_ids.push_back(inbox[*at].id);
  inbox.erase(inbox.begin() + static_cast<std::ptrdiff_t>(*at));
  save_all_soon();
  return true;
}

bool delete_saved_message(const stored_item_key& key) {
  std::lock_guard lock(state_mutex);
  const std::optional<std::size_t> at = find_saved_item_locked(key);
  if (!at) return false;
  tomb_ids.push_back(saved_list[*at].id);
  saved_list.erase(saved_list.begin() + static_cast<std::ptrdiff_t>(*at));
  renumber_saved();
  save_all_soon();
  return true;
}

std::optional<bool> toggle_call_hidden(const stored_item_key& key) {
  std::lock_guard lock(state_mutex);
  const std::optional<std::size_t> at = find_call_item_locked(key);
  if (!at) return std::nullopt;
  call_item& call = call_log[*at];
  call.hide = !call.hide;
  save_all_soon();
  return call.hide;
}

message_voice inbox_message_voice(const stored_item_key& key) {
  std::lock_guard lock(state_mutex);
  const std::optional<std::size_t> at = find_inbox_item_locked(key);
  // Empty braces keep the struct's defaults, so the codec still reads "gsm".
  if (!at) return {};
  return {inbox[*at].audio, codec_or_gsm(inbox[*at].codec)};
}

message_voice saved_message_voice(const stored_item_key& key) {
  std::lock_guard lock(state_mutex);
  const std::optional<std::size_t> at = find_saved_item_locked(key);
  if (!at) return {};
  return {saved_list[*at].audio, codec_or_gsm(saved_list[*at].codec)};
}

std::string saved_message_txid(const stored_item_key& key) {
  std::lock_guard lock(state_mutex);
  const std::optional<std::size_t> at = find_saved_item_locked(key);
  return at ? saved_list[*at].txid : std::string();
}

std::string call_txid(const stored_item_key& key) {
  std::lock_guard lock(state_mutex);
  const std::optional<std::size_t> at = find_call_item_locked(key);
  return at ? call_log[*at].txid : std::string();
}

void number_saved_messages_locked() {
  if (renumber_saved()) save_all_soon();
}

}  // namespace phone
