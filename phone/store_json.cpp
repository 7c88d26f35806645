/*
 * Turns a JSON value into indented text by walking its tree recursively and appending to one
 * string. store_dump walks the tree first to estimate the size and reserve memory, then
 * write_value walks it again to produce the text, passing keys and string values through
 * write_string. The depth handed down sets the indentation.
 */
#include "phone/store_json.hpp"

#include <cstdint>
#include <cstdio>

namespace phone {
namespace {

bool safe_ascii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Length of the well-formed UTF-8 sequence at text[i] (its first byte is 0x80 or above), or 0 when it is not one.
std::size_t utf8_sequence_length(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  std::size_t length = 0;
  // These bounds apply to the second byte only, and four lead bytes narrow them: E0 and F0 to
  // refuse overlong forms, ED to refuse surrogates, F4 to refuse values above U+10FFFF. C0 and C1
  // could only start overlong forms, so they fail as lead bytes.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, or a sequence cut off at the end of the text would be read
  // past its last byte.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

void write_string(const std::string& text, std::string& out) {
  out.push_back('"');
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Characters that need no escape are gathered and appended together, so a Base64 text goes out
    // in a single append.
    std::size_t run = i;
    while (run < n && safe_ascii(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text, i, run - i);
    i = run;
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        out.append("\xEF\xBF\xBD");
        // Moving on by one byte lets a valid character right after the damage survive: E2 82 41
        // gives two replacement characters and then "A".
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out.append(escaped);
      }
    }
    ++i;
  }
  out.push_back('"');
}

void write_value(const nlohmann::json& v, std::size_t depth, std::string& out) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out.append("{}");
        return;
      }
      out.append("{\n");
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.append(",\n");
        first = false;
        // Members sit one level deeper than their braces: at depth 0 a key gets two spaces and the
        // closing brace none.
        out.append(2 * (depth + 1), ' ');
        write_string(it.key(), out);
        out.append(": ");
        write_value(it.value(), depth + 1, out);
      }
      out.push_back('\n');
      out.append(2 * depth, ' ');
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out.append("[]");
        return;
      }
      out.append("[\n");
      bool first = true;
      for (const auto& element : v) {
        if (!first) out.append(",\n");
        first = false;
        out.append(2 * (depth + 1), ' ');
        write_value(element, depth + 1, out);
      }
      out.push_back('\n');
      out.append(2 * depth, ' ');
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::string:
      write_string(v.get_ref<const std::string&>(), out);
      return;
    default:
      out.append(v.dump());  // numbers, booleans and null: short, and exactly as the library writes them
  }
}

// About the size of the text, so that the output is allocated once: growing a string of tens of megabytes step by
// step costs more in fresh pages than the copying itself.
std::size_t estimated_size(const nlohmann::json& v, std::size_t depth) {
  // The fixed part allows for indentation, punctuation and a short number. {"a":"xyz"} is
  // estimated at 28 bytes and takes 16. Escapes are not counted; a low estimate costs another
  // allocation, not correctness.
  std::size_t size = 2 * depth + 8;
  if (v.is_string()) return size + v.get_ref<const std::string&>().size() + 2;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) size += it.key().size() + 4 + estimated_size(it.value(), depth + 1);
  } else if (v.is_array()) {
    for (const auto& element : v) size += estimated_size(element, depth + 1);
  }
  return size;
}

}  // namespace

std::string store_dump(const nlohmann::json& value) {
  std::string out;
  out.reserve(estimated_size(value, 0) + 1024);
  write_value(value, 0, out);
  return out;
}

}  // namespace phone
