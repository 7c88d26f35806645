#include "platform/json_access.hpp"

#include <cmath>
#include <istream>
#include <limits>
#include <streambuf>
#include <utility>

namespace platform {
namespace {

// Largest magnitude at which every whole number is exact in a double (2^53 - 1).
constexpr double exact_double_limit = 9007199254740991.0;

// Lets the parser read the caller's text in place, without a copy.
struct view_buffer : std::streambuf {
  explicit view_buffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

template <class T>
std::optional<T> narrow(std::int64_t value) {
  static_assert(static_cast<std::uint64_t>(std::numeric_limits<T>::max()) <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return std::nullopt;
  if (value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(value);
}

template <class T>
std::optional<T> get_integer(const json& v, std::string_view key) {
  const json* m = member(v, key);
  if (m == nullptr) return std::nullopt;
  auto value = as_int64(*m);
  if (!value) return std::nullopt;
  return narrow<T>(*value);
}

// What the scan of a JSON text found before the first value ended.
struct json_shape {
  bool too_deep = false;
  std::size_t memory = 0;  // an upper estimate of what the parsed value takes, in bytes
};

// One pass over the text that mirrors the parser's view of structure without building anything. The memory estimate
// charges each container, element and member about what the library's values, vectors and map nodes take.
json_shape scan_json(std::string_view text, std::size_t max_depth) {
  constexpr std::size_t element_cost = 24;  // a value slot in its parent, with the vector's spare capacity
  constexpr std::size_t array_cost = 56;    // the vector, its allocation, and its first element's slot
  constexpr std::size_t object_cost = 64;   // the map and its allocation
  constexpr std::size_t member_cost = 96;   // a map node with its key and value
  constexpr std::size_t string_cost = 40;   // a string object and its allocation, besides its bytes
  json_shape shape;
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      ++shape.memory;
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        shape.memory += string_cost;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) {
          shape.too_deep = true;
          return shape;
        }
        shape.memory += c == '[' ? array_cost : object_cost;
        break;
      case ']':
      case '}':
        if (depth > 0 && --depth == 0) return shape;  // the end of the first value; the parser reads no further
        break;
      case ',':
        shape.memory += element_cost;
        break;
      case ':':
        shape.memory += member_cost;
        break;
      default:
        break;
    }
  }
  return shape;
}

}  // namespace

bool json_depth_within(std::string_view text, std::size_t max_depth) { return !scan_json(text, max_depth).too_deep; }

bool json_text_within_limits(std::string_view text) {
  const json_shape shape = scan_json(text, json_max_depth);
  if (shape.too_deep) return false;
  return !(shape.memory > json_memory_floor_bytes && shape.memory / json_memory_factor > text.size());
}

std::optional<json> parse_json(std::string_view text) {
  if (!json_text_within_limits(text)) return std::nullopt;
  // The stream form of the parser is its non-strict mode: it stops after the first complete value, so bytes that
  // follow it (a second value, padding, a writer's stray tail) are not an error. CR and LF are white space to it.
  try {
    view_buffer buffer(text);
    std::istream in(&buffer);
    json result;
    in >> result;
    if (result.is_discarded()) return std::nullopt;
    return result;
  } catch (...) {
    return std::nullopt;
  }
}

const json* member(const json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  if (it == v.end()) return nullptr;
  return &*it;
}

std::optional<std::int64_t> as_int64(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get_ref<const json::number_integer_t&>();
  if (v.is_number_unsigned()) {
    auto u = v.get_ref<const json::number_unsigned_t&>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.get_ref<const json::number_float_t&>();
    if (!std::isfinite(d) || std::fabs(d) > exact_double_limit || std::trunc(d) != d) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::string> get_string(const json& v, std::string_view key) {
  const json* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get_ref<const json::string_t&>();
}

std::optional<bool> get_bool(const json& v, std::string_view key) {
  const json* m = member(v, key);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get_ref<const json::boolean_t&>();
}

std::optional<std::int64_t> get_int64(const json& v, std::string_view key) { return get_integer<std::int64_t>(v, key); }
std::optional<std::int32_t> get_int32(const json& v, std::string_view key) { return get_integer<std::int32_t>(v, key); }
std::optional<std::uint32_t> get_uint32(const json& v, std::string_view key) {
  return get_integer<std::uint32_t>(v, key);
}

std::string string_or(const json& v, std::string_view key, std::string fallback) {
  auto s = get_string(v, key);
  return s ? std::move(*s) : std::move(fallback);
}

bool bool_or(const json& v, std::string_view key, bool fallback) { return get_bool(v, key).value_or(fallback); }

std::int64_t int64_or(const json& v, std::string_view key, std::int64_t fallback) {
  return get_int64(v, key).value_or(fallback);
}

}  // namespace platform
