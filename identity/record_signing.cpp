/*
 * Signs a record with the wallet's identity key and judges records by the same rules, so what
 * sign_record accepts is what verify_record accepts. verify_record sends a record to the trading,
 * web sign-in or general rules; each set checks the required fields first, then the signature over
 * signing_string. The directory comes last, so a malformed or wrongly signed record costs no
 * lookup. sign_record reads the alias under the wallet lock, releases it, fills in the signed
 * fields, signs, and passes the result to verify_record.
 */
#include "identity/record_signing.hpp"

#include <array>
#include <chrono>
#include <string_view>

#include "identity/identity_directory.hpp"
#include "identity/identity_keys.hpp"
#include "identity/message_signatures.hpp"
#include "identity/record_fields.hpp"
#include "identity/signing_strings.hpp"
#include "identity/wallet_status.hpp"
#include "wallet/service_host.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_state.hpp"

namespace identity {
namespace {

using nlohmann::json;

// Compared exactly, case included. The trading protocol is not listed, so verify_generic refuses
// it; verify_record has to pick it out before calling there.
constexpr std::array<std::string_view, 6> builtin_protocols = {"KPL-Comms", "VL-Art",      "VL-Emporium",
                                                                "VL-Identity", "VL-Phone", "VL-Keldra-App"};
// Kept in lower case because is_custom_app_id lower-cases its text before looking here; an entry
// with a capital would never match.
constexpr std::array<std::string_view, 7> builtin_app_ids = {"kpl-comms",   "vl-art",        "vl-emporium", "vl-identity",
                                                             "vl-phone",    "vl-keldra-app", "vl-veltrade"};
constexpr std::array<std::string_view, 5> chat_types = {"message", "thread_reply", "whisper", "react", "vp"};
constexpr std::array<std::string_view, 3> web_signin_types = {"web_gate", "v_button", "xbsv"};

constexpr const char* trading_protocol = "VL-VelTrade";
constexpr const char* trading_location = "veltrade";

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  for (std::string_view item : list) {
    if (item == value) return true;
  }
  return false;
}

// The alternate name counts when "pubkey" is missing or not a string. An empty "pubkey" string is
// still a string, so it hides "publicKey" and the record has no key.
std::string key_text_of(const json& record) { return string_field(record, "pubkey", "publicKey"); }
std::string signature_text_of(const json& record) { return string_field(record, "sig", "signature"); }

// Rules for trading records: a type starting with "vt_", the fixed location and a positive time,
// then the signature, then the directory's word that the key belongs to the actor.
bool verify_trading(const json& record) {
  const std::string type = string_field(record, "type");
  const std::string key = key_text_of(record);
  const std::string sig = signature_text_of(record);
  if (type.size() < 3 || type.compare(0, 3, "vt_") != 0) return false;
  if (key.empty() || sig.empty()) return false;
  if (string_field(record, "location") != trading_location) return false;
  if (integer_field(record, "ts") <= 0) return false;
  if (!verify_signed_message(signing_string(record), key, sig)) return false;
  return pubkey_matches_pki(string_field(record, "actor"), key, string_field(record, "paymail"));
}

// Ties the key to the handle rather than to an actor. "message" is part of the signed text but may
// be empty, so it is not among the required fields.
bool verify_web_signin(const json& record) {
  const std::string handle = string_field(record, "handle");
  const std::string key = key_text_of(record);
  const std::string sig = signature_text_of(record);
  if (handle.empty() || key.empty() || sig.empty() || string_field(record, "origin").empty() ||
      string_field(record, "path").empty() || string_field(record, "nonce").empty()) {
    return false;
  }
  if (!verify_signed_message(signing_string(record), key, sig)) return false;
  wallet::bytes key_bytes;
  if (!from_hex_bytes(key, key_bytes)) return false;
  // The directory's key is compared as text, so the record's key is first decoded and rewritten in
  // one form; a key that cannot be rewritten is refused.
  const std::string canonical = compressed_pubkey_hex(key_bytes);
  if (canonical.empty()) return false;
  const std::string directory_key = pki_pubkey(handle, "");
  return !directory_key.empty() && directory_key == canonical;
}

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool is_custom_app_id(const std::string& text) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  // Lower-casing first keeps an app from taking a built-in id in other capitals: "VL-Art" becomes
  // "vl-art" and is refused.
  return !one_of(builtin_app_ids, lower_copy(text));
}

bool verify_generic(const json& record) {
  if (!record.is_object()) return false;
  const std::string protocol = string_field(record, "protocol");
  const std::string location = string_field(record, "location");
  // Inside "app" the protocol is the app's own id and must not be a built-in one; everywhere else
  // it must be a built-in protocol.
  if (location == "app") {
    if (!is_custom_app_id(protocol)) return false;
  } else if (!one_of(builtin_protocols, protocol)) {
    return false;
  }
  const std::string type = string_field(record, "type");
  std::string channel = string_field(record, "channel");
  // The same fallback as in signing_string; the two must stay alike, or the channel required here
  // would not be the one signed.
  if (channel.empty()) channel = location;
  const std::string handle = string_field(record, "handle");
  const std::string actor = string_field(record, "actor");
  const std::string key = key_text_of(record);
  const std::string sig = signature_text_of(record);
  if (type.empty() || handle.empty() || actor.empty()) return false;
  if (channel.empty() && type != "whisper") return false;
  if (key.empty() || sig.empty()) return false;
  // Uses the normalisation that vl1_string applies, so "@Bob " and "bob" are the same person here
  // as they are in the signed text.
  if (one_of(chat_types, type) &&
      lower_copy(normalize_handle_field(actor)) != lower_copy(normalize_handle_field(handle))) {
    return false;
  }
  // A missing or unreadable time reads as 0 and is refused with the negative ones.
  if (integer_field(record, "ts") <= 0) return false;
  return verify_signed_message(signing_string(record), key, sig);
}

// The order matters: the trading protocol decides before the type does, and the web sign-in types
// leave before verify_generic, which would demand an actor, a channel or location, and a time from
// them.
bool verify_record(const json& record) {
  if (!record.is_object()) return false;
  if (string_field(record, "protocol") == trading_protocol) return verify_trading(record);
  if (one_of(web_signin_types, string_field(record, "type"))) return verify_web_signin(record);
  if (!verify_generic(record)) return false;
  return pubkey_matches_pki(string_field(record, "actor"), key_text_of(record), string_field(record, "paymail"));
}

bool sign_record(json& record, std::string& error) {
  error.clear();
  std::string alias;
  {
    // Held for this block alone, since verify_record asks the directory at the end of the function
    // and must not do so under the wallet lock.
    auto lock = wallet::lock_wallet();
    if (wallet::load_wallet()) {
      ensure_paymail_alias();
      alias = wallet::paymail_alias;
    }
  }
  if (alias.empty()) {
    error = record_error_connect;
    return false;
  }
  if (!record.is_object()) {
    error = record_error_not_object;
    return false;
  }
  // The signing string covers actor and ts, so both must be final before it is built. The handle
  // is left to the caller; without one the check at the end fails.
  record["actor"] = alias;
  // The paymail of the alias just taken: own_paymail would run the registry work above a second time for it.
  record["paymail"] = alias + "@" + wallet::service_host::paymail_domain();
  auto ts = record.find("ts");
  // A numeric time from the caller is kept as it is, even 0 or a negative one, which the final
  // check then refuses. A time given as text is replaced.
  if (ts == record.end() || !ts->is_number()) record["ts"] = unix_seconds();

  const std::string text = signing_string(record);
  std::string pubkey;
  std::string sig;
  if (!sign_with_identity(text, pubkey, sig, error)) return false;
  record["pubkey"] = pubkey;
  record["sig"] = sig;
  // Fails for any broken record rule as well as for a directory mismatch, with one error text for
  // all, such as a chat record whose handle is not the alias.
  if (!verify_record(record)) {
    error = std::string(record_error_self_check_prefix) + wallet::service_host::paymail_domain() +
            record_error_self_check_suffix;
    return false;
  }
  return true;
}

}  // namespace identity
