#include "wallet/coin_state.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "identity/data_folder.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/spent_file.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_state.hpp"

namespace wallet {
namespace {

using nlohmann::json;

// The files say which coins the wallet holds and spent; only this user reads them.
constexpr mode_t coin_state_file_mode = 0600;

bool tag_byte_kept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The key of the txid, and that of its byte-reversed form when the txid has one (64 characters).
struct outpoint_keys {
  std::string given;
  std::string reversed;  // empty when there is no reversed form
};

outpoint_keys keys_of(const std::string& txid, std::int32_t vout) {
  outpoint_keys keys{outpoint_key(txid, vout), {}};
  const std::string reversed = reverse_hex64(txid);
  if (!reversed.empty()) keys.reversed = outpoint_key(reversed, vout);
  return keys;
}

// Notes a key that just entered spent_keys.
void note_spent_key_added(const std::string& key) {
  auto& recent = spent_registry.recent_keys;
  // Trimmed by halves, so that a mark costs the same on average however many came before.
  if (recent.size() >= 2 * spent_recent_keys_kept) {
    recent.erase(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(recent.size() - spent_recent_keys_kept));
  }
  recent.push_back(key);
  ++spent_registry.keys_added;
}

std::string compact_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string coin_state_file_path(const char* suffix) {
  return identity::data_folder_location() + "/" + coin_state_folder_name + "/" + wallet_tag() + suffix;
}

std::optional<nlohmann::json> read_coin_file(const std::string& path) {
  std::string text;
  if (!platform::read_file(path, text, coin_state_max_file_bytes)) return std::nullopt;
  return platform::parse_json(text);
}

bool write_coin_file(const std::string& path, const std::string& text, bool known_to_parse) {
  if (wallet_tag() == anonymous_wallet_tag) return false;
  platform::make_folders(platform::parent_folder(path));
  if (!known_to_parse && platform::file_exists(path) && !read_coin_file(path) &&
      !platform::move_aside_keeping(path, coin_state_damaged_suffix, coin_state_damaged_kept)) {
    return false;
  }
  std::string error;
  return platform::replace_file(path, text, coin_state_file_mode, error);
}

namespace {

// What this process last saw of the spent file, so that a mark neither re-reads nor rewrites a file that nobody
// else has touched since: the file is read again only when its signature changed (another process wrote it) or
// when spent_keys changed size behind the registry's back (a wipe of the wallet state, for one).
struct spent_file_view {
  bool valid = false;
  std::string path;
  spent_file::file_signature signature;
  std::size_t memory_size = 0;  // spent_keys.size() when the view was taken
  // The file holds exactly spent_keys, written by this process, so new keys can be added to its end.
  bool holds_memory = false;
  bool array_empty = false;
};

spent_file_view spent_view;

void remember_spent_file(const std::string& path, bool holds_memory) {
  spent_view = {};
  if (!spent_file::signature_of(path, spent_view.signature)) return;
  spent_view.valid = true;
  spent_view.path = path;
  spent_view.memory_size = spent_registry.spent_keys.size();
  spent_view.holds_memory = holds_memory;
  spent_view.array_empty = spent_registry.spent_keys.empty();
}

// The spent file is still what this process last read or wrote, and nothing of it is missing from memory.
bool spent_file_seen(const std::string& path) {
  if (!spent_view.valid || spent_view.path != path || spent_view.memory_size != spent_registry.spent_keys.size()) {
    return false;
  }
  spent_file::file_signature now;
  return spent_file::signature_of(path, now) && now == spent_view.signature;
}

// load_spent_registry of the file at path; true when the file is afterwards the one this process last saw and holds
// nothing memory lacks (spent_file_seen, without another look at it).
bool load_spent_file(const std::string& path) {
  if (spent_file_seen(path)) return true;
  spent_file::file_signature before;
  const bool looked = spent_file::signature_of(path, before);
  const auto document = read_coin_file(path);
  if (!document) return false;
  const json* outpoints = platform::member(*document, "outpoints");
  if (outpoints == nullptr || !outpoints->is_array()) return false;
  for (const json& key : *outpoints) {
    if (key.is_string() && !key.get_ref<const std::string&>().empty() &&
        spent_registry.spent_keys.insert(key.get<std::string>()).second) {
      note_spent_key_added(key.get_ref<const std::string&>());
    }
  }
  // Remembered only when the file did not change while it was read; otherwise the next load reads it again.
  spent_file::file_signature after;
  if (!looked || !spent_file::signature_of(path, after) || after != before) return false;
  remember_spent_file(path, false);
  return spent_view.valid && spent_view.signature == after;
}

// Adds keys just inserted into spent_keys to the end of a file that held all the others; false when the file must
// be replaced whole instead.
bool append_spent_keys(const std::string& path, const std::vector<std::string>& added) {
  if (!spent_view.valid || !spent_view.holds_memory || spent_view.path != path ||
      spent_view.memory_size + added.size() != spent_registry.spent_keys.size()) {
    return false;
  }
  std::string tail;
  for (const std::string& key : added) {
    if (!spent_view.array_empty || !tail.empty()) tail.push_back(',');
    tail += compact_json(json(key));
  }
  tail += "]}";
  spent_file::file_signature after;
  if (!spent_file::append_to_array(path, spent_view.signature, tail, after)) return false;
  spent_view.signature = after;
  spent_view.memory_size = spent_registry.spent_keys.size();
  spent_view.array_empty = spent_view.array_empty && added.empty();
  return true;
}

// One member of a change entry: absent leaves the default; present with the wrong type answers false.
bool change_text(const json& entry, const char* key, std::string& out) {
  const json* value = platform::member(entry, key);
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->get_ref<const std::string&>();
  return true;
}

template <class T>
bool change_number(const json& entry, const char* key, T& out) {
  const json* value = platform::member(entry, key);
  if (value == nullptr) return true;
  const auto number = platform::as_int64(*value);
  if (!number || *number < std::numeric_limits<T>::min() || *number > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(*number);
  return true;
}

// One coin of the change file as it stands there, before the checks of a load.
struct change_file_entry {
  std::string txid;
  std::int32_t vout = -1;
  std::int64_t sats = 0;
  std::string addr;
};

// Spent entries a change file may keep at its end of the array beyond half its live ones before it is written
// whole again.
constexpr std::size_t compact_dead_entries_floor = 16;

// What this process last read from or wrote to the change file. Every recorded broadcast loads the file before it
// adds its change, and a call records one broadcast per voice chunk: while nobody else wrote the file, the load
// merges these entries instead of reading and parsing the whole file again, with the same result.
struct change_file_view {
  bool valid = false;
  std::string path;
  spent_file::file_signature signature;
  std::vector<change_file_entry> entries;
  // This process wrote the file, so the entries are its array exactly and new ones may go to its end (a file
  // that was read may hold entries a load leaves out).
  bool own_write = false;
  // How change_coins looked when this process last wrote the file (own_write): its length and its first and last
  // coins. While memory still looks so and the file still has its signature, the two agree without a walk of
  // either (see change_coins_settled).
  bool memory_marked = false;
  std::size_t memory_size = 0;
  std::string first_txid, last_txid;
  std::int32_t first_vout = 0, last_vout = 0;
  // Entries dropped from memory as spent since the file was written whole, as append_change_coins counted them.
  std::size_t dead = 0;
};

change_file_view change_view;

void mark_change_memory() {
  change_view.memory_marked = true;
  change_view.memory_size = change_coins.size();
  if (change_coins.empty()) return;
  change_view.first_txid = change_coins.front().txid;
  change_view.first_vout = change_coins.front().vout;
  change_view.last_txid = change_coins.back().txid;
  change_view.last_vout = change_coins.back().vout;
}

bool change_memory_as_marked() {
  if (!change_view.memory_marked || change_view.memory_size != change_coins.size()) return false;
  if (change_coins.empty()) return true;
  return change_coins.front().vout == change_view.first_vout && change_coins.back().vout == change_view.last_vout &&
         change_coins.front().txid == change_view.first_txid && change_coins.back().txid == change_view.last_txid;
}

void remember_change_file(const std::string& path, std::vector<change_file_entry> entries, bool own_write) {
  change_view = {};
  if (!spent_file::signature_of(path, change_view.signature)) return;
  change_view.valid = true;
  change_view.path = path;
  change_view.entries = std::move(entries);
  change_view.own_write = own_write;
}

// A change coin that a save writes.
bool change_coin_written(const change_coin& coin) {
  return is_hex64(coin.txid) && coin.satoshis > 0 && !outpoint_is_spent(coin.txid, coin.vout);
}

// How memory stands to the view of the file, as one walk of plain comparisons (far cheaper than the merge's
// look-ups, which build both keys of every listed coin): `aligned` when the coins a save writes are the view's
// entries in the same order, less entries that are spent now, followed by `tail` coins the file does not list yet.
// That is what memory looks like after a save and any number of recorded broadcasts, which drop the coins they
// spend and add their change at the end.
struct change_alignment {
  bool aligned = false;
  std::size_t tail = 0;  // index in change_coins where the coins the file does not list begin
  std::size_t dead = 0;  // entries of the view that are spent now
};

change_alignment align_change_view() {
  change_alignment out;
  const std::vector<change_file_entry>& entries = change_view.entries;
  std::size_t next = 0;  // the next coin of memory to match
  auto skip_unwritten = [&] {
    while (next < change_coins.size() && !change_coin_written(change_coins[next])) ++next;
  };
  for (const change_file_entry& entry : entries) {
    // The same coin in the same place is taken as it stands (if it was spent since, the file listing it still
    // means the same); only where the two part are the coins looked at more closely.
    if (next < change_coins.size() && change_coins[next].vout == entry.vout && change_coins[next].txid == entry.txid) {
      ++next;
      continue;
    }
    skip_unwritten();
    if (next < change_coins.size() && change_coins[next].vout == entry.vout && change_coins[next].txid == entry.txid) {
      ++next;
      continue;
    }
    if (!outpoint_is_spent(entry.txid, entry.vout)) return out;
    ++out.dead;
  }
  out.aligned = true;
  out.tail = next;
  return out;
}

// One coin as the change file lists it, after a comma unless it is the first of the text. Every value is a number,
// a 64-digit hex txid or a Base58 address, none of which needs escaping; the keys stand in the order addr, sats,
// txid, vout of the compact form.
void append_change_entry(std::string& text, const std::string& address, const change_coin& coin) {
  if (!text.empty()) text += ',';
  text += "{\"addr\":\"";
  text += address;
  text += "\",\"sats\":";
  text += std::to_string(coin.satoshis);
  text += ",\"txid\":\"";
  text += coin.txid;
  text += "\",\"vout\":";
  text += std::to_string(coin.vout);
  text += '}';
}

bool change_file_seen(const std::string& path) {
  if (!change_view.valid || change_view.path != path) return false;
  spent_file::file_signature now;
  return spent_file::signature_of(path, now) && now == change_view.signature;
}

// The entries of a change document in file order; an entry with a member of the wrong type is left out. False
// when the document has no "coins" array.
bool read_change_entries(const json& document, std::vector<change_file_entry>& out) {
  const json* coins = platform::member(document, "coins");
  if (coins == nullptr || !coins->is_array()) return false;
  for (const json& item : *coins) {
    if (!item.is_object()) continue;
    change_file_entry entry;
    if (!change_text(item, "txid", entry.txid) || !change_number(item, "vout", entry.vout) ||
        !change_number(item, "sats", entry.sats) || !change_text(item, "addr", entry.addr)) {
      continue;
    }
    out.push_back(std::move(entry));
  }
  return true;
}

// The keys under which same_outpoint finds the coin: its txid's and its reversed txid's.
void insert_outpoint_keys(std::unordered_set<std::string>& keys, const std::string& txid, std::int32_t vout) {
  keys.insert(outpoint_key(txid, vout));
  const std::string reversed = reverse_hex64(txid);
  if (!reversed.empty()) keys.insert(outpoint_key(reversed, vout));
}

// Appends the entries that are well formed, unspent, not listed yet (same_outpoint, through a set of keys rather
// than a comparison with every listed coin) and paid to one of the wallet's addresses.
void merge_change_entries(const std::vector<change_file_entry>& entries) {
  std::unordered_set<std::string> listed;
  for (const change_coin& coin : change_coins) insert_outpoint_keys(listed, coin.txid, coin.vout);
  for (const change_file_entry& entry : entries) {
    if (!is_hex64(entry.txid) || entry.vout < 0 || entry.sats <= 0 || entry.addr.empty() ||
        outpoint_is_spent(entry.txid, entry.vout)) {
      continue;
    }
    if (listed.count(outpoint_key(entry.txid, entry.vout)) != 0) continue;
    change_coin coin;
    if (!find_key_for_address(entry.addr, coin.priv, coin.pub, coin.hash160)) continue;
    coin.txid = entry.txid;
    coin.vout = entry.vout;
    coin.satoshis = entry.sats;
    coin.height = 0;
    insert_outpoint_keys(listed, coin.txid, coin.vout);
    change_coins.push_back(std::move(coin));
  }
}

std::int64_t steady_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

spent_registry_state spent_registry;
std::vector<change_coin> change_coins;
std::string last_broadcast_txid;
std::int64_t last_broadcast_at = 0;

namespace test_hooks {
std::int64_t (*coin_clock)() = nullptr;
}  // namespace test_hooks

std::int64_t coin_clock_ns() { return test_hooks::coin_clock != nullptr ? test_hooks::coin_clock() : steady_clock_ns(); }

bool outpoint_is_spent(const std::string& txid, std::int32_t vout) {
  const auto& spent = spent_registry.spent_keys;
  // The two keys are built in a buffer of their own (the txid lower-cased, or byte-reversed and lower-cased, then
  // ":" and the index), as outpoint_key and reverse_hex64 would build them.
  constexpr std::size_t txid_room = 128;
  if (txid.size() > txid_room) {
    const outpoint_keys keys = keys_of(txid, vout);
    return spent.count(keys.given) != 0 || (!keys.reversed.empty() && spent.count(keys.reversed) != 0);
  }
  char key[txid_room + 16];
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  const std::size_t length = txid.size();
  key[length] = ':';
  const auto [end, failed] = std::to_chars(key + length + 1, key + sizeof key, vout);
  if (failed != std::errc()) return false;
  const auto key_size = static_cast<std::size_t>(end - key);
  for (std::size_t i = 0; i < length; ++i) key[i] = lower(txid[i]);
  if (spent.count(std::string_view(key, key_size)) != 0) return true;
  if (length != 64) return false;
  for (std::size_t pair = 0; pair < 32; ++pair) {
    key[pair * 2] = lower(txid[62 - pair * 2]);
    key[pair * 2 + 1] = lower(txid[63 - pair * 2]);
  }
  return spent.count(std::string_view(key, key_size)) != 0;
}

std::uint64_t new_spent_registry_identity() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

spent_checkpoint spent_checkpoint_now() {
  return {true, spent_registry.identity, spent_registry.keys_added, spent_registry.spent_keys.size()};
}

bool spent_keys_added_since(const spent_checkpoint& since, std::vector<std::string_view>& out) {
  out.clear();
  const spent_registry_state& registry = spent_registry;
  if (!since.valid || since.identity != registry.identity || registry.keys_added < since.added) return false;
  const std::uint64_t count = registry.keys_added - since.added;
  // Every change of size since is one of the noted additions: no key left, none came in another way.
  if (registry.spent_keys.size() < since.size || registry.spent_keys.size() - since.size != count ||
      count > registry.recent_keys.size()) {
    return false;
  }
  const auto first = registry.recent_keys.end() - static_cast<std::ptrdiff_t>(count);
  for (auto it = first; it != registry.recent_keys.end(); ++it) out.emplace_back(*it);
  return true;
}

std::optional<std::pair<std::string_view, std::int32_t>> outpoint_of_key(std::string_view key) {
  const std::size_t colon = key.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == key.size()) return std::nullopt;
  std::int32_t vout = 0;
  const char* end = key.data() + key.size();
  const auto [stop, failed] = std::from_chars(key.data() + colon + 1, end, vout);
  if (failed != std::errc() || stop != end) return std::nullopt;
  return std::make_pair(key.substr(0, colon), vout);
}

bool outpoint_spent_recently(const std::string& txid, std::int32_t vout) {
  const std::int64_t now = coin_clock_ns();
  const outpoint_keys keys = keys_of(txid, vout);
  for (const std::string* key : {&keys.given, &keys.reversed}) {
    if (key->empty()) continue;
    auto it = spent_registry.spent_mark_times.find(*key);
    if (it != spent_registry.spent_mark_times.end() && now - it->second < recent_spend_window_ns) return true;
  }
  return false;
}

void mark_outpoint_spent(const std::string& txid, std::int32_t vout) {
  const std::string path = spent_registry_path();
  // A file this process wrote, holding all of memory, needs no look before the mark: the append makes sure that
  // it is still that file, and when it is not, it is read and merged then, before the whole is written.
  const bool written_here = spent_view.valid && spent_view.holds_memory && spent_view.path == path &&
                            spent_view.memory_size == spent_registry.spent_keys.size();
  bool file_current = written_here || load_spent_file(path);
  const std::int64_t now = coin_clock_ns();
  const outpoint_keys keys = keys_of(txid, vout);
  std::vector<std::string> added;
  for (const std::string* key : {&keys.given, &keys.reversed}) {
    if (key->empty()) continue;
    if (spent_registry.spent_keys.insert(*key).second) {
      added.push_back(*key);
      note_spent_key_added(*key);
    }
    spent_registry.spent_mark_times[*key] = now;
  }
  // A file that already holds everything needs no write; one that held everything else takes the new keys at its
  // end. Anything else (another process wrote it, it is missing or damaged) is replaced whole.
  // Without an append to find out, the file is looked at now after all.
  if (written_here && added.empty()) file_current = load_spent_file(path);
  if (file_current && spent_view.holds_memory && added.empty()) return;
  if (file_current && append_spent_keys(path, added)) return;
  if (written_here && !added.empty()) load_spent_file(path);  // the append found another file there
  save_spent_registry();
}

void unmark_spent_outpoints(const std::vector<utxo>& coins, bool forced) {
  if (coins.empty()) return;
  load_spent_registry();
  bool removed = false;
  for (const utxo& coin : coins) {
    if (!forced && outpoint_spent_recently(coin.txid, coin.vout)) continue;
    const outpoint_keys keys = keys_of(coin.txid, coin.vout);
    for (const std::string* key : {&keys.given, &keys.reversed}) {
      if (key->empty()) continue;
      spent_registry.spent_mark_times.erase(*key);
      if (spent_registry.spent_keys.erase(*key) != 0) removed = true;
    }
  }
  if (removed) save_spent_registry();
}

bool same_outpoint_compared(std::string_view txid_a, std::string_view txid_b) {
  // Compared in place, as coin lists are searched with it coin by coin.
  if (txid_a.size() != txid_b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  const std::size_t length = txid_a.size();
  std::size_t i = 0;
  while (i < length && lower(txid_a[i]) == lower(txid_b[i])) ++i;
  if (i == length) return true;
  if (length != 64) return false;
  for (std::size_t pair = 0; pair < 32; ++pair) {
    if (lower(txid_a[pair * 2]) != lower(txid_b[62 - pair * 2]) ||
        lower(txid_a[pair * 2 + 1]) != lower(txid_b[63 - pair * 2])) {
      return false;
    }
  }
  return true;
}

std::string wallet_tag() {
  const std::string& name = !bound_wallet_id.empty()       ? bound_wallet_id
                            : !identity_address.empty()    ? identity_address
                                                           : main_address;
  std::string tag;
  tag.reserve(std::min(name.size(), wallet_tag_max_length));
  for (char c : name) {
    if (tag.size() == wallet_tag_max_length) break;
    tag.push_back(tag_byte_kept(static_cast<unsigned char>(c)) ? c : '_');
  }
  return tag.empty() ? anonymous_wallet_tag : tag;
}

std::string spent_registry_path() { return coin_state_file_path(spent_file_suffix); }
std::string change_coins_path() { return coin_state_file_path(change_file_suffix); }

void load_spent_registry() { load_spent_file(spent_registry_path()); }

void save_spent_registry() {
  json outpoints = json::array();
  for (const std::string& key : spent_registry.spent_keys) outpoints.push_back(key);
  const std::string path = spent_registry_path();
  spent_view = {};
  if (write_coin_file(path, compact_json(json{{"outpoints", std::move(outpoints)}}))) remember_spent_file(path, true);
}

void load_change_coins() {
  const std::string path = change_coins_path();
  if (change_file_seen(path)) {
    // Every entry of the file is listed or spent: a merge would add nothing.
    if (!align_change_view().aligned) merge_change_entries(change_view.entries);
    return;
  }
  spent_file::file_signature before;
  const bool looked = spent_file::signature_of(path, before);
  const auto document = read_coin_file(path);
  if (!document) return;
  std::vector<change_file_entry> entries;
  if (!read_change_entries(*document, entries)) return;
  merge_change_entries(entries);
  // Remembered only when the file did not change while it was read; otherwise the next load reads it again.
  spent_file::file_signature after;
  if (looked && spent_file::signature_of(path, after) && after == before) {
    remember_change_file(path, std::move(entries), false);
  } else {
    change_view = {};
  }
}

void save_change_coins() {
  // The text is put together directly rather than through a JSON document (append_change_entry).
  std::vector<change_file_entry> written;
  std::string text;
  // Change goes to few addresses: each is encoded once per save.
  std::vector<std::pair<hash160_bytes, std::string>> addresses;
  auto add_coins_from = [&](std::size_t first) {
    for (std::size_t i = first; i < change_coins.size(); ++i) {
      const change_coin& coin = change_coins[i];
      if (!change_coin_written(coin)) continue;
      auto known = std::find_if(addresses.begin(), addresses.end(),
                                [&](const auto& pair) { return pair.first == coin.hash160; });
      if (known == addresses.end()) {
        addresses.emplace_back(coin.hash160, address_from_hash160(coin.hash160));
        known = addresses.end() - 1;
      }
      append_change_entry(text, known->second, coin);
      written.push_back({coin.txid, coin.vout, coin.satoshis, known->second});
    }
  };
  const std::string path = change_coins_path();

  // A file this process wrote, that still lists every coin of memory in order, takes the new coins at its end,
  // so that a payment does not rewrite the whole list. Entries spent since stay until the file is next written
  // whole: a load leaves spent entries out, so the file means the same, and they stay few, as the file is written
  // whole once they make up about a third of it. The append itself makes sure that the file it opens is still
  // the one this process wrote; a look at the file before it would only repeat that.
  if (change_view.valid && change_view.path == path && change_view.own_write && wallet_tag() != anonymous_wallet_tag) {
    const change_alignment alignment = align_change_view();
    const std::size_t live = change_view.entries.size() - alignment.dead;
    if (alignment.aligned && alignment.dead <= live / 2 + compact_dead_entries_floor) {
      add_coins_from(alignment.tail);
      if (written.empty()) {
        if (change_file_seen(path)) return;  // the file already says everything
      } else {
        std::string tail = (change_view.entries.empty() ? "" : ",") + text + "]}";
        spent_file::file_signature after;
        // Not synced, unlike the spent file's append: what keeps a coin from being spent twice after a crash is
        // the spent file. A change file that lost its last coins, or its end, to a crash costs a look at the
        // chain, which lists those coins too (a file that does not parse is moved aside, never overwritten).
        if (spent_file::append_to_array(path, change_view.signature, tail, after, false)) {
          change_view.signature = after;
          for (change_file_entry& entry : written) change_view.entries.push_back(std::move(entry));
          change_view.dead = alignment.dead;
          mark_change_memory();
          return;
        }
      }
      written.clear();
      text.clear();
    }
  }
  const bool known_to_parse = change_file_seen(path);
  add_coins_from(0);
  text = "{\"coins\":[" + text + "]}";
  change_view = {};
  if (write_coin_file(path, text, known_to_parse)) {
    remember_change_file(path, std::move(written), true);
    if (change_view.valid) mark_change_memory();
  }
}

bool change_coins_settled() {
  return change_view.valid && change_view.own_write && change_view.path == change_coins_path() &&
         change_memory_as_marked();
}

bool append_change_coins(std::size_t dropped, std::size_t first_new) {
  if (!change_view.valid || !change_view.own_write || first_new > change_coins.size() ||
      wallet_tag() == anonymous_wallet_tag) {
    return false;
  }
  const std::size_t dead = change_view.dead + dropped;
  if (dead > change_view.entries.size()) return false;
  const std::size_t live = change_view.entries.size() - dead;
  if (dead > live / 2 + compact_dead_entries_floor) return false;  // written whole, without its spent entries
  std::vector<change_file_entry> written;
  std::string text;
  for (std::size_t i = first_new; i < change_coins.size(); ++i) {
    const change_coin& coin = change_coins[i];
    if (!change_coin_written(coin)) continue;
    const std::string address = address_from_hash160(coin.hash160);
    append_change_entry(text, address, coin);
    written.push_back({coin.txid, coin.vout, coin.satoshis, address});
  }
  if (written.empty()) {
    if (!change_file_seen(change_view.path)) return false;  // another program wrote it: it is read and merged
  } else {
    const std::string tail = (change_view.entries.empty() ? "" : ",") + text + "]}";
    spent_file::file_signature after;
    // Not synced: see save_change_coins.
    if (!spent_file::append_to_array(change_view.path, change_view.signature, tail, after, false)) return false;
    change_view.signature = after;
    for (change_file_entry& entry : written) change_view.entries.push_back(std::move(entry));
  }
  change_view.dead = dead;
  mark_change_memory();
  return true;
}

}  // namespace wallet
