#pragma once
// The canonical text that a record's identity signature covers. Two shapes, both beginning "VL1|": the general one
// (type, channel, handle, actor, ts, then a body chosen by the record's type) and the web sign-in one of the types
// "web_gate", "v_button" and "xbsv". Parts are joined with "|" and never escaped, so the text is the network's
// wire form and must stay byte for byte as it is. Pure functions: no locks, no I/O; they never throw.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace identity {

// The signing string of any record. Empty only for a "v_button" record whose "user-info" cannot be signed
// (longer than 50 bytes, or holding a bar or a control byte).
std::string signing_string(const nlohmann::json& record);

// "VL1|" + trimmed type + lower-cased trimmed channel + the two normalised lower-cased handles + ts + body.
std::string vl1_string(std::string_view type, std::string_view channel, std::string_view handle,
                       std::string_view actor, std::int64_t ts, std::string_view body);

// "VL1|" + type + handle (one leading "@" dropped, A-Z lower-cased, nothing trimmed) + origin, path, message, nonce.
std::string web_signin_string(std::string_view type, std::string_view handle, std::string_view origin,
                              std::string_view path, std::string_view message, std::string_view nonce);

// Body of a custom-app record (location "app"): protocol, type, name=value per member of "fields", to, sats.
std::string generic_body(const nlohmann::json& record);

// SHA-256 (lower-case hex) of "pmessage1".."pmessage8" joined, or of "pmessage" when those give nothing.
std::string pmessage_hash(const nlohmann::json& record);

// "join_fee" clamped to 0.00001..1 with eight decimals; empty when it is absent or not a readable number.
std::string join_fee_text(const nlohmann::json& record);

}  // namespace identity
