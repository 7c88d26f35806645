#include "phone/host_requests.hpp"

#include <algorithm>
#include <cmath>

#include "platform/json_access.hpp"
#include "platform/network_settings.hpp"
#include "wallet/service_host.hpp"
#include "wallet/text.hpp"

namespace phone {

namespace {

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

// The inbox answer read as it streams past, without building a document: the in-call pass asks ten times a
// second. It keeps what parsing the whole answer would give: whether the top-level object has an "error" member,
// and the strings directly inside its "txids" array (the last such member, as a parsed object keeps the last of
// duplicated keys).
struct inbox_reader {
  std::vector<std::string> collected;
  bool error = false, txids_array = false, not_object = false;
  std::size_t depth = 0;
  std::string top_key;   // the last key read directly inside the top-level object
  bool in_txids = false;  // inside the "txids" array, directly

  using json = platform::json;
  // A value starts: at depth 1 it is the value of top_key.
  void top_value(bool array) {
    if (depth != 1) return;
    if (top_key == "error") error = true;
    // The last "txids" wins, as in a parsed object: nothing has left the reader yet, so an earlier list can be
    // dropped (the coin-list walk keeps the first, whose entries it has already handed on).
    if (top_key == "txids") {
      collected.clear();
      txids_array = array;
      in_txids = array;
    }
  }
  bool open(bool array) {
    if (depth == 0 && array) not_object = true;
    if (not_object || depth >= platform::json_max_depth) return false;
    top_value(array);
    ++depth;
    return true;
  }
  bool close() {
    --depth;
    if (depth == 1) in_txids = false;
    return true;
  }
  bool scalar() {
    if (depth == 0) {
      not_object = true;
      return false;
    }
    top_value(false);
    return true;
  }
  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t) { return scalar(); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
  bool binary(json::binary_t&) { return scalar(); }
  bool string(json::string_t& value) {
    if (in_txids && depth == 2 && wallet::is_hex64(value)) collected.push_back(value);
    return scalar();
  }
  bool key(json::string_t& name) {
    if (depth == 1) top_key = name;
    return true;
  }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

std::string inbox_query_path(const std::string& address, int limit) {
  return "/oi/oracle/vphone/txids?address=" + wallet::service_host::encode_path_segment(address) +
         "&kind=all&limit=" + std::to_string(limit);
}

std::string tx_document_path(const std::string& txid) { return wallet::is_hex64(txid) ? "/oi/tx/" + txid : std::string(); }

std::string identity_record_path(const std::string& handle) { return "/api/bsvalias/id/" + paymail_of(handle); }

std::string public_profile_path(const std::string& handle) {
  return "/api/bsvalias/public-profile/" + paymail_of(handle);
}

inbox_answer parse_inbox_answer(const std::string& body) {
  inbox_answer answer;
  if (body.empty()) return answer;
  inbox_reader reader;
  bool read = false;
  try {
    // Not strict: what follows the first value does not matter, as for every answer the phone parses.
    read = platform::json::sax_parse(body, &reader, platform::json::input_format_t::json, false);
  } catch (const platform::json::exception&) {
    read = false;
  }
  if (!read || reader.not_object) return answer;
  if (reader.error) {
    answer.kind = inbox_answer_kind::error;
    return answer;
  }
  if (!reader.txids_array) return answer;
  answer.kind = inbox_answer_kind::txids;
  answer.txids = std::move(reader.collected);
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
