#pragma once
// What the phone asks of the network's service host, and what it reads in the answers: the inbox query, the
// transaction document, the phone record publication, the identity record and the public profile. Requests go
// through the web client (phone/web_client.hpp); every answer that is missing, empty or of another shape is no
// answer. The paymail domain after a handle's at sign is the service host's name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace phone {

inline constexpr int inbox_query_limit = 20;     // the inbox
inline constexpr int greeting_search_limit = 8;  // the greeting search
inline constexpr const char* phone_publish_path = "/api/paymail/phone";

// "/oi/oracle/vphone/txids?address=" + address + "&kind=all&limit=" + limit. The address is percent-encoded
// (a real address is unchanged by that).
std::string inbox_query_path(const std::string& address, int limit);
// "/oi/tx/" + txid; empty (no request) unless the txid is 64 hex digits.
std::string tx_document_path(const std::string& txid);
// "/api/bsvalias/id/" + handle + "@" + the paymail domain; the handle is percent-encoded.
std::string identity_record_path(const std::string& handle);
// "/api/bsvalias/public-profile/" + handle + "@" + the paymail domain; the handle is percent-encoded.
std::string public_profile_path(const std::string& handle);

// The inbox query's answer: txids, the service's refusal, or nothing usable (empty after a 429 or 503 too).
enum class inbox_answer_kind { none, error, txids };
struct inbox_answer {
  inbox_answer_kind kind = inbox_answer_kind::none;
  std::vector<std::string> txids;  // in the answer's order; only 64-hex-digit strings
};
// An object with an "error" member (whatever its value) is the error answer; else an object whose "txids" is an
// array gives its elements that are strings of 64 hex digits; anything else is none.
inbox_answer parse_inbox_answer(const std::string& body);

// A transaction document: a non-empty text that parses as a JSON object with a "vout" array; else nullopt.
std::optional<nlohmann::json> parse_tx_document(const std::string& body);

// The publication's answer: accepted only when the body is longer than 3 bytes, holds "ok" in double quotes and
// parses to an object whose member "ok" is the boolean true. The status is not looked at.
bool parse_publish_answer(const std::string& body);

// A handle's phone record as the identity record tells it: the fee per second, 1 to 100 (default 1), and the
// greeting address, empty or at least 26 bytes (default empty).
struct phone_record {
  std::int32_t fee = 1;
  std::string greet_address;
  bool operator==(const phone_record&) const = default;
};
inline constexpr std::size_t shortest_greet_address = 26;
// Defaults for an empty body, one that does not parse or is not an object, or a "phoneFee" of another type than
// number or boolean. "phoneFee" is an integer (its low 32 bits), an unsigned integer, a number with a fraction
// (cut toward zero) or a boolean (true is 1); outside 1 to 100 it becomes 1. "greetAddress" must be a string
// (another type leaves the address empty but keeps the fee); one shorter than 26 bytes is read as none.
phone_record parse_identity_record(const std::string& body);

// The "avatar" of a public profile when it is a string; empty otherwise.
std::string parse_public_profile(const std::string& body);

}  // namespace phone
