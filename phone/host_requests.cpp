#include "phone/host_requests.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/json_access.hpp"
#include "platform/network_settings.hpp"
#include "wallet/service_host.hpp"

namespace phone {

namespace {

bool is_txid(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string paymail_of(const std::string& handle) {
  return wallet::service_host::encode_path_segment(handle) + "@" + platform::current_network().service_host;
}

std::optional<platform::json> parse_object(const std::string& body) {
  if (body.empty()) return std::nullopt;
  std::optional<platform::json> value = platform::parse_json(body);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// A fee as the identity record may write it; nullopt for a type that is no number.
std::optional<double> fee_number(const platform::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_float()) return std::trunc(v.get<double>());
  return std::nullopt;
}

}  // namespace

std::string inbox_query_path(const std::string& address, int limit) {
  return "/oi/oracle/vphone/txids?address=" + wallet::service_host::encode_path_segment(address) +
         "&kind=all&limit=" + std::to_string(limit);
}

std::string tx_document_path(const std::string& txid) { return is_txid(txid) ? "/oi/tx/" + txid : std::string(); }

std::string identity_record_path(const std::string& handle) { return "/api/bsvalias/id/" + paymail_of(handle); }

std::string public_profile_path(const std::string& handle) {
  return "/api/bsvalias/public-profile/" + paymail_of(handle);
}

inbox_answer parse_inbox_answer(const std::string& body) {
  inbox_answer answer;
  std::optional<platform::json> value = parse_object(body);
  if (!value) return answer;
  if (value->contains("error")) {
    answer.kind = inbox_answer_kind::error;
    return answer;
  }
  const platform::json* txids = platform::member(*value, "txids");
  if (txids == nullptr || !txids->is_array()) return answer;
  answer.kind = inbox_answer_kind::txids;
  for (const platform::json& t : *txids)
    if (t.is_string() && is_txid(t.get_ref<const std::string&>())) answer.txids.push_back(t.get<std::string>());
  return answer;
}

std::optional<nlohmann::json> parse_tx_document(const std::string& body) {
  std::optional<platform::json> value = parse_object(body);
  if (!value) return std::nullopt;
  const platform::json* vout = platform::member(*value, "vout");
  if (vout == nullptr || !vout->is_array()) return std::nullopt;
  return value;
}

bool parse_publish_answer(const std::string& body) {
  if (body.size() <= 3 || body.find("\"ok\"") == std::string::npos) return false;
  std::optional<platform::json> value = parse_object(body);
  return value && platform::bool_or(*value, "ok", false);
}

phone_record parse_identity_record(const std::string& body) {
  phone_record record;
  std::optional<platform::json> value = parse_object(body);
  if (!value) return record;
  if (const platform::json* fee = platform::member(*value, "phoneFee")) {
    std::optional<double> n = fee_number(*fee);
    if (!n) return record;
    // Out of range, however large, is the default fee: never wrapped into range.
    record.fee = *n >= 1 && *n <= 100 ? static_cast<std::int32_t>(*n) : 1;
  }
  if (const platform::json* greet = platform::member(*value, "greetAddress")) {
    if (greet->is_string() && greet->get_ref<const std::string&>().size() >= shortest_greet_address)
      record.greet_address = greet->get<std::string>();
  }
  return record;
}

std::string parse_public_profile(const std::string& body) {
  std::optional<platform::json> value = parse_object(body);
  return value ? platform::string_or(*value, "avatar") : std::string();
}

}  // namespace phone
