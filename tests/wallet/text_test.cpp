/*
 * Pins the exact results of the wallet's text helpers for hex, outpoint keys, base64, Unicode
 * conversion, handles, paths and JSON amounts. Many tests walk a table of inputs and expected
 * results and add the failing input to the message, so one bad row does not hide the others. The
 * failure signals differ by helper: the hex and base64 decoders return an empty result, the
 * Unicode conversions put in U+FFFD and carry on, and the JSON reader gives the caller's default
 * or lets the library's exception through. The tests share no state and can run in any order.
 */
#include "wallet/text.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using wallet::bytes;
using json = nlohmann::json;

// Takes numbers because a hex escape in a literal swallows any hex digit after it: "\x82A" would
// be read as one escape, while raw({0xE2, 0x82}) + "A" keeps the letter apart. Values must lie in
// 0 to 255, since the cast keeps only the low byte.
std::string raw(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string hex_of(const bytes& b) { return wallet::to_hex(b); }

TEST(Hex, ToHexIsTwoLowerCaseDigitsPerByteInOrder) {
  EXPECT_EQ(wallet::to_hex(bytes{}), "");
  EXPECT_EQ(wallet::to_hex(bytes{0x00, 0x0f, 0xab, 0xff, 0x10}), "000fabff10");
  // 0xA0 is negative where char is signed, so this shows that the string form treats each char as
  // an unsigned byte.
  EXPECT_EQ(wallet::to_hex(std::string("\x01\xA0", 2)), "01a0");
  const std::uint8_t all[] = {0xde, 0xad, 0xbe, 0xef};
  // The pointer form stops at the count it is given: two of the four bytes are written.
  EXPECT_EQ(wallet::to_hex(all, 2), "dead");
}

// from_hex has no separate error result: an empty vector means failure, and empty text gives the
// same, which is why the "" row has ok set to false.
TEST(Hex, FromHexAcceptsEitherCaseAndRefusesAnyFault) {
  struct hex_case {
    const char* text;
    bool ok;
    const char* back;  // to_hex of the result when ok
  };
  // The sign and space rows matter because general number parsers such as strtol accept a leading
  // sign or stop quietly at a space; here both spoil the text.
  const hex_case cases[] = {
      {"", false, ""},
      {"FF", true, "ff"},
      {"00ff10Ab", true, "00ff10ab"},
      {"abc", false, ""},          // odd length
      {"0g", false, ""},           // a non-digit
      {"00112g", false, ""},       // a bad last pair empties the whole result, not only the tail
      {"0 ", false, ""},
      {"+1", false, ""},
      {"-1", false, ""},
  };
  for (const auto& c : cases) {
    const bytes out = wallet::from_hex(c.text);
    EXPECT_EQ(!out.empty(), c.ok) << c.text;
    EXPECT_EQ(hex_of(out), c.back) << c.text;
  }
  EXPECT_EQ(wallet::from_hex("FF"), bytes{255});
}

TEST(Hex, IsHex64) {
  const std::string digits64(64, 'a');
  struct hex64_case {
    std::string text;
    bool expected;
  };
  // The rows ending in a space or a "g" have the right length and fail on that character alone,
  // while the 63 and 65 digit rows hold good digits and fail on length alone.
  const hex64_case cases[] = {
      {digits64, true},
      {std::string(32, 'F') + std::string(32, '0'), true},
      {"0123456789abcdefABCDEF" + std::string(42, '9'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + " ", false},
      {std::string(63, 'a') + "g", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wallet::is_hex64(c.text), c.expected) << c.text;
}

TEST(Hex, ReverseHex64SwapsPairsAndLowerCases) {
  std::string forward;
  std::string reversed;
  for (int i = 0; i < 32; ++i) {
    // The cast wraps past 255, so the bytes run a0, a7, ae and at i = 14 reach 258, which becomes
    // 02. As 7 is odd, the 32 bytes all differ and a misplaced pair cannot go unnoticed.
    const std::string pair = wallet::to_hex(bytes{static_cast<std::uint8_t>(i * 7 + 0xA0)});
    forward += pair;
    // Putting each pair in front reverses the bytes but keeps the two digits of a byte in order:
    // a0 then a7 gives "a7a0".
    reversed.insert(0, pair);
  }
  EXPECT_EQ(wallet::reverse_hex64(forward), reversed);
  // Capitals in, lower case out; reversing twice gives the lower-cased original.
  std::string upper = forward;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(wallet::reverse_hex64(upper), reversed);
  EXPECT_EQ(wallet::reverse_hex64(wallet::reverse_hex64(upper)), forward);
  // Pairs are not validated, only moved.
  EXPECT_EQ(wallet::reverse_hex64("XY" + std::string(62, '0')), std::string(62, '0') + "xy");
  // 62 and 66 digits still form whole pairs, so it is the length of exactly 64 that is required;
  // anything else gives an empty string.
  EXPECT_EQ(wallet::reverse_hex64(std::string(62, 'a')), "");
  EXPECT_EQ(wallet::reverse_hex64(std::string(66, 'a')), "");
  EXPECT_EQ(wallet::reverse_hex64(""), "");
}

// The key is the lower-cased txid, a colon and the decimal index. Lower-casing gives both
// spellings of a txid one key. The txid is not validated, so short, odd and empty text passes
// through, and a negative index keeps its sign.
TEST(Hex, OutpointKey) {
  const std::string txid = "ABCDEF" + std::string(58, '0');
  EXPECT_EQ(wallet::outpoint_key(txid, 1), "abcdef" + std::string(58, '0') + ":1");
  EXPECT_EQ(wallet::outpoint_key("x", 0), "x:0");
  EXPECT_EQ(wallet::outpoint_key("Not-A-Txid", -5), "not-a-txid:-5");
  EXPECT_EQ(wallet::outpoint_key("", 2147483647), ":2147483647");
}

TEST(Base64, Rfc4648Vectors) {
  struct b64_case {
    const char* plain;
    const char* encoded;
  };
  const b64_case cases[] = {
      {"", ""},           {"f", "Zg=="},          {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wallet::base64_encode(std::string(c.plain)), c.encoded);
    const bytes decoded = wallet::base64_decode(c.encoded);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.plain) << c.encoded;
  }
}

TEST(Base64, EveryByteValueRoundTripsOnOneLine) {
  bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // Lengths 1, 2 and 3 cover each padding case. 57 bytes make 76 characters, the usual MIME line
  // length, so 58 and 59 would show an encoder that breaks lines there. 256 takes in every byte
  // value.
  for (std::size_t len : {1u, 2u, 3u, 57u, 58u, 59u, 256u}) {
    const bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(len));
    const std::string text = wallet::base64_encode(part);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(wallet::base64_decode(text), part) << len;
  }
  // The bits split into 62, 63 and 60, so this reaches "+" and "/", the two characters in which
  // the URL-safe alphabet differs.
  EXPECT_EQ(wallet::base64_encode(bytes{0xfb, 0xff}), "+/8=");
}

TEST(Base64, MalformedTextDecodesToNothing) {
  // For the leftover-bits rows: "g" is 32 (100000) and "h" is 33 (100001). After one byte the last
  // four bits are unused and must be zero, so "Zg==" is "f" while "Zh==" is refused. Likewise "9"
  // is 61 and leaves a bit set where "8", 60, does not.
  const char* cases[] = {
      "Zm9v!mFy",     // character outside the alphabet
      "Zm9vYmF",      // length not a multiple of four
      "Zg",           // padding missing
      "Zg=",          //
      "Zm9v\nYmFy",   // line break
      "Zm9v YmFy",    // space
      "Zm=vYmFy",     // padding inside
      "Zg==Zg==",     // padding before more data
      "Z===",         // too much padding
      "====",
      "Zh==",         // leftover bits set (not what any encoder writes)
      "Zm9=",
      "Zm9vYmF-",     // URL-safe alphabet is not this alphabet
      "Zm9vYmF_",
  };
  for (const char* c : cases) EXPECT_TRUE(wallet::base64_decode(c).empty()) << c;
}

TEST(Utf, Utf8ToWideReplacesMalformedSequences) {
  // The result is UTF-16 code units whatever the platform's wchar_t is, so U+1F600 comes out as
  // the two units D83D DE00.
  struct utf8_case {
    std::string in;
    std::u16string out;
  };
  // The number of U+FFFD is part of the contract. A cut-off but so far valid start counts once (E2
  // 82), while bytes that can never begin or continue a valid sequence count one each: A0 may not
  // follow ED, so ED A0 80 gives three. After C3 28 the "(" survives, because the bad byte is read
  // again as a new start.
  const utf8_case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},                  // embedded NUL kept
      {raw({0xC3, 0xA9}), u"\u00E9"},
      {raw({0xE2, 0x82, 0xAC}), u"\u20AC"},
      {raw({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},                         // surrogate pair
      {raw({0xF4, 0x8F, 0xBF, 0xBF}), u"\U0010FFFF"},
      {raw({0xC3, 0x28}), u"\uFFFD("},                                        // bad continuation
      {raw({0x80}), u"\uFFFD"},                                                // lone continuation
      {raw({0xFF, 0xFE}), u"\uFFFD\uFFFD"},
      {raw({0xC0, 0xAF}), u"\uFFFD\uFFFD"},                                   // overlong "/"
      {raw({0xE0, 0x80, 0xAF}), u"\uFFFD\uFFFD\uFFFD"},                       // overlong, three bytes
      {raw({0xED, 0xA0, 0x80}), u"\uFFFD\uFFFD\uFFFD"},                       // encoded surrogate D800
      {raw({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD\uFFFD"},           // above U+10FFFF
      {raw({0xF5, 0x80}), u"\uFFFD\uFFFD"},
      {raw({0xE2, 0x82}) + "A", u"\uFFFDA"},                                  // truncated: one U+FFFD
      {raw({0xF0, 0x9F, 0x98}), u"\uFFFD"},                                   // truncated at the end
      {"x\xE2", u"x\uFFFD"},
  };
  // The input is printed as hex because many rows are not valid UTF-8.
  for (const auto& c : cases) EXPECT_EQ(wallet::utf8_to_wide(c.in), c.out) << wallet::to_hex(c.in);
}

TEST(Utf, WideToUtf8ReplacesUnpairedSurrogates) {
  struct wide_case {
    std::u16string in;
    std::string out;
  };
  const wide_case cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"\u00E9\u20AC", raw({0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
      {u"\U0001F600", raw({0xF0, 0x9F, 0x98, 0x80})},
      {std::u16string(1, char16_t(0xD800)), raw({0xEF, 0xBF, 0xBD})},
      {std::u16string(1, char16_t(0xDC00)), raw({0xEF, 0xBF, 0xBD})},
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, raw({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD})},
      {std::u16string{char16_t(0xD83D), u'x'}, raw({0xEF, 0xBF, 0xBD}) + "x"},
      {u"\uFFFF", raw({0xEF, 0xBF, 0xBF})},
  };
  for (const auto& c : cases) EXPECT_EQ(wallet::wide_to_utf8(c.in), c.out) << wallet::to_hex(c.out);
}

TEST(Utf, ValidTextRoundTrips) {
  // Mixes sequences of one to four bytes. The space after \x7f is needed, since the escape would
  // otherwise take in the "e" of "end".
  const std::string text = "Grüße, Ελλάδα, 日本, \U0001F4DE, \x7f end";
  EXPECT_EQ(wallet::wide_to_utf8(wallet::utf8_to_wide(text)), text);
}

TEST(Text, LowercaseChangesOnlyAsciiCapitals) {
  EXPECT_EQ(wallet::lowercase("AbC-XYZ@Example.COM 09"), "abc-xyz@example.com 09");
  const std::string a_grave = raw({0xC3, 0x80});  // capital A with grave accent
  // A Unicode-aware conversion would turn C3 80 into C3 A0; both bytes must stay as they are.
  EXPECT_EQ(wallet::lowercase(a_grave), a_grave);
  EXPECT_EQ(wallet::lowercase("[\\]^_`{"), "[\\]^_`{");  // neighbours of the letter ranges
  EXPECT_EQ(wallet::lowercase(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Text, HandleLocalPart) {
  struct handle_case {
    const char* in;
    const char* out;
  };
  // The rows fix the order of work: leading spaces and at signs go first, then the text is cut at
  // the next at sign, then trailing spaces go. " @ @alice@x@y" becomes "alice@x@y" and then
  // "alice"; cutting first would leave nothing. Trimming last is what removes the space in "alice
  // @veltrio.net".
  const handle_case cases[] = {
      {"alice", "alice"},
      {"Alice", "Alice"},                         // never lower-cased
      {"alice@veltrio.net", "alice"},
      {"alice @veltrio.net", "alice"},            // trailing space before the at sign goes
      {"@alice", "alice"},
      {" @ @alice@x@y", "alice"},                 // any mix of leading spaces and at signs
      {"  alice  ", "alice"},
      {"\talice", "\talice"},                     // a tab stops the leading removal
      {" \talice", "\talice"},
      {"al ice\n", "al ice\n"},                   // inner space and a trailing line break stay
      {"alice \t ", "alice \t"},                  // only spaces are trimmed at the end
      {" @ @ ", ""},
      {"@", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wallet::handle_local_part(c.in), c.out) << '[' << c.in << ']';
}

TEST(Text, ExeFolderCutsAtTheLastSeparator) {
  struct folder_case {
    std::string path;
    std::string folder;
  };
  // Both slashes count as separators on every platform, and the later one wins: "dir/sub\x" is cut
  // at the backslash. A file directly under "/" gives an empty folder, the same result as an empty
  // path.
  const folder_case cases[] = {
      {"/opt/quorvane/bin/quorvane", "/opt/quorvane/bin"},
      {"C:\\Program Files\\Quorvane\\Quorvane.exe", "C:\\Program Files\\Quorvane"},
      {"C:\\Quorvane.exe", "C:"},                 // a drive's root keeps the drive only
      {"/quorvane", ""},
      {"dir/sub\\x", "dir/sub"},
      {"quorvane", "quorvane"},                   // no separator: the whole path
      {"", ""},
      {"/home/\xFF/q", "/home/\xEF\xBF\xBD"},  // raw bytes become valid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(wallet::exe_folder_from_path(c.path), c.folder) << c.path;
  // A path longer than any Windows buffer comes back whole.
  const std::string deep = std::string(1, '/').append(300, 'd');
  EXPECT_EQ(wallet::exe_folder_from_path(deep + "/q"), deep);
}

TEST(Text, ExeFolderOfThisTestProgram) {
  const std::string folder = wallet::exe_folder_utf8();
  // Must stop the test here, because front() and back() on an empty string are undefined. The
  // folder itself differs by machine, so only its shape is checked: absolute and without a
  // trailing slash.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_NE(folder.back(), '/');
}

TEST(JsonValueSats, Values) {
  struct sats_case {
    json value;
    std::int64_t expected;
  };
  // Fractions are cut toward zero: 12.9 gives 12 and -3.7 gives -3. The limit for doubles is
  // strict, because INT64_MAX as a double rounds up to 2^63; a "not greater than" test would let
  // 9223372036854775808.0 through to an overflowing cast.
  const sats_case cases[] = {
      {json{{"sats", 1500}}, 1500},
      {json{{"sats", -7}}, -7},
      {json{{"sats", 0}}, 0},
      {json{{"sats", 12.9}}, 12},
      {json{{"sats", -3.7}}, -3},
      {json{{"sats", 9223372036854775807LL}}, 9223372036854775807LL},
      {json{{"sats", 18446744073709551615ULL}}, -1},  // an unsigned value keeps its 64 bits
      {json{{"sats", 1e300}}, 42},                      // no int64 holds it: the default
      {json{{"sats", -1e19}}, 42},
      {json{{"sats", 9223372036854775808.0}}, 42},
      {json{{"other", 5}}, 42},
      {json::object(), 42},
  };
  // No row stores 42, so that result can only be the default.
  for (const auto& c : cases) EXPECT_EQ(wallet::json_value_sats(c.value, 42), c.expected) << c.value.dump();
}

// The default covers just a missing key or a number too large. A document that is not an object
// raises 306 and a value that is not a number raises 302, and a null counts as a wrong type in
// both places.
TEST(JsonValueSats, WrongTypesRaiseTheLibrarysTypeErrors) {
  struct error_case {
    json value;
    int id;
    // Compared in full, so a library release that rewords its messages fails this test even if the
    // wallet code is unchanged.
    const char* what;
  };
  const error_case cases[] = {
      {json::array({1, 2}), 306, "[json.exception.type_error.306] cannot use value() with array"},
      {json("x"), 306, "[json.exception.type_error.306] cannot use value() with string"},
      {json(nullptr), 306, "[json.exception.type_error.306] cannot use value() with null"},
      {json(5), 306, "[json.exception.type_error.306] cannot use value() with number"},
      {json{{"sats", "100"}}, 302, "[json.exception.type_error.302] type must be number, but is string"},
      {json{{"sats", true}}, 302, "[json.exception.type_error.302] type must be number, but is boolean"},
      {json{{"sats", nullptr}}, 302, "[json.exception.type_error.302] type must be number, but is null"},
      {json{{"sats", json::array()}}, 302, "[json.exception.type_error.302] type must be number, but is array"},
      {json{{"sats", json::object()}}, 302, "[json.exception.type_error.302] type must be number, but is object"},
  };
  for (const auto& c : cases) {
    try {
      (void)wallet::json_value_sats(c.value, 0);
      // Reached only when the call returned. An exception of another type is not caught here and
      // ends the test before the later rows.
      ADD_FAILURE() << "no exception for " << c.value.dump();
    } catch (const json::type_error& e) {
      EXPECT_EQ(e.id, c.id) << c.value.dump();
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

}  // namespace
