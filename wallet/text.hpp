#pragma once
// Small shared helpers on text and bytes: executable folder, UTF-8/UTF-16, ASCII lower-casing, handle local
// parts, Base64, the "sats" member, and the hex forms of bytes, txids and outpoints. Stateless; any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wallet {

using bytes = std::vector<std::uint8_t>;

std::string exe_folder_utf8();
// The folder part of an executable's path by the same rule: everything before the last slash or backslash, the
// whole path when it has neither; invalid UTF-8 becomes U+FFFD.
std::string exe_folder_from_path(const std::string& path);
// Malformed input never fails: each ill-formed UTF-8 subsequence and each unpaired surrogate becomes U+FFFD.
std::u16string utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::u16string& text);
// ASCII letters only; every other byte as it is.
char ascii_lower(char c);
std::string lowercase(std::string text);
std::string handle_local_part(std::string text);
std::string base64_encode(const bytes& data);
std::string base64_encode(const std::string& data);
// Empty on any error (strict: padding required, no white space, unused bits zero).
bytes base64_decode(const std::string& text);
// Throws nlohmann::json::type_error 306 / 302 exactly as the JSON library's value() and get<> would. A fraction is
// cut toward zero; a floating-point value outside int64's range gives the fallback.
std::int64_t json_value_sats(const nlohmann::json& value, std::int64_t fallback);
bool is_hex64(const std::string& text);
std::string outpoint_key(const std::string& txid, std::int32_t vout);
std::string reverse_hex64(const std::string& text);
std::string to_hex(const std::uint8_t* data, std::size_t length);
std::string to_hex(const bytes& data);
std::string to_hex(const std::string& data);
bytes from_hex(const std::string& text);

}  // namespace wallet
