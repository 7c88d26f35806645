/*
 * Tells whether a coin is set aside in one of four JSON files named after the bound wallet. A test
 * turns the txid and output number into one key, gets the file's entries through entries() and
 * compares the key with the outpoints they name. The loaders read entry by entry and member by
 * member, so a damaged entry does not cost its neighbours. While a reserve_read_once lives, the
 * first test of a kind fills its list in read_once and later tests reuse it, which is why that
 * shared state needs wallet_mutex.
 */
#include "wallet/reserved_coins.hpp"

#include <chrono>
#include <limits>
#include <optional>

#include "identity/data_folder.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_state.hpp"

namespace wallet {

namespace reserve_test_hooks {
std::int64_t (*unix_now)() = nullptr;
}  // namespace reserve_test_hooks

namespace {

using nlohmann::json;

// What a living reserve_read_once has read so far; guarded by wallet_mutex.
struct reserves_read {
  // How many reserve_read_once objects are alive. At 0 no reading is in force and each test loads
  // its file for itself.
  int depth = 0;
  // An unset optional means "not read yet", a set but empty vector means "read, nothing found".
  // The difference keeps a wallet without such a file from trying to open it again for every coin.
  std::optional<std::vector<emporium_reserve>> emporium;
  std::optional<std::vector<gallery_reserve>> gallery;
  std::optional<std::vector<veltrade_hold>> veltrade;
  std::optional<std::vector<vbutton_use>> vbutton;
};
reserves_read read_once;

// The file's entries: from the reading in force, else read now.
template <class Entry, class Load>
const std::vector<Entry>& entries(std::optional<std::vector<Entry>>& kept, std::vector<Entry>& fresh, Load load) {
  if (read_once.depth == 0) {
    // `fresh` belongs to the caller, so the returned reference outlives this call. Nothing is kept
    // in read_once, and the next test sees a file changed in between.
    load(fresh);
    return fresh;
  }
  if (!kept) {
    kept.emplace();
    load(*kept);
  }
  // This reference points into read_once and is good only until the outermost reserve_read_once
  // ends.
  return *kept;
}

bool letter_or_digit(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string bound_or_none() { return bound_wallet_id.empty() ? std::string("none") : bound_wallet_id; }

std::string reserve_file(const char* folder, const char* prefix, const std::string& name) {
  const std::string directory = identity::data_folder_path() + "/" + folder;
  platform::make_folders(directory);
  return directory + "/" + prefix + name + ".json";
}

// The array under the kind's key in the file, or nothing.
std::optional<json> entries_of(const std::string& path, const char* key) {
  std::string text;
  if (!platform::read_file(path, text)) return std::nullopt;
  auto document = platform::parse_json(text);
  if (!document) return std::nullopt;
  const json* entries = platform::member(*document, key);
  if (entries == nullptr || !entries->is_array()) return std::nullopt;
  // Returned as a copy, because `entries` points into `document`, which is destroyed when this
  // function returns.
  return *entries;
}

// Members of an entry: absent keeps the default; a wrong type keeps it too and clears `whole`.
void read_text(const json& entry, const char* key, std::string& out, bool& whole) {
  const json* value = platform::member(entry, key);
  if (value == nullptr) return;
  if (value->is_string()) out = value->get<std::string>();
  else whole = false;
}

template <class T>
void read_number(const json& entry, const char* key, T& out, bool& whole) {
  const json* value = platform::member(entry, key);
  if (value == nullptr) return;
  const auto number = platform::as_int64(*value);
  // The range is checked on the 64-bit value before narrowing. A `spot` of 3000000000 does not fit
  // 32 bits, so it keeps its default 0 and clears `whole` instead of wrapping to a negative
  // number.
  if (number && *number >= std::numeric_limits<T>::min() && *number <= std::numeric_limits<T>::max()) {
    out = static_cast<T>(*number);
  } else {
    whole = false;
  }
}

void read_flag(const json& entry, const char* key, bool& out, bool& whole) {
  const json* value = platform::member(entry, key);
  if (value == nullptr) return;
  if (value->is_boolean()) out = value->get<bool>();
  else whole = false;
}

// Builds the key the tests look for: txid "AB12" with output 3 gives "ab12_3".
std::string coin_key(const std::string& txid, std::int32_t vout) {
  return outpoint_key_normalize(txid + "_" + std::to_string(vout));
}

std::int64_t unix_now() {
  if (reserve_test_hooks::unix_now != nullptr) return reserve_test_hooks::unix_now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The length is tested before each byte is added, so a longer id is cut after 64 bytes. Every byte
// taken yields exactly one character: "a.b" becomes "a_b", and a two-byte UTF-8 letter becomes two
// underscores.
std::string sanitize_reserve_id(const std::string& id) {
  std::string out;
  for (char c : id) {
    if (out.size() == reserve_id_max_length) break;
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(letter_or_digit(byte) || c == '-' ? c : '_');
  }
  return out;
}

// Unlike sanitize_reserve_id this drops foreign bytes instead of replacing them: "a.b" gives "ab"
// here and "a_b" there, so the two names are not interchangeable. The cut to the maximum length
// comes last, so dropped bytes do not count towards it.
std::string vbutton_wallet_tag() {
  std::string out;
  for (char c : bound_or_none()) {
    const auto byte = static_cast<unsigned char>(c);
    if (letter_or_digit(byte) || c == '-' || c == '_') out.push_back(c);
  }
  if (out.empty()) out = "none";
  if (out.size() > reserve_id_max_length) out.resize(reserve_id_max_length);
  return out;
}

// Lets "AB:0" and "ab_0" compare equal. Normalising a key twice changes nothing.
std::string outpoint_key_normalize(std::string text) {
  text = lowercase(std::move(text));
  for (char& c : text) {
    if (c == ':') c = '_';
  }
  return text;
}

std::string emporium_reserves_path() {
  return reserve_file("emporium", "reserves_", sanitize_reserve_id(bound_or_none()));
}
std::string gallery_reserves_path() { return reserve_file("gallery", "reserves_", sanitize_reserve_id(bound_or_none())); }
std::string veltrade_holds_path() { return reserve_file("veltrade", "reserves_", sanitize_reserve_id(bound_or_none())); }
std::string vbutton_uses_path() { return reserve_file("vbutton", "nokeldra_", vbutton_wallet_tag()); }

void load_emporium_reserves(std::vector<emporium_reserve>& out) {
  out.clear();
  const auto entries = entries_of(emporium_reserves_path(), "reserves");
  if (!entries) return;
  for (const json& entry : *entries) {
    if (!entry.is_object()) continue;
    emporium_reserve reserve;
    // The readers need this flag, but its value is not used here: an entry with a member of the
    // wrong type stays in the list as long as its outpoint could be read.
    bool whole = true;
    read_text(entry, "utxo", reserve.utxo, whole);
    read_text(entry, "origin", reserve.origin, whole);
    read_text(entry, "listing", reserve.listing, whole);
    read_number(entry, "exp", reserve.exp, whole);
    reserve.utxo = outpoint_key_normalize(reserve.utxo);
    reserve.listing = lowercase(reserve.listing);
    if (!reserve.utxo.empty()) out.push_back(std::move(reserve));
  }
}

void load_gallery_reserves(std::vector<gallery_reserve>& out) {
  out.clear();
  const auto entries = entries_of(gallery_reserves_path(), "reserves");
  if (!entries) return;
  for (const json& entry : *entries) {
    if (!entry.is_object()) continue;
    gallery_reserve reserve;
    bool whole = true;
    read_text(entry, "pic_utxo", reserve.pic_utxo, whole);
    read_text(entry, "cert_utxo", reserve.cert_utxo, whole);
    read_text(entry, "pic", reserve.pic, whole);
    read_text(entry, "cert", reserve.cert, whole);
    read_number(entry, "price_sats", reserve.price_sats, whole);
    read_number(entry, "exp", reserve.exp, whole);
    read_number(entry, "spot", reserve.spot, whole);
    reserve.pic_utxo = outpoint_key_normalize(reserve.pic_utxo);
    reserve.cert_utxo = outpoint_key_normalize(reserve.cert_utxo);
    // `pic_utxo` alone decides whether the entry is kept. An empty `cert_utxo` can stay, since a
    // key from coin_key contains at least a "_" and so never equals it.
    if (!reserve.pic_utxo.empty()) out.push_back(std::move(reserve));
  }
}

bool load_veltrade_holds(std::vector<veltrade_hold>& out) {
  out.clear();
  const auto entries = entries_of(veltrade_holds_path(), "holds");
  if (!entries) return true;
  bool all_whole = true;
  for (const json& entry : *entries) {
    if (!entry.is_object()) continue;
    veltrade_hold hold;
    bool whole = true;
    read_text(entry, "utxo", hold.utxo, whole);
    read_text(entry, "listing", hold.listing, whole);
    read_text(entry, "trade", hold.trade, whole);
    read_number(entry, "sats", hold.sats, whole);
    read_number(entry, "cover", hold.cover, whole);
    // One member of the wrong type makes the final result false, but the loop goes on and the hold
    // itself is kept if its outpoint is there. A `listing` written as the number 7, for example,
    // leaves that text empty and the coin still held.
    all_whole = all_whole && whole;
    if (!hold.utxo.empty()) out.push_back(std::move(hold));
  }
  return all_whole;
}

void load_vbutton_uses(std::vector<vbutton_use>& out) {
  out.clear();
  const auto entries = entries_of(vbutton_uses_path(), "uses");
  if (!entries) return;
  for (const json& entry : *entries) {
    if (!entry.is_object()) continue;
    vbutton_use use;
    bool whole = true;
    read_text(entry, "id", use.id, whole);
    read_text(entry, "payee", use.payee, whole);
    read_text(entry, "message", use.message, whole);
    read_text(entry, "raw", use.raw, whole);
    read_text(entry, "txid", use.txid, whole);
    read_number(entry, "sats", use.sats, whole);
    read_flag(entry, "copied", use.copied, whole);
    if (const json* inputs = platform::member(entry, "inputs"); inputs != nullptr && inputs->is_array()) {
      for (const json& input : *inputs) {
        // An element that is not a string is passed over by itself, so the other inputs of the
        // same use still count.
        if (input.is_string()) use.inputs.push_back(outpoint_key_normalize(input.get<std::string>()));
      }
    }
    if (!use.id.empty() && !use.raw.empty()) out.push_back(std::move(use));
  }
}

// Loads nothing yet: each list is filled by the first test that asks for it, so a file that no
// test needs is not opened.
reserve_read_once::reserve_read_once() { ++read_once.depth; }

reserve_read_once::~reserve_read_once() {
  // Only the end of the outermost object drops the lists. If an inner one did, the outer one's
  // later tests would read again and could judge coins of one gathering by two different states of
  // a file.
  if (--read_once.depth == 0) read_once = {};
}

bool is_emporium_reserved(const std::string& txid, std::int32_t vout) {
  const std::string key = coin_key(txid, vout);
  std::vector<emporium_reserve> fresh;
  const auto& reserves = entries(read_once.emporium, fresh, [](auto& out) { load_emporium_reserves(out); });
  for (const emporium_reserve& reserve : reserves) {
    if (reserve.utxo == key) return true;
  }
  return false;
}

bool outpoint_reserved_by_gallery(const std::string& txid, std::int32_t vout) {
  const std::string key = coin_key(txid, vout);
  std::vector<gallery_reserve> fresh;
  const auto& reserves = entries(read_once.gallery, fresh, [](auto& out) { load_gallery_reserves(out); });
  // Taken anew for each test, even while a reserve_read_once is alive: the entries stand still
  // during a reading, but one of them can still run out.
  const std::int64_t now = unix_now();
  for (const gallery_reserve& reserve : reserves) {
    // The second named by `exp` still counts: with 100 the coin is reserved at 100 and released at
    // 101. The loop goes on after an expired entry because a later one may name the same coin.
    if (reserve.exp > 0 && reserve.exp < now) continue;
    if (reserve.pic_utxo == key || reserve.cert_utxo == key) return true;
  }
  return false;
}

bool outpoint_held_by_veltrade(const std::string& txid, std::int32_t vout) {
  const std::string key = coin_key(txid, vout);
  std::vector<veltrade_hold> fresh;
  // A damaged hold releases nothing else.
  const auto& holds = entries(read_once.veltrade, fresh, [](auto& out) { load_veltrade_holds(out); });
  for (const veltrade_hold& hold : holds) {
    if (hold.utxo == key) return true;
  }
  return false;
}

bool outpoint_used_by_vbutton(const std::string& txid, std::int32_t vout) {
  // Must be held until the loop ends, not just for the lookup, since `uses` may refer to read_once
  // itself.
  auto lock = lock_wallet();
  const std::string key = coin_key(txid, vout);
  std::vector<vbutton_use> fresh;
  const auto& uses = entries(read_once.vbutton, fresh, [](auto& out) { load_vbutton_uses(out); });
  for (const vbutton_use& use : uses) {
    for (const std::string& input : use.inputs) {
      if (input == key) return true;
    }
  }
  return false;
}

}  // namespace wallet
