/*
 * Looks at UTF-8 text one byte at a time, without checking that it is valid.
 */
#include "platform/text.hpp"

namespace platform {

std::string first_characters(const std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // With limit 2, "aéb" is cut at byte 3, where the third lead byte stands.
    if ((byte & 0xC0) != 0x80 && characters++ == limit) return text.substr(0, i);
  }
  return text;
}

bool has_control_characters(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace platform
