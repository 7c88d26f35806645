/*
 * Moves the wallet's shared variables to and from a JSON document. On loading, open_wallet_text
 * checks nesting, parses and unseals the text, then read_wallet_fields picks the phrase or the
 * single-key layout and fills the variables as it goes, so a false answer can leave them partly
 * changed. On saving, write_wallet_fields edits the document in place and keeps members it does
 * not know. dump_secret turns a document into text in wiped memory, and cleanse_document wipes the
 * keys left in the tree.
 */
#include "wallet/wallet_document.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/json_access.hpp"
#include "wallet/address.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/service_host.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_file.hpp"

namespace wallet {
namespace {

using nlohmann::json;

// Text members of an ord item, in the order of the record; all but "origin" and "txid" are written only when set.
struct ord_text_member {
  const char* key;
  std::string ord_item::*field;
  bool always_written;
};
// One table drives both ord_item_from_json and ord_item_to_json, so a text member added here is
// read and saved alike.
constexpr ord_text_member ord_text_members[] = {
    {"origin", &ord_item::origin, true}, {"txid", &ord_item::txid, true},
    {"type", &ord_item::type, false},    {"address", &ord_item::address, false},
    {"name", &ord_item::name, false},    {"icon", &ord_item::icon, false},
    {"amt", &ord_item::amt, false},      {"dec", &ord_item::dec, false},
    {"token_id", &ord_item::token_id, false},
};

// A member read as text: absent leaves out as it is; present but not a text answers false.
bool read_text(const json& object, std::string_view key, std::string& out) {
  const json* value = platform::member(object, key);
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->get_ref<const std::string&>();
  return true;
}

// Follows the same rule as read_text. The document still holds its own copy of the secret
// afterwards, until cleanse_document wipes it.
bool read_secret_text(const json& object, std::string_view key, platform::secret_string& out) {
  const json* value = platform::member(object, key);
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  out = platform::secret_string(std::string_view(text));
  return true;
}

// An absent flag keeps the caller's value, so the default is whatever out was set to before the
// call.
bool read_flag(const json& object, std::string_view key, bool& out) {
  const json* value = platform::member(object, key);
  if (value == nullptr) return true;
  if (!value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

// A member that is ignored unless it is a text.
void read_loose_text(const json& object, std::string_view key, std::string& out) {
  if (auto text = platform::get_string(object, key)) out = std::move(*text);
}

// An ord item's output index: an integer in its low 32 bits, a boolean as 0 or 1, a floating-point number cut
// toward zero (and then, like an integer, taken in its low 32 bits; one beyond 64 bits gives 0).
bool read_ord_vout(const json& object, std::int32_t& out) {
  const json* value = platform::member(object, "vout");
  if (value == nullptr) return true;
  std::uint64_t bits = 0;
  // Tested before the signed case because the library reports unsigned numbers as integers too.
  if (value->is_number_unsigned()) {
    bits = value->get<std::uint64_t>();
  } else if (value->is_number_integer()) {
    bits = static_cast<std::uint64_t>(value->get<std::int64_t>());
  } else if (value->is_boolean()) {
    bits = value->get<bool>() ? 1 : 0;
  } else if (value->is_number_float()) {
    const double cut = std::trunc(value->get<double>());
    // Casting a double outside int64's range is undefined; 9.2e18 lies just under 2^63, and a NaN
    // fails both comparisons and leaves 0.
    if (cut > -9.2e18 && cut < 9.2e18) bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(cut));
  } else {
    return false;
  }
  // 4294967297 becomes 1, 4294967295 becomes -1 and 2.9 becomes 2.
  out = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
  return true;
}

// A receive count: an integer, clamped to 0..max_receive_index so that a hostile document cannot send the key
// searches over billions of indices; anything else counts as 0.
std::uint32_t read_count(const json& value) {
  // Unsigned values are clamped in their own type; read as signed, one above 2^63 would turn
  // negative and count as 0 instead of the maximum.
  if (value.is_number_unsigned()) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), max_receive_index));
  }
  if (value.is_number_integer()) {
    const std::int64_t n = value.get<std::int64_t>();
    if (n <= 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(n, max_receive_index));
  }
  return 0;
}

// The "lock" member: absent gives an empty text, a value that is not a text gives nullopt.
std::optional<std::string> lock_of(const json& document) {
  // The two results must stay apart: open_wallet_text goes on after a missing lock but refuses a
  // document whose lock has the wrong type.
  const json* lock = platform::member(document, "lock");
  if (lock == nullptr) return std::string();
  if (!lock->is_string()) return std::nullopt;
  return lock->get<std::string>();
}

bool is_trimmed_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool read_hd_fields(const json& document, const std::string& phrase) {
  // The phrase goes into the shared variable first because mnemonic_is_valid takes no argument. A
  // bad phrase therefore stays there after the false answer, with wallet_is_hd not yet set.
  mnemonic = platform::secret_string(std::string_view(phrase));
  if (!mnemonic_is_valid()) return false;
  wallet_is_hd = true;
  bool backup = false;
  if (!read_flag(document, "backup", backup)) return false;
  backup_done = backup;
  if (const json* recv = platform::member(document, "recv"); recv != nullptr && recv->is_array()) {
    // Extra elements are ignored, and a list shorter than account_count leaves the later counts as
    // they were.
    const std::size_t n = std::min<std::size_t>(recv->size(), account_count);
    for (std::size_t k = 0; k < n; ++k) recv_counts[k] = read_count((*recv)[k]);
  }
  // Needs recv_counts[1] loaded above, as that is both the default and the upper limit. With a
  // count of 5, a "show" of 9 gives 5, 3 gives 3 and a negative one gives 0.
  show_index = recv_counts[1];
  if (const json* show = platform::member(document, "show"); show != nullptr && show->is_number_integer()) {
    show_index = std::min(read_count(*show), recv_counts[1]);
  }
  read_loose_text(document, "paymail", paymail_alias);
  read_loose_text(document, "ord_avatar", ord_avatar);
  // Malformed items or contacts refuse the document before any time goes into derive_wallet_keys.
  if (!load_ord_items(document) || !load_contacts(document)) return false;
  return derive_wallet_keys();
}

// Leaves wallet_is_hd alone, so it must already be false for a later write_wallet_fields to save
// this layout.
bool read_single_key_fields(const json& document) {
  if (!read_secret_text(document, "priv", main_priv) || !read_text(document, "pub", main_pub) ||
      !read_text(document, "address", main_address)) {
    return false;
  }
  read_loose_text(document, "paymail", paymail_alias);
  read_loose_text(document, "ord_avatar", ord_avatar);
  if (!load_ord_items(document) || !load_contacts(document)) return false;
  if (main_priv.size() != 64) return false;
  // Missing parts are derived in order, public key from private key and then address from public
  // key; stored ones are kept. An absent member leaves its variable untouched, so main_pub and
  // main_address must be empty before another wallet is loaded.
  if (main_pub.empty() && !pubkey_from_privkey(main_priv.view(), main_pub)) return false;
  if (main_address.empty()) main_address = address_from_pubkey(main_pub);
  return !main_address.empty();
}

// Puts a key's text into the document without leaving a copy anywhere but in the member (cleanse_document wipes it).
void put_secret_text(json& document, const char* key, std::string_view text) {
  // Creates the member when it is absent. An old text is wiped before the assignment below
  // releases its buffer, and the new one is copied straight into the member without a temporary
  // string.
  json& member = document[key];
  if (member.is_string()) cleanse_string(member.get_ref<std::string&>());
  member = std::string();
  member.get_ref<std::string&>().assign(text.data(), text.size());
}

// Sets a member written only when its text is not empty, and removes it otherwise.
void put_optional_text(json& document, const char* key, const std::string& value) {
  if (value.empty()) document.erase(key);
  else document[key] = value;
}

}  // namespace

std::string trim_whitespace(std::string text) {
  std::size_t begin = 0;
  while (begin < text.size() && is_trimmed_space(text[begin])) ++begin;
  text.erase(0, begin);
  while (!text.empty() && is_trimmed_space(text.back())) text.pop_back();
  return text;
}

// Brings the spellings of one recipient to a single form: " @Alice " and "$alice" both become
// "alice". A handle at the network's own paymail domain loses the domain, while one at another
// domain keeps it.
std::string normalize_contact_dest(std::string text) {
  text = trim_whitespace(std::move(text));
  std::size_t begin = 0;
  while (begin < text.size() && (text[begin] == '@' || text[begin] == '$')) ++begin;
  // Trimmed again because spaces may follow the sign, as in "@ alice".
  text = trim_whitespace(text.substr(begin));
  // Text of 26 or more characters starting with 1 is taken for an address and returned before
  // lower-casing, since Base58 is case-sensitive and a changed letter would ruin it.
  if (text.size() > 25 && text[0] == '1') return text;
  text = lowercase(std::move(text));
  if (const std::size_t at = text.find('@'); at != std::string::npos) {
    const std::string domain = lowercase(service_host::paymail_domain());
    if (!domain.empty() && text.compare(at + 1, std::string::npos, domain) == 0) text.resize(at);
  }
  return text;
}

std::string normalize_contact_note(std::string text) {
  text = trim_whitespace(std::move(text));
  if (text.size() <= contact_note_max_bytes) return text;
  // Step back over at most three continuation bytes, so that a character that would be split is left out whole.
  std::size_t cut = contact_note_max_bytes;
  // text[cut] is the first byte to be dropped. If a three-byte character starts one byte before
  // the limit, that byte is a continuation, so cut moves back once to the lead byte and the whole
  // character goes.
  for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) --cut;
  text.resize(cut);
  return text;
}

// The old list is cleared even when the document has none. Elements that are not objects, or whose
// destination normalises to nothing, are skipped, but a member of the wrong type fails the load.
// Duplicates are kept.
bool load_contacts(const json& document) {
  contacts.clear();
  const json* list = platform::member(document, "contacts");
  if (list == nullptr || !list->is_array()) return true;
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    std::string dest;
    std::string note;
    if (!read_text(element, "dest", dest) || !read_text(element, "note", note)) return false;
    dest = normalize_contact_dest(std::move(dest));
    if (dest.empty()) continue;
    contacts.push_back(contact{std::move(dest), normalize_contact_note(std::move(note))});
  }
  return true;
}

void save_contacts(json& document) {
  // The document may still hold the list from an earlier save, so an empty one must remove the
  // member or deleted contacts would come back.
  if (contacts.empty()) {
    document.erase("contacts");
    return;
  }
  json list = json::array();
  for (const contact& entry : contacts) {
    json object = {{"dest", entry.dest}};
    if (!entry.note.empty()) object["note"] = entry.note;
    list.push_back(std::move(object));
  }
  document["contacts"] = std::move(list);
}

bool ord_item_from_json(const json& object, ord_item& item) {
  item = ord_item{};
  // Set before the members are read, so that an item without "created" counts as created.
  item.created = true;
  for (const ord_text_member& m : ord_text_members) {
    if (!read_text(object, m.key, item.*m.field)) return false;
  }
  return read_ord_vout(object, item.vout) && read_flag(object, "hidden", item.hidden) &&
         read_flag(object, "created", item.created);
}

json ord_item_to_json(const ord_item& item) {
  json object = json::object();
  for (const ord_text_member& m : ord_text_members) {
    const std::string& value = item.*m.field;
    if (m.always_written || !value.empty()) object[m.key] = value;
  }
  object["vout"] = item.vout;
  // Written only when true, which relies on a fresh ord_item not being hidden. "created" has to be
  // written even when false, because its absence is read as true.
  if (item.hidden) object["hidden"] = true;
  object["created"] = item.created;
  return object;
}

bool load_ord_items(const json& document) {
  ord_items.clear();
  const json* list = platform::member(document, "ord_owned");
  if (list == nullptr || !list->is_array()) return true;
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    ord_item item;
    // Checked before the origin is looked at, so a wrong type fails the load even in an item that
    // would be dropped for having no origin.
    if (!ord_item_from_json(element, item)) return false;
    if (!item.origin.empty()) ord_items.push_back(std::move(item));
  }
  return true;
}

bool read_wallet_fields(const json& document) {
  const json* phrase = platform::member(document, "mnemonic");
  // A "mnemonic" that is not a text does not fail the load by itself; the document is then read as
  // a single-key one.
  if (phrase != nullptr && phrase->is_string()) {
    return read_hd_fields(document, phrase->get_ref<const std::string&>());
  }
  return read_single_key_fields(document);
}

// Text members such as "pub" and "address" are overwritten where they stand, and empty optional
// ones are erased so that old values do not survive. The tree holds the phrase or the private key
// afterwards, so the caller should run cleanse_document once it is done with it.
void write_wallet_fields(json& document) {
  if (wallet_is_hd) {
    document["version"] = wallet_document_version;
    put_secret_text(document, "mnemonic", mnemonic.view());
    document["backup"] = backup_done;
    document["recv"] = json(recv_counts);
    document["show"] = show_index;
    document["identity"] = identity_address;
    document["address"] = main_address;
    put_optional_text(document, "paymail", paymail_alias);
  } else {
    // "paymail" of a single-key document is Keldra's: this program neither reads it into a handle it would save
    // nor removes it.
    put_secret_text(document, "priv", main_priv.view());
    document["pub"] = main_pub;
    document["address"] = main_address;
  }
  put_optional_text(document, "ord_avatar", ord_avatar);
  if (ord_items.empty()) {
    document.erase("ord_owned");
  } else {
    json list = json::array();
    for (const ord_item& item : ord_items) list.push_back(ord_item_to_json(item));
    document["ord_owned"] = std::move(list);
  }
  save_contacts(document);
}

bool json_text_depth_within(std::string_view text, std::size_t limit) {
  return platform::json_depth_within(text, limit);
}

// Use document only after a true answer: it is replaced before the lock is judged, so a refusal
// can leave the rejected content in it. plain is true only for a document that needed no
// unsealing.
bool open_wallet_text(std::string_view text, json& document, bool& plain) {
  plain = false;
  // Done on the text before a tree exists, because the library's serialiser recurses once per
  // level and a very deep document could exhaust the stack.
  if (!json_text_depth_within(text, wallet_document_max_depth)) return false;
  auto parsed = platform::parse_json(text);
  if (!parsed || !parsed->is_object()) return false;
  document = std::move(*parsed);
  auto lock = lock_of(document);
  if (!lock || *lock == rest_lock_password) return false;
  if (*lock != rest_lock_sealed) {
    plain = true;
    return true;
  }
  platform::secret_string plaintext;
  // The check on the outer text says nothing about the nesting of the sealed content, so the depth
  // is tested again.
  if (!rest_record_unprotect(document, plaintext) ||
      !json_text_depth_within(plaintext.view(), wallet_document_max_depth)) {
    return false;
  }
  auto opened = platform::parse_json(plaintext.view());
  // The parsed tree has its own copy by now, so the plaintext is wiped at once, also when parsing
  // failed.
  plaintext.wipe_now();
  if (!opened || !opened->is_object()) return false;
  // The unsealed content replaces the outer record whole; members that stood beside the sealed
  // data are not carried over.
  document = std::move(*opened);
  auto inner = lock_of(document);
  return inner && *inner != rest_lock_password;
}

platform::secret_string dump_secret(const json& value) {
  // The library's own serialiser, writing into wiped memory: dump() would leave the keys in the freed buffers of a
  // growing std::string.
  platform::secret_string out;
  // These are the library's internal classes, so an upgrade of it can break this call. The replace
  // handler writes invalid UTF-8 as U+FFFD where the default would throw.
  nlohmann::detail::serializer<json> writer(
      nlohmann::detail::output_adapter<char, platform::secret_string::base>(out), ' ',
      json::error_handler_t::replace);
  // Pretty-printed with an indent of two, and non-ASCII text is left unescaped.
  writer.dump(value, true, false, 2);
  return out;
}

void cleanse_document(json& document) {
  if (!document.is_object()) return;
  // Call this before the document is destroyed, since freeing a string does not erase it. A new
  // secret member must be added to this list as well as to the code that writes it.
  for (const char* key : {"mnemonic", "priv"}) {
    auto it = document.find(key);
    if (it != document.end() && it->is_string()) cleanse_string(it->get_ref<std::string&>());
  }
}

}  // namespace wallet
