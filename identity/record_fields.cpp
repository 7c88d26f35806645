/*
 * Reads single members out of a JSON record and turns them into plain text or a 64-bit integer,
 * with an empty text or 0 standing for what cannot be read. Text goes through string_member, which
 * checks the type before a reference is taken; integer_field picks a conversion by the stored type
 * and hands strings to leading_integer and doubles to truncated. The text helpers build on each
 * other: normalize_handle_field trims with trim_copy before and after dropping its sign.
 */
#include "identity/record_fields.hpp"

#include <cmath>
#include <limits>

namespace identity {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Gives a pointer into the record, not a copy, so it holds while the record lives unchanged; null
// stands for both a missing member and one of another type.
const nlohmann::json* string_member(const nlohmann::json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return nullptr;
  return &*it;
}

// The leading decimal integer of a text the way strtoll reads it, without its errno and locale.
std::int64_t leading_integer(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t value = 0;
  bool any_digit = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, so value never wraps. With the positive limit 9223372036854775807
    // and value 922337203685477580, a digit 7 passes and gives the limit itself, while 8 lowers
    // the quotient to 922337203685477579 and the whole reading becomes 0.
    if (value > (limit - digit) / 10) return 0;  // out of the signed 64-bit range
    value = value * 10 + digit;
    any_digit = true;
  }
  if (!any_digit) return 0;
  if (!negative) return static_cast<std::int64_t>(value);
  // -2^63 has no positive counterpart; negate in unsigned arithmetic.
  return static_cast<std::int64_t>(~value + 1);
}

std::int64_t truncated(double value) {
  // 2^63 is exactly representable; every double below it and at or above -2^63 fits after truncation.
  constexpr double two_to_63 = 9223372036854775808.0;
  // Converting a NaN or an out-of-range double to an integer is undefined, so these leave first;
  // NaN needs its own test because both comparisons are false for it.
  if (std::isnan(value) || value >= two_to_63 || value < -two_to_63) return 0;
  return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

std::string string_field(const nlohmann::json& record, std::string_view key, std::string_view alternate_key) {
  if (const auto* member = string_member(record, key)) return member->get_ref<const std::string&>();
  if (!alternate_key.empty()) {
    if (const auto* member = string_member(record, alternate_key)) return member->get_ref<const std::string&>();
  }
  return {};
}

std::int64_t integer_field(const nlohmann::json& record, std::string_view key) {
  if (!record.is_object()) return 0;
  auto it = record.find(key);
  if (it == record.end()) return 0;
  const nlohmann::json& value = *it;
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned:
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return truncated(value.get<double>());
    case nlohmann::json::value_t::string:
      return leading_integer(value.get_ref<const std::string&>());
    default:
      return 0;
  }
}

std::string trim_copy(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string lower_copy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string normalize_handle_field(std::string_view text) {
  std::string out = trim_copy(text);
  // One sign goes, not a run of them: "@@bob" becomes "@bob", and "@ bob" needs the second trim to
  // become "bob".
  if (!out.empty() && (out.front() == '@' || out.front() == '$')) out.erase(0, 1);
  return trim_copy(out);
}

}  // namespace identity
