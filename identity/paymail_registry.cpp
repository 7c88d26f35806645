/*
 * Keeps the local registry of paymail names, a JSON file that ties each name to an identity key,
 * addresses and an avatar. An operation takes paymail_registry_guard, loads the file afresh into
 * paymail_registry, works on that copy and saves it if something changed, so what another process
 * wrote in between is kept. Loading and saving take no lock themselves and share the damage mark,
 * so they must run under the guard. Public keys are compared in lower case throughout.
 * claim_registry_name can answer a repeated claim before taking the guard, as long as the file's
 * stamp is unchanged.
 */
#include "identity/paymail_registry.hpp"

#include <optional>

#include "identity/data_folder.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "wallet/service_host.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_state.hpp"

namespace identity {
namespace {

using nlohmann::json;

// Only the owning user may read or write the file.
constexpr mode_t paymail_registry_mode = 0600;

// The loaded file exists but is not JSON; guarded by paymail_registry_mutex.
bool paymail_registry_damaged = false;

// The last claim that found the file already holding it: the phone renews its claim several times a second.
platform::file_conclusion claim_already_held;

std::string registry_path() {
  return data_file_path(paymail_registry_file_name);
}

// Capitals do not count, so text must be lowered first; otherwise "Bob" would be reduced to "ob".
bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The parsed text as a registry: anything but an object is the empty registry.
json registry_from_text(const std::string& text) {
  auto parsed = platform::parse_json(text);
  if (parsed && parsed->is_object()) return std::move(*parsed);
  return json::object();
}

// Only the stored key is lowered here; the caller passes its key in lower case and not empty,
// since an empty one would match entries that have no pubkey.
bool owned_by(const json& entry, const std::string& key) {
  return entry.is_object() && wallet::lowercase(platform::string_or(entry, "pubkey")) == key;
}

// The first non-empty text under member, in name order, among the entries of the identity key.
std::string first_of_identity(const json& names, const std::string& key, const char* member) {
  for (const auto& [name, entry] : names.items()) {
    if (!owned_by(entry, key)) continue;
    std::string value = platform::string_or(entry, member);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

// Holds what the last load read plus changes made since; meaningful only while the guard is held.
json paymail_registry = json::object();
std::mutex paymail_registry_mutex;

// The mutex is taken first, so this process's threads queue there and one at a time goes for the
// file lock.
paymail_registry_guard::paymail_registry_guard() : lock(paymail_registry_mutex) {
  data_folder_path();
  std::string error;
  // Without the file lock the mutex still keeps this process's threads apart.
  platform::lock_first_byte(data_file_path(paymail_registry_lock_file_name), file_lock, error);
}

// Gives the form used as a key under "names": "@Al Ice!@example.com" becomes "Al Ice!" and then
// "alice". The result can be empty, which callers have to check.
std::string normalize_paymail_name(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size() && (text[begin] == '@' || text[begin] == '$' || text[begin] == ' ')) ++begin;
  std::size_t end = text.size();
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  std::string name = text.substr(begin, end - begin);
  if (auto at = name.find('@'); at != std::string::npos) name.resize(at);
  name = wallet::lowercase(std::move(name));
  std::string kept;
  for (char c : name) {
    if (is_name_byte(c)) kept.push_back(c);
  }
  return kept;
}

// -1 means no limit. The roles "agent" and "operator", like an empty or unknown one, get 10.
std::int32_t role_free_name_quota(const std::string& role) {
  std::string r = wallet::lowercase(role);
  if (r == "architect") return -1;
  if (r == "dev") return 20;
  return 10;
}

// Call it with the guard held. A file that cannot be read or parsed leaves an empty registry and
// sets the damage mark; valid JSON that is not an object also gives an empty registry, but without
// the mark.
void load_paymail_registry() {
  paymail_registry = json::object();
  paymail_registry_damaged = false;
  const std::string path = registry_path();
  std::string text;
  // Existence is asked separately so that an unreadable file is not taken for a missing one and
  // replaced with the legacy registry.
  if (platform::file_exists(path)) {
    std::optional<json> parsed;
    if (platform::read_file(path, text, paymail_registry_max_bytes)) parsed = platform::parse_json(text);
    if (!parsed) {
      paymail_registry_damaged = true;
      return;
    }
    if (parsed->is_object()) paymail_registry = std::move(*parsed);
    return;
  }
  // Older versions kept the registry below the working folder; it is taken over once, when ours is missing.
  if (!platform::read_file(paymail_registry_legacy_path, text, paymail_registry_max_bytes)) return;
  paymail_registry = registry_from_text(text);
  save_paymail_registry();
}

// Call it with the guard held, after a load, because the damage mark it acts on comes from that
// load.
bool save_paymail_registry() {
  data_folder_path();
  const std::string path = registry_path();
  if (paymail_registry_damaged) {
    // Keep what could not be read for whoever wants to recover it, rather than writing over it.
    if (platform::file_exists(path) && !platform::move_aside(path, paymail_registry_damaged_suffix)) {
      return false;
    }
    paymail_registry_damaged = false;
  }
  std::string error;
  // Bytes that are not valid UTF-8 are written as the replacement character; by default dump would
  // throw on them.
  return platform::replace_file(path, paymail_registry.dump(2, ' ', false, json::error_handler_t::replace),
                                paymail_registry_mode, error);
}

// Prefers the name under "self" and otherwise picks the smallest name the key owns, so the answer
// stays the same between calls.
std::string registry_name_for_pubkey(const std::string& pubkey) {
  const std::string key = wallet::lowercase(pubkey);
  if (key.empty()) return {};
  paymail_registry_guard guard;
  load_paymail_registry();
  const json* names = platform::member(paymail_registry, "names");
  if (names == nullptr || !names->is_object()) return {};

  std::string self = normalize_paymail_name(platform::string_or(paymail_registry, "self"));
  if (!self.empty()) {
    auto it = names->find(self);
    // "self" is the name claimed last and may belong to another wallet's identity, so its owner is
    // checked before it is used.
    if (it != names->end() && owned_by(*it, key)) return self;
  }
  std::string best;
  for (const auto& [name, entry] : names->items()) {
    if (!owned_by(entry, key)) continue;
    // Names are compared in normalized form: with "Zed" and "amy" the answer is "amy", although
    // "Zed" comes first in byte order.
    std::string normalized = normalize_paymail_name(name);
    if (!normalized.empty() && (best.empty() || normalized < best)) best = normalized;
  }
  return best;
}

// Returns an empty text on success and otherwise the reason. An existing name is renewed or
// refused by its owner, a new one is measured against the quota, and then the entry is put
// together and written only if it differs.
std::string claim_registry_name(const std::string& handle, const std::string& pubkey, const std::string& address) {
  const std::string name = normalize_paymail_name(handle);
  if (name.empty()) return paymail_error_need_name;
  if (pubkey.empty()) return paymail_error_no_claim_key;
  const std::string key = wallet::lowercase(pubkey);
  // The stamp comes before the read, so a change made after it is never taken for the content read.
  const std::string path = data_file_location(paymail_registry_file_name);  // registry_path(), no folder made
  // All inputs of the claim are part of the question, so a new address or key is not answered from
  // the remembered claim. The line breaks keep neighbouring parts from running together.
  const std::string question = path + '\n' + name + '\n' + key + '\n' + address;
  const std::optional<platform::file_stamp> stamp = platform::stamp_of(path);
  if (platform::recall(claim_already_held, question, stamp)) return {};

  // Held until the return, so no other thread can take the name between the check and the write.
  paymail_registry_guard guard;
  load_paymail_registry();
  json& registry = paymail_registry;
  // Indexing adds a null member when "names" is missing, and the test then turns it, or a value of
  // another kind, into an object.
  if (!registry["names"].is_object()) registry["names"] = json::object();
  json& names = registry["names"];

  auto existing = names.find(name);
  // An entry that is not an object counts as absent: it goes through the quota check and is then
  // overwritten.
  const bool exists = existing != names.end() && existing->is_object();
  if (exists) {
    std::string owner = wallet::lowercase(platform::string_or(*existing, "pubkey"));
    // An entry without a pubkey has no owner and may be taken.
    if (!owner.empty() && owner != key) {
      return name + "@" + wallet::service_host::paymail_domain() + paymail_error_taken_suffix;
    }
  } else {
    std::int32_t quota = role_free_name_quota(platform::string_or(registry, "host_role"));
    if (quota >= 0) {
      std::int64_t held = 0;
      for (const auto& [other, entry] : names.items()) {
        if (owned_by(entry, key)) ++held;
      }
      // Only new names are counted against the quota: with a limit of 20, an identity holding 19
      // may add one, and one holding 20 is refused but can still renew.
      if (held >= quota) {
        return "paymail quota reached (" + std::to_string(quota) + " free labels per identity)";
      }
    }
  }

  json entry = json::object();
  entry["pubkey"] = pubkey;
  if (!address.empty()) entry["address"] = address;

  std::string ord = exists ? platform::string_or(*existing, "ord") : std::string();
  // A new name takes over the value from another name of the same identity.
  if (ord.empty()) ord = first_of_identity(names, key, "ord");
  if (!ord.empty()) entry["ord"] = ord;

  std::string avatar = exists ? platform::string_or(*existing, "avatar") : std::string();
  // The name's own avatar comes first, then the one stored under the identity key, then that of
  // another name with the same key.
  if (avatar.empty()) {
    const json* avatars = platform::member(registry, "avatars");
    if (avatars != nullptr && avatars->is_object()) avatar = platform::string_or(*avatars, key);
  }
  if (avatar.empty()) avatar = first_of_identity(names, key, "avatar");
  if (!avatar.empty()) entry["avatar"] = avatar;

  // A claim that changes nothing leaves the file alone: the phone renews its claim several times a second.
  if (exists && *existing == entry && platform::string_or(registry, "self") == name) {
    // Remembered only when nothing was written. After a write the stamp taken above no longer fits
    // the file, so the next claim reads it once more and is remembered then.
    remember(claim_already_held, question, stamp, {});
    return {};
  }
  names[name] = std::move(entry);
  registry["self"] = name;
  if (!save_paymail_registry()) return paymail_error_write;
  return {};
}

void set_host_role(const std::string& role) {
  std::string r = wallet::lowercase(role);
  // An unknown role is treated as none, which removes the member and brings the quota back to 10.
  if (r != "dev" && r != "agent" && r != "operator" && r != "architect") r.clear();
  paymail_registry_guard guard;
  load_paymail_registry();
  // A missing member reads as empty, so clearing a role that is not set writes nothing.
  if (platform::string_or(paymail_registry, "host_role") == r) return;
  if (r.empty()) paymail_registry.erase("host_role");
  else paymail_registry["host_role"] = r;
  save_paymail_registry();
}

// An empty result covers an unknown name as well as an entry without an address.
std::string registry_address(const std::string& name) {
  const std::string n = normalize_paymail_name(name);
  if (n.empty()) return {};
  paymail_registry_guard guard;
  load_paymail_registry();
  const json* names = platform::member(paymail_registry, "names");
  if (names == nullptr || !names->is_object()) return {};
  auto it = names->find(n);
  if (it == names->end() || !it->is_object()) return {};
  return platform::string_or(*it, "address");
}

// Goes by shape alone, without decoding the text or checking its checksum. The length test comes
// first, so there is a first character to read.
bool looks_like_address(const std::string& text) {
  return text.size() >= 26 && text.size() <= 35 && text[0] == '1' && text.find('_') == std::string::npos;
}

// Writes the address to each name the loaded wallet's identity owns; text that does not look like
// an address is ignored.
void set_registry_ord_address(const std::string& ord_address) {
  const std::string key = wallet::lowercase(wallet::identity_pub);
  if (key.empty() || !looks_like_address(ord_address)) return;
  paymail_registry_guard guard;
  load_paymail_registry();
  auto names = paymail_registry.find("names");
  if (names == paymail_registry.end() || !names->is_object()) return;
  bool changed = false;
  for (auto& [name, entry] : names->items()) {
    if (!owned_by(entry, key) || platform::string_or(entry, "ordAddress") == ord_address) continue;
    entry["ordAddress"] = ord_address;
    // An address held under "ord" gives way to "ordAddress"; a value of another form stays.
    if (looks_like_address(platform::string_or(entry, "ord"))) entry.erase("ord");
    changed = true;
  }
  if (changed) save_paymail_registry();
}

// Takes the avatar from the loaded wallet, so the wallet has to be up to date first, as
// refresh_paymail_event sees to. Returns an empty text on success.
std::string set_registry_avatar() {
  const std::string key = wallet::lowercase(wallet::identity_pub);
  if (key.empty()) return paymail_error_no_avatar_key;
  paymail_registry_guard guard;
  load_paymail_registry();
  json& registry = paymail_registry;
  // Copied before the lines below add missing members, so adding them counts as a change too.
  const json before = registry;
  if (!registry["names"].is_object()) registry["names"] = json::object();
  if (!registry["avatars"].is_object()) registry["avatars"] = json::object();
  // The avatar is kept under the key as well as in each entry, so a name claimed later finds it.
  // An empty one is removed from both places.
  if (!wallet::ord_avatar.empty()) registry["avatars"][key] = wallet::ord_avatar;
  else registry["avatars"].erase(key);
  for (auto& [name, entry] : registry["names"].items()) {
    if (!owned_by(entry, key)) continue;
    if (!wallet::ord_avatar.empty()) entry["avatar"] = wallet::ord_avatar;
    else entry.erase("avatar");
  }
  // The status refresh sets the avatar every few seconds; a file that already says so is left alone.
  if (registry == before && !paymail_registry_damaged) return {};
  if (!save_paymail_registry()) return paymail_error_write;
  return {};
}

}  // namespace identity
