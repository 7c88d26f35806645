#pragma once
// Texts that come from other people (names, handles, message titles) can be any length and can pile thousands of
// combining marks onto one letter; laying such a text out whole costs a paint hundreds of milliseconds, though a
// row shows only its start. What is drawn is bounded first.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::gui {

struct text_bound {
  std::size_t characters = 256;   // characters that are not marks
  std::size_t marks_per_character = 8;  // combining marks kept on one character; the rest are left out
};

// The text's start within the bound, ending with "…" when characters were left off (left-out marks alone add no
// ellipsis). Bytes that are not UTF-8 become U+FFFD; only the first 64 KiB of the text are looked at.
std::string bounded_text(std::string_view text, const text_bound& bound = {});

}  // namespace platform::gui
