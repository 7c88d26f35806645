#pragma once
// Typed reads of outside JSON (files other programs wrote, replies of services) that never throw: a missing
// member, a member of another type or a number out of the target's range leaves the caller's default in place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

using json = nlohmann::json;

// Outside JSON deeper than this is refused as damaged: the library's serialiser and comparisons recurse once per
// level, so a file of nested arrays would end the process by stack overflow the next time it is written.
inline constexpr std::size_t json_max_depth = 64;
// A parse may take at most this multiple of the text's size in memory (above json_memory_floor_bytes): a few bytes
// of text such as "[[],[],..." become dozens of bytes of values each, so a text dense in tiny values is refused.
inline constexpr std::size_t json_memory_factor = 16;
inline constexpr std::size_t json_memory_floor_bytes = 1u << 20;

// Parses text as JSON; nullopt when it does not parse, or its first value nests deeper than json_max_depth or would
// take more memory than the bound above. A file may carry CR LF line ends and trailing bytes after the first value
// (other writers); only the first JSON value is read. Never throws.
std::optional<json> parse_json(std::string_view text);

// Whether parse_json's bounds (depth, and memory for the text's size) admit the text. A reader that walks a reply
// instead of parsing it whole asks this first, so that it refuses exactly what the parse would.
bool json_text_within_limits(std::string_view text);

// Whether the first JSON value of the text nests at most max_depth arrays and objects, told from the text alone
// (brackets inside strings do not count). Text that is not JSON may pass; the parser refuses it.
bool json_depth_within(std::string_view text, std::size_t max_depth);

// Member of an object, or nullptr when v is not an object or has no such member.
const json* member(const json& v, std::string_view key);

// Each returns nullopt when the member is missing or not of that type. No conversions between types: "5" is not
// a number, 1 is not a boolean.
//
// Integers: an integer written as such is taken when it lies inside the target type. A number the parser holds as
// a double (written with a fraction or exponent, e.g. 5.0 or 1e3, or an integer too large for 64 bits) is taken
// only when it is a whole number inside the target type and inside +-(2^53 - 1), where every whole number is
// exact in a double: past that the double may not be the number that was written. A fractional double, or any
// value outside the target type, is refused, never truncated, rounded or wrapped.
std::optional<std::string> get_string(const json& v, std::string_view key);
std::optional<bool> get_bool(const json& v, std::string_view key);
std::optional<std::int64_t> get_int64(const json& v, std::string_view key);
std::optional<std::int32_t> get_int32(const json& v, std::string_view key);
std::optional<std::uint32_t> get_uint32(const json& v, std::string_view key);

// The same checks on a value itself rather than a member.
std::optional<std::int64_t> as_int64(const json& v);

// Shorthand with a default.
std::string string_or(const json& v, std::string_view key, std::string fallback = {});
bool bool_or(const json& v, std::string_view key, bool fallback);
std::int64_t int64_or(const json& v, std::string_view key, std::int64_t fallback);

}  // namespace platform
