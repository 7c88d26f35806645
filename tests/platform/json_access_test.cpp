/*
 * Pins down which texts platform::parse_json accepts and what the typed readers hand back from the
 * parsed value. A refused text shows as an empty optional, so the parsing tests check has_value(),
 * while the integer, text and boolean tests go through doc, which reports an unexpected refusal.
 * The get_ readers give an empty optional for a member they cannot read as the asked type, and the
 * _or readers give the caller's fallback instead. Each test builds its own values, so the tests
 * share no state and may run in any order.
 */
#include "platform/json_access.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using platform::json;

// Parses a text that the test expects to be valid. On a refusal it records a failure without
// stopping and returns a null json, so the caller's checks still run and fail as well.
json doc(const std::string& text) {
  auto parsed = platform::parse_json(text);
  if (!parsed) ADD_FAILURE() << "does not parse: " << text;
  return parsed.value_or(json());
}

TEST(JsonAccess, ParseTakesTheFirstValueAndRefusesGarbage) {
  struct parse_case {
    std::string text;
    std::optional<json> expected;  // nullopt: must not parse
  };
  // Texts holding a NUL need an explicit length, since a plain literal would end at the first one:
  // {"a":1} is 7 bytes, and two NULs and 0xFF make 10. In the expected column, a braced list of
  // key and value pairs builds an object, while json{1, 2} builds an array.
  const parse_case cases[] = {
      {"{\"a\":1}", json{{"a", 1}}},
      {"{\r\n  \"a\": 1,\r\n  \"b\": \"x\\r\\n\"\r\n}\r\n", json{{"a", 1}, {"b", "x\r\n"}}},
      {"{\"a\":1}garbage after the value", json{{"a", 1}}},
      {"{\"a\":1}\r\n{\"a\":2}\r\n", json{{"a", 1}}},
      {std::string("{\"a\":1}\0\0\xff", 10), json{{"a", 1}}},
      {"\xEF\xBB\xBF{\"a\":1}", json{{"a", 1}}},  // a byte order mark some editors add
      {"[1,2]]", json{1, 2}},
      {"  42  ", json(42)},
      {"", std::nullopt},
      {" \r\n\t ", std::nullopt},
      {"garbage", std::nullopt},
      {"{\"a\":", std::nullopt},
      {"{\"a\":1,}", std::nullopt},
      {"{'a':1}", std::nullopt},
      {"{\"a\":1e400}", std::nullopt},                // does not fit a double
      {"{\"a\":\"\xff\"}", std::nullopt},             // not UTF-8
      {std::string("{\"a\":\"x\0y\"}", 11), std::nullopt},  // a raw control byte inside a text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    auto parsed = platform::parse_json(c.text);
    // Must be the ASSERT form: the dereferences below need both optionals filled. A mismatch ends
    // the whole test, so later cases are not tried.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
      EXPECT_EQ(*parsed, *c.expected);
    }
  }
}

// Deeper documents are refused as damaged: writing one back would recurse once per level.
TEST(JsonAccess, NestingDeeperThanTheLimitIsRefused) {
  // Builds balanced arrays around inner: two levels and no inner give [[]].
  auto nested = [](std::size_t levels, const std::string& inner = "") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
  };
  const std::size_t limit = platform::json_max_depth;
  EXPECT_TRUE(platform::parse_json(nested(limit)).has_value());
  // The object is a level too, so limit - 1 arrays inside it land exactly on the limit, and limit
  // arrays go one past it.
  EXPECT_TRUE(platform::parse_json("{\"a\": " + nested(limit - 1) + "}").has_value());
  EXPECT_FALSE(platform::parse_json(nested(limit + 1)).has_value());
  EXPECT_FALSE(platform::parse_json("{\"a\": " + nested(limit) + "}").has_value());
  // Far past the limit, the answer must still be an ordinary refusal, whether the brackets are
  // balanced or never closed.
  EXPECT_FALSE(platform::parse_json(nested(100000)).has_value());
  EXPECT_FALSE(platform::parse_json(std::string(100000, '[')).has_value());
  // Brackets inside strings are text, and what follows the first value is never read.
  EXPECT_TRUE(platform::parse_json("[\"" + std::string(1000, '[') + "\\\"[\"]").has_value());
  EXPECT_TRUE(platform::parse_json("[1]" + std::string(1000, '[')).has_value());
}

// A text dense in tiny values would take many times its size once parsed; one of ordinary density is read.
TEST(JsonAccess, TextsThatWouldTakeFarMoreMemoryThanTheirSizeAreRefused) {
  // Joins count copies of item with commas between open and close: "[]" three times gives
  // [[],[],[]]. The reserve covers an item and a comma per round, plus 32 bytes for the ends.
  auto repeated = [](const std::string& item, std::size_t count, const char* open, const char* close) {
    std::string text = open;
    text.reserve(count * (item.size() + 1) + 32);
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) text += ',';
      text += item;
    }
    return text + close;
  };
  // This text is only 300001 bytes long: 200000 of brackets, 99999 commas and the outer pair.
  EXPECT_FALSE(platform::parse_json(repeated("[]", 100000, "[", "]")).has_value());
  EXPECT_FALSE(platform::parse_json(repeated("{}", 100000, "[", "]")).has_value());
  EXPECT_FALSE(platform::parse_json(repeated(R"({"a":{}})", 100000, "[", "]")).has_value());
  // Small documents are never refused for their density.
  EXPECT_TRUE(platform::parse_json(repeated("[]", 1000, "[", "]")).has_value());
  // Typical large replies and files: coin lists, spent outpoint keys.
  const std::string coin = R"({"height":800000,"tx_pos":1,"tx_hash":")" + std::string(64, 'a') + R"(","value":1234})";
  // Each coin is 118 bytes, so this text is about 2.4 MB, several times larger than the refused
  // ones above. Size alone must therefore not cause a refusal.
  EXPECT_TRUE(platform::parse_json(repeated(coin, 20000, "[", "]")).has_value());
  const std::string key = "\"" + std::string(64, 'b') + ":1\"";
  EXPECT_TRUE(platform::parse_json(repeated(key, 20000, "{\"outpoints\":[", "]}")).has_value());
}

TEST(JsonAccess, IntegersAreRangeCheckedBeforeNarrowing) {
  // One number with the result expected at each width; an empty optional means that the reader
  // must refuse it.
  struct int_case {
    const char* value;  // the JSON text of member "v"
    std::optional<std::int64_t> as_int64;
    std::optional<std::int32_t> as_int32;
    std::optional<std::uint32_t> as_uint32;
  };
  const std::optional<std::int64_t> no64;
  const std::optional<std::int32_t> no32;
  const std::optional<std::uint32_t> nou32;
  // Rows sit on both sides of each limit: 4294967295 fits 64 bits and unsigned 32 bits but not
  // signed 32 bits, and one more fits only 64 bits.
  const int_case cases[] = {
      {"0", 0, 0, 0u},
      {"5", 5, 5, 5u},
      {"-1", -1, -1, nou32},
      {"2147483647", 2147483647, 2147483647, 2147483647u},
      {"2147483648", 2147483648, no32, 2147483648u},
      {"-2147483648", -2147483648LL, INT32_MIN, nou32},
      {"-2147483649", -2147483649LL, no32, nou32},
      {"4294967295", 4294967295LL, no32, 4294967295u},
      {"4294967296", 4294967296LL, no32, nou32},
      {"9223372036854775807", INT64_MAX, no32, nou32},
      {"-9223372036854775808", INT64_MIN, no32, nou32},
      {"9223372036854775808", no64, no32, nou32},   // 2^63
      {"-9223372036854775809", no64, no32, nou32},  // parsed as a double
      {"18446744073709551615", no64, no32, nou32},
      {"18446744073709551616", no64, no32, nou32},  // parsed as a double
      {"123456789012345678901234567890", no64, no32, nou32},
      {"1e300", no64, no32, nou32},
      {"-1e300", no64, no32, nou32},
      // Whole numbers written as doubles are taken while a double holds them exactly.
      {"5.0", 5, 5, 5u},
      {"1e3", 1000, 1000, 1000u},
      {"-0.0", 0, 0, 0u},
      {"9007199254740991.0", 9007199254740991LL, no32, nou32},
      {"9007199254740992.0", no64, no32, nou32},  // 2^53: might have been 2^53 + 1 before rounding
      {"-9007199254740992.0", no64, no32, nou32},
      // A fraction is never truncated or rounded.
      {"1.5", no64, no32, nou32},
      {"-1.5", no64, no32, nou32},
      {"0.0000001", no64, no32, nou32},
      {"4294967295.5", no64, no32, nou32},
      // Other types are not numbers.
      {"\"5\"", no64, no32, nou32},
      {"true", no64, no32, nou32},
      {"null", no64, no32, nou32},
      {"[5]", no64, no32, nou32},
      {"{\"v\":5}", no64, no32, nou32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is spliced in as text so that the parser itself picks the number type, which a C++
    // literal would fix beforehand.
    json d = doc(std::string("{\"v\":") + c.value + "}");
    EXPECT_EQ(platform::get_int64(d, "v"), c.as_int64);
    EXPECT_EQ(platform::get_int32(d, "v"), c.as_int32);
    EXPECT_EQ(platform::get_uint32(d, "v"), c.as_uint32);
    EXPECT_EQ(platform::as_int64(d["v"]), c.as_int64);
    // No row holds -77, so getting it back can only mean that the fallback was used.
    EXPECT_EQ(platform::int64_or(d, "v", -77), c.as_int64.value_or(-77));
  }
}

TEST(JsonAccess, TextsAndBooleansOnlyFromTheirOwnTypes) {
  json d = doc(R"({"s": "text", "empty": "", "t": true, "f": false, "n": 1, "z": 0, "null": null,
                   "arr": ["text"], "obj": {"s": "inner"}, "ts": "true"})");
  EXPECT_EQ(platform::get_string(d, "s"), "text");
  // An empty text is a value, distinct from the empty optional expected for the keys below.
  EXPECT_EQ(platform::get_string(d, "empty"), "");
  EXPECT_EQ(platform::get_bool(d, "t"), true);
  EXPECT_EQ(platform::get_bool(d, "f"), false);

  // "arr" and "obj" hold texts inside, which must not be dug out, and "missing" is absent from the
  // document.
  const char* not_texts[] = {"t", "n", "null", "arr", "obj", "missing"};
  for (const char* key : not_texts) {
    EXPECT_EQ(platform::get_string(d, key), std::nullopt) << key;
    EXPECT_EQ(platform::string_or(d, key, "fallback"), "fallback") << key;
  }
  const char* not_bools[] = {"n", "z", "ts", "null", "s", "missing"};
  for (const char* key : not_bools) {
    EXPECT_EQ(platform::get_bool(d, key), std::nullopt) << key;
    // Both fallbacks are tried, because one alone could hide a conversion: reading 0 as false
    // would pass with a false fallback but fails with a true one.
    EXPECT_TRUE(platform::bool_or(d, key, true)) << key;
    EXPECT_FALSE(platform::bool_or(d, key, false)) << key;
  }
  EXPECT_EQ(platform::string_or(d, "s"), "text");
  EXPECT_TRUE(platform::bool_or(d, "t", false));
}

TEST(JsonAccess, MembersOnlyOfObjects) {
  // The last two arrays contain "k" as an element and as a key one level down; neither counts as a
  // member of the array.
  const json values[] = {json(), json(5), json("s"), json::array({"k"}), json::array({json{{"k", 1}}})};
  for (const auto& v : values) {
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(platform::member(v, "k"), nullptr);
    EXPECT_EQ(platform::get_int64(v, "k"), std::nullopt);
    EXPECT_EQ(platform::get_string(v, "k"), std::nullopt);
    EXPECT_EQ(platform::get_bool(v, "k"), std::nullopt);
  }
  json d = doc(R"({"k": {"inner": 1}})");
  const json* k = platform::member(d, "k");
  // Stops the test on a null pointer, which the next line would dereference.
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(platform::get_int64(*k, "inner"), 1);
  EXPECT_EQ(platform::member(d, "K"), nullptr);  // keys are case-sensitive
}

}  // namespace
