/*
 * Keeps the registered handles in one map, takes in signed phone records for them, and turns the
 * map into JSON and back. Keys are lower case, so lookups and loads go through lower_ascii and a
 * caller may give a handle in any case. Publishing changes an entry only after its last check has
 * passed, and loading replaces the directory only once the whole input has been read, so a failure
 * in either leaves the old data as it was. Nothing here takes a lock; callers that share a
 * directory between threads must do so.
 */
#include "directory.hpp"

#include "crypto.hpp"
#include "signature_check.hpp"

namespace localnet {

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string handle_in_domain(const std::string& paymail, const std::string& domain) {
  auto at = paymail.rfind('@');
  if (at == std::string::npos || at == 0) return {};
  if (lower_ascii(paymail.substr(at + 1)) != lower_ascii(domain)) return {};
  return lower_ascii(paymail.substr(0, at));
}

handle_entry* find_handle(directory& d, const std::string& handle) {
  auto it = d.handles.find(lower_ascii(handle));
  return it == d.handles.end() ? nullptr : &it->second;
}

// Signer and checker must build the same bytes, with the fields in this order and the numbers in
// plain decimal: fee 5 and ts 100 end the text with "|5|100".
std::string phone_record_text(const std::string& alias, const std::string& pubkey, const std::string& greet_address,
                              std::int64_t fee, std::int64_t ts) {
  return "VL-PAYMAIL-PHONE|" + alias + "|" + pubkey + "|" + greet_address + "|" + std::to_string(fee) + "|" +
         std::to_string(ts);
}

bool publish_phone_record(directory& d, const nlohmann::json& record, std::int64_t now, std::string& reason) {
  if (!record.is_object()) {
    reason = "not a record";
    return false;
  }
  auto text = [&](const char* key) -> const std::string* {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  auto number = [&](const char* key, std::int64_t& out) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number_integer()) return false;
    out = it->get<std::int64_t>();
    return true;
  };
  const std::string *alias = text("alias"), *pubkey = text("pubkey"), *sig = text("sig"), *greet = text("greetAddress");
  std::int64_t fee = 0, ts = 0;
  if (alias == nullptr || pubkey == nullptr || sig == nullptr || greet == nullptr || !number("phoneFee", fee) ||
      !number("ts", ts)) {
    reason = "missing field";
    return false;
  }
  handle_entry* h = find_handle(d, *alias);
  if (h == nullptr) {
    reason = "unknown handle";
    return false;
  }
  // Only the incoming key is lowered, so the stored one must already be lower case or no record
  // would match.
  if (lower_ascii(*pubkey) != h->identity_pubkey) {
    reason = "key does not match the handle";
    return false;
  }
  if (fee < 1 || fee > 100) {
    reason = "phoneFee out of range";
    return false;
  }
  // A record far from now, or older than the one kept, is a replay or a wrong clock.
  if (ts < now - 3600 || ts > now + 3600 || ts < h->record_ts) {
    reason = "stale ts";
    return false;
  }
  // The signature covers alias and key as they were sent, not their lower-case forms: a record
  // sent for "Bob" must have been signed with "Bob" in its text.
  if (!verify_signed_message(phone_record_text(*alias, *pubkey, *greet, fee, ts), *pubkey, *sig)) {
    reason = "bad signature";
    return false;
  }
  h->has_phone_record = true;
  h->phone_fee = static_cast<int>(fee);
  h->greet_address = *greet;
  h->record_ts = ts;
  return true;
}

// Picture bytes go out as hex because JSON strings must be valid UTF-8, which arbitrary bytes are
// not.
nlohmann::json directory_to_json(const directory& d) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [key, h] : d.handles)
    out.push_back({{"handle", h.handle},
                   {"identity_pubkey", h.identity_pubkey},
                   {"address", h.address},
                   {"role", h.role},
                   {"on_host", h.on_host},
                   {"on_resolver", h.on_resolver},
                   {"has_phone_record", h.has_phone_record},
                   {"phone_fee", h.phone_fee},
                   {"greet_address", h.greet_address},
                   {"record_ts", h.record_ts},
                   {"avatar_hex", to_hex(reinterpret_cast<const std::uint8_t*>(h.avatar.data()), h.avatar.size())},
                   {"avatar_type", h.avatar_type},
                   {"avatar_url", h.avatar_url}});
  return out;
}

bool directory_from_json(const nlohmann::json& j, directory& d, std::string& error) {
  directory fresh;
  try {
    for (const auto& e : j) {
      handle_entry h;
      h.handle = lower_ascii(e.at("handle").get<std::string>());
      h.identity_pubkey = e.at("identity_pubkey").get<std::string>();
      h.address = e.at("address").get<std::string>();
      h.role = e.at("role").get<std::string>();
      h.on_host = e.at("on_host").get<bool>();
      h.on_resolver = e.at("on_resolver").get<bool>();
      h.has_phone_record = e.at("has_phone_record").get<bool>();
      h.phone_fee = e.at("phone_fee").get<int>();
      h.greet_address = e.at("greet_address").get<std::string>();
      h.record_ts = e.at("record_ts").get<std::int64_t>();
      bytes avatar;
      if (!from_hex(e.at("avatar_hex").get<std::string>(), avatar)) {
        error = "a saved picture is not hex";
        return false;
      }
      h.avatar.assign(avatar.begin(), avatar.end());
      h.avatar_type = e.at("avatar_type").get<std::string>();
      // The one field that may be absent; the at() calls throw on a missing key and end in the
      // handler below.
      h.avatar_url = e.value("avatar_url", std::string());
      // A handle listed twice keeps its later entry.
      fresh.handles[h.handle] = std::move(h);
    }
  } catch (const nlohmann::json::exception& e) {
    error = std::string("the saved handles are not readable: ") + e.what();
    return false;
  }
  d = std::move(fresh);
  return true;
}

}  // namespace localnet
