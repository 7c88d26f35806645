#include "wallet/text.hpp"

#include <cmath>
#include <limits>

#include "platform/paths.hpp"

namespace wallet {
namespace {

constexpr char16_t replacement_char = 0xFFFD;
constexpr char hex_digits[] = "0123456789abcdef";
constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_code_point(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Value of one hexadecimal digit, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string base64_encode_raw(const std::uint8_t* data, std::size_t size) {
  std::string out;
  if (size == 0) return out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(base64_alphabet[(v >> 18) & 0x3F]);
    out.push_back(base64_alphabet[(v >> 12) & 0x3F]);
    out.push_back(base64_alphabet[(v >> 6) & 0x3F]);
    out.push_back(base64_alphabet[v & 0x3F]);
  }
  const std::size_t rest = size - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    out.push_back(base64_alphabet[(v >> 18) & 0x3F]);
    out.push_back(base64_alphabet[(v >> 12) & 0x3F]);
    out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out.push_back(base64_alphabet[(v >> 18) & 0x3F]);
    out.push_back(base64_alphabet[(v >> 12) & 0x3F]);
    out.push_back(base64_alphabet[(v >> 6) & 0x3F]);
    out.push_back('=');
  }
  return out;
}

}  // namespace

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string exe_folder_from_path(const std::string& path) {
  if (path.empty()) return {};
  const std::size_t cut = path.find_last_of("/\\");
  std::string folder = cut == std::string::npos ? path : path.substr(0, cut);
  // A Linux path is raw bytes; passing it through the converters turns any invalid UTF-8 into U+FFFD, so the
  // result can go into a JSON document without making the serializer throw.
  return wide_to_utf8(utf8_to_wide(folder));
}

std::string exe_folder_utf8() { return exe_folder_from_path(platform::own_executable_path()); }

// Invalid input is replaced per maximal ill-formed subsequence (the Unicode standard's recommended practice):
// one U+FFFD for each byte that cannot start a sequence and for each truncated valid prefix. Overlong forms,
// UTF-8 encoded surrogates and values above U+10FFFF are refused at their second byte.
std::u16string utf8_to_wide(const std::string& text) {
  std::u16string out;
  if (text.empty()) return out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      cp = b0 & 0x0F;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      cp = b0 & 0x07;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      out.push_back(replacement_char);
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < length; ++k) {
      if (i + k >= n) break;
      const unsigned char b = s[i + k];
      const unsigned char lo = k == 1 ? low : 0x80;
      const unsigned char hi = k == 1 ? high : 0xBF;
      if (b < lo || b > hi) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (k < length) {
      out.push_back(replacement_char);
      i += k;
      continue;
    }
    append_code_point(out, cp);
    i += length;
  }
  return out;
}

std::string wide_to_utf8(const std::u16string& text) {
  std::string out;
  if (text.empty()) return out;
  out.reserve(text.size() * 3);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
      append_utf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, replacement_char);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string lowercase(std::string text) {
  for (char& c : text) c = ascii_lower(c);
  return text;
}

std::string handle_local_part(std::string text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '@')) ++start;
  text.erase(0, start);
  if (const std::size_t at = text.find('@'); at != std::string::npos) text.erase(at);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string base64_encode(const bytes& data) { return base64_encode_raw(data.data(), data.size()); }

std::string base64_encode(const std::string& data) {
  return base64_encode_raw(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Strict: the length is a multiple of four, padding is present where needed and only at the end, no white space,
// and the bits that padding leaves over are zero (our encoder never sets them).
bytes base64_decode(const std::string& text) {
  bytes out;
  if (text.empty() || text.size() % 4 != 0) return out;
  std::size_t padding = 0;
  if (text[text.size() - 1] == '=') {
    ++padding;
    if (text[text.size() - 2] == '=') ++padding;
  }
  const std::size_t data_chars = text.size() - padding;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int v = base64_value(text[i]);
    if (v < 0) return {};
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
      acc &= (1u << bits) - 1;
    }
  }
  // One padding character leaves 2 spare bits, two leave 4; they must be zero.
  if (acc != 0) return {};
  return out;
}

std::int64_t json_value_sats(const nlohmann::json& value, std::int64_t fallback) {
  // The JSON library raises type error 306 for a value that is not an object.
  if (!value.is_object()) return value.value("sats", fallback);
  const auto it = value.find("sats");
  if (it == value.end()) return fallback;
  const nlohmann::json& sats = *it;
  if (sats.is_number_unsigned()) return static_cast<std::int64_t>(sats.get<std::uint64_t>());
  if (sats.is_number_integer()) return sats.get<std::int64_t>();
  if (sats.is_number_float()) {
    const double d = sats.get<double>();
    // Converting a double outside int64's range is undefined; such an amount is no amount at all.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(d) || d >= limit || d < -limit) return fallback;
    return static_cast<std::int64_t>(d);
  }
  // Any other type: the library's own type error 302 ("type must be number, but is ...").
  return sats.get<std::int64_t>();
}

bool is_hex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (hex_value(c) < 0) return false;
  }
  return true;
}

std::string outpoint_key(const std::string& txid, std::int32_t vout) {
  return lowercase(txid) + ":" + std::to_string(vout);
}

std::string reverse_hex64(const std::string& text) {
  if (text.size() != 64) return {};
  std::string out;
  out.reserve(64);
  for (std::size_t pair = 32; pair-- > 0;) {
    out.push_back(ascii_lower(text[pair * 2]));
    out.push_back(ascii_lower(text[pair * 2 + 1]));
  }
  return out;
}

std::string to_hex(const std::uint8_t* data, std::size_t length) {
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(hex_digits[data[i] >> 4]);
    out.push_back(hex_digits[data[i] & 0x0F]);
  }
  return out;
}

std::string to_hex(const bytes& data) { return to_hex(data.data(), data.size()); }

std::string to_hex(const std::string& data) {
  return to_hex(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

bytes from_hex(const std::string& text) {
  bytes out;
  if (text.size() % 2 != 0) return out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return {};
    out.push_back(static_cast<std::uint8_t>((high << 4) | low));
  }
  return out;
}

}  // namespace wallet
