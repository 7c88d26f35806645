/*
 * Checks cutting UTF-8 text by code points instead of bytes, and spotting control characters
 * without refusing multi-byte text.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Text, FirstCharactersCountsCodePointsAndNeverSplitsOne) {
  struct cut_case {
    const char* text;
    std::size_t limit;
    const char* expected;
  };
  // A limit of 2 on the first accented text keeps three bytes, C3 A9 and t. In the next row it
  // keeps seven, three for the first character and four for the second.
  const cut_case cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"abc", 0, ""},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},                  // two-byte characters count once
      {"\xE2\x82\xAC\xF0\x9F\x93\x9E!", 2, "\xE2\x82\xAC\xF0\x9F\x93\x9E"},  // three and four bytes
      {"a\xF0\x9F\x93\x9E", 1, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::first_characters(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
  }
}

TEST(Text, ControlCharactersAreTheC0RangeAndDelete) {
  for (const char* refused : {"a\nb", "\r", "tab\there", "del\x7F", "\x1F"}) {
    EXPECT_TRUE(platform::has_control_characters(refused)) << refused;
  }
  for (const char* kept : {"", "plain text", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "~!@#$%^&*()"}) {
    EXPECT_FALSE(platform::has_control_characters(kept)) << kept;
  }
}

}  // namespace
