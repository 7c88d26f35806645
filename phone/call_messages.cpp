/*
 * Turns a call record into a paid payload, and a received envelope back into text. Sending runs in
 * a fixed order: the own handle and pay address go in before signing so that the signature is made
 * over them, the signed record is sealed into an envelope, and the reply's prefix decides the
 * outcome. state_mutex is held only to copy the own details and to book the result, not while
 * signing, sealing or paying.
 */
#include "phone/call_messages.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>

#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/services.hpp"
#include "platform/json_access.hpp"
#include "platform/network_settings.hpp"

namespace phone {

recent_ids seen_txids{seen_txids_limit, 0, {}, {}};
thread_local bool send_held = false;

namespace {

using nlohmann::json;

constexpr std::int64_t highest_plausible_fee = 1'000'000'000;

bool begins_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The decimal number at the start of text after blanks; 0 when there is none or it does not fit.
std::int64_t leading_number(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // At most one sign is taken, and the index moves past it.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t value = 0;
  bool any = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int digit = text[i] - '0';
    // Tests for overflow before it can happen. After 922337203685477580 a digit 7 still fits,
    // giving the largest 64-bit value, while an 8 returns 0.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
    any = true;
  }
  if (!any) return 0;
  return negative ? -value : value;
}

}  // namespace

std::int64_t estimated_message_fee(std::size_t envelope_bytes) {
  // For 1000 bytes this is 125999 / 1000 = 125, plus 3, so 128 satoshis.
  return (100 * static_cast<std::int64_t>(envelope_bytes) + 25'999) / 1000 + 3;
}

send_reply parse_send_success(const std::string& reply, std::size_t envelope_bytes) {
  // Nine is the length of "success: ". From "success: ab12 57" the txid is "ab12" and the fee 57;
  // without the number the fee starts at 0 and becomes the estimate below.
  std::string rest = reply.size() > 9 ? reply.substr(9) : std::string();
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  send_reply out;
  std::size_t space = rest.find(' ');
  out.txid = rest.substr(0, space);
  out.fee = space == std::string::npos ? 0 : leading_number(rest.substr(space + 1));
  if (out.txid.size() > 64) out.txid.resize(64);
  if (out.fee < 1 || out.fee > highest_plausible_fee) out.fee = estimated_message_fee(envelope_bytes);
  return out;
}

json new_call_envelope(std::int64_t ts) {
  return {{"protocol", call_protocol}, {"type", call_record_type}, {"location", call_location}, {"ts", ts}};
}

bool seal_to_key(const std::string& plaintext, const std::string& public_key_hex, json& envelope, std::string& error) {
  error.clear();
  std::string sealed;
  // An empty result counts as a failure even when ecies_seal reports success. The envelope is
  // changed only after this test.
  if (public_key_hex.empty() || !ecies_seal(plaintext, public_key_hex, sealed) || sealed.empty()) {
    error = status_seal_key_failed;
    return false;
  }
  envelope["pmessage1"] = sealed;
  envelope["enc_v"] = envelope_version;
  return true;
}

bool unseal_message(const json& envelope, std::string& text) {
  text.clear();
  if (!envelope.is_object()) return false;
  auto version = envelope.find("enc_v");
  // The type is tested before the value, and a string "4" is refused.
  if (version == envelope.end() || !version->is_number() || *version != envelope_version) return false;
  auto sealed = envelope.find("pmessage1");
  if (sealed == envelope.end() || !sealed->is_string()) return false;
  platform::secret_string key;
  std::string error;
  if (!services().identity_private_key(key, error)) return false;
  // A view avoids an ordinary string copy of the private key; it must not outlive key.
  const std::string_view key_text(key.data(), key.size());
  const bool usable = key_text.size() == 64 && std::all_of(key_text.begin(), key_text.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
  bool opened = usable && ecies_open(sealed->get_ref<const std::string&>(), key_text, "", text);
  if (!opened) text.clear();
  // A sealed empty text counts as not opened, so callers never get true with nothing to parse.
  return opened && !text.empty();
}

bool send_call_message(const std::string& destination, const std::string& peer_key, json record, bool careful) {
  const json* id_value = platform::member(record, "id");
  const std::string record_call_id = id_value != nullptr && id_value->is_string() ? id_value->get<std::string>() : "";
  {
    std::lock_guard lock(state_mutex);
    // These overwrite whatever the caller put there, and both are read under one lock so that they
    // belong together.
    record["handle"] = own_handle;
    record["pay"] = own_pay_address;
  }
  record["protocol"] = call_protocol;
  record["type"] = call_record_type;
  record["location"] = call_location;

  std::string error;
  if (!services().sign_record(record, error)) {
    set_status_text(error.empty() ? status_could_not_sign : error);
    return false;
  }
  json envelope = new_call_envelope(unix_time());
  if (!seal_to_key(record.dump(), peer_key, envelope, error)) {
    set_status_text(error.empty() ? status_could_not_seal : error);
    return false;
  }
  // Kept as text because its size is needed again for the fee estimate.
  const std::string payload = envelope.dump();
  const std::string reply = services().send_phone_payload(destination, payload, careful,
                                                          platform::current_network().phone_service_address);
  if (reply.size() >= 5 && begins_with(reply, "hold:")) {
    send_held = true;
    set_status_text(status_holding_for_coin);
    return false;
  }
  send_held = false;
  if (reply.size() >= 7 && begins_with(reply, "success")) {
    send_reply sent = parse_send_success(reply, payload.size());
    std::lock_guard lock(state_mutex);
    // The phone may have moved on to another call while the payment ran; the fee then must not be
    // added to that call's total.
    const bool same_call = call_id == record_call_id;
    if (same_call) fee_total += sent.fee;
    // Remembering the txid keeps the inbox from taking up this phone's own broadcast. invite_txid
    // keeps the first txid of the call, and later messages do not replace it. A reply with a
    // shorter txid still returns true, as the wallet reported success.
    if (sent.txid.size() == 64) {
      remember_id(seen_txids, sent.txid);
      if (same_call && invite_txid.empty()) invite_txid = sent.txid;
    }
    return true;
  }
  // Any other reply is shown to the user word for word.
  set_status_text(reply);
  return false;
}

}  // namespace phone
