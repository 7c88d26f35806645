#pragma once
// How signed records are read: every field that a signing string or a record check looks at goes through these
// readers, so that a member of the wrong JSON type reads as absent rather than throwing. Pure functions.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace identity {

// The string member under key, else the string member under alternate_key (when given), else empty. Numbers,
// booleans, null, arrays and objects count as absent, and so does every member of a value that is no object.
std::string string_field(const nlohmann::json& record, std::string_view key, std::string_view alternate_key = {});

// A signed 64-bit reading of the member: integers as they are (an unsigned one above the signed maximum by its bit
// pattern), floating values truncated toward zero, a string by its leading decimal integer (white space and one
// sign allowed before the digits). Anything else, or a value out of range, reads as 0. Never throws.
std::int64_t integer_field(const nlohmann::json& record, std::string_view key);

// Byte-wise text operations (no locale, no UTF-8 case folding).
std::string trim_copy(std::string_view text);   // strips space, \t, \n, \v, \f, \r at both ends
std::string lower_copy(std::string_view text);  // A-Z to a-z only
// Trimmed, one leading "@" or "$" dropped, trimmed again.
std::string normalize_handle_field(std::string_view text);

}  // namespace identity
