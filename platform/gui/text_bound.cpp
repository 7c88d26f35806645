/*
 * Copies UTF-8 text one code point at a time and stops at the character bound, so a long text
 * costs no more than its drawn part.
 */
#include "platform/gui/text_bound.hpp"

#include <glib.h>

#include <algorithm>

namespace platform::gui {

std::string bounded_text(std::string_view text, const text_bound& bound) {
  constexpr std::size_t looked_at = 64 * 1024;
  const char* p = text.data();
  const char* const end = p + std::min(text.size(), looked_at);
  std::string out;
  out.reserve(std::min(text.size(), bound.characters * 4));
  std::size_t characters = 0;
  std::size_t marks = 0;
  bool cut = text.size() > looked_at;
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    std::size_t length = 0;
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      c = 0xFFFD;
      length = 1;
    } else {
      length = static_cast<std::size_t>(g_utf8_next_char(p) - p);
    }
    if (g_unichar_ismark(c)) {
      if (++marks > bound.marks_per_character) {
        p += length;
        continue;
      }
    } else {
      // Checked before counting, so a text of exactly 256 characters under a bound of 256 ends the
      // loop without an ellipsis; a 257th character sets cut.
      if (characters == bound.characters) {
        cut = true;
        break;
      }
      ++characters;
      marks = 0;
    }
    char encoded[6];
    out.append(encoded, static_cast<std::size_t>(g_unichar_to_utf8(c, encoded)));
    p += length;
  }
  if (cut) out += "\xE2\x80\xA6";
  return out;
}

}  // namespace platform::gui
