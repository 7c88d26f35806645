// The longest data push of a transaction, from its decoded document and from its raw hex, and the two questions the
// inbox asks of a document; then random and hostile inputs for both readers.
#include "phone/payload_extract.hpp"
#include "platform/json_checks.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

json script_output(const json& script) { return {{"value", 0}, {"scriptPubKey", script}}; }
// Each json in the list becomes one output's scriptPubKey. In the calls the outermost braces are
// that list, and a pair such as {"hex", "00"} inside its own braces becomes a script object,
// because nlohmann turns a list of string-keyed pairs into an object.
json document_of(std::initializer_list<json> scripts) {
  json vout = json::array();
  for (const json& s : scripts) vout.push_back(script_output(s));
  return {{"txid", std::string(64, 'a')}, {"vout", vout}};
}

// The loop variable is unsigned char because a plain char may be signed, and a byte such as 0xff
// would then shift to a negative index into digits.
std::string hex_of(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Writes the low n bytes of v, least significant first: le(300, 2) gives 2c 01. Higher bytes are
// dropped without notice, so n has to be wide enough for v.
std::string le(std::uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// A push of data as the network writes it (direct, then OP_PUSHDATA1/2/4).
std::string push_of(const std::string& data) {
  // Up to 75 bytes the length itself is the opcode. A push of 120 bytes starts 4c 78, one of 300
  // bytes 4d 2c 01, and one of 70,000 bytes needs the four-byte form.
  if (data.size() <= 75) return std::string(1, static_cast<char>(data.size())) + data;
  if (data.size() <= 0xff) return "\x4c" + le(data.size(), 1) + data;
  if (data.size() <= 0xffff) return "\x4d" + le(data.size(), 2) + data;
  return "\x4e" + le(data.size(), 4) + data;
}

// The transaction format's compact size: 252 is the single byte fc, while 253 already takes three,
// fd fd 00, since the values from fd up mark the wider forms.
std::string varint(std::uint64_t v) {
  if (v < 253) return le(v, 1);
  if (v <= 0xffff) return "\xfd" + le(v, 2);
  if (v <= 0xffffffff) return "\xfe" + le(v, 4);
  return "\xff" + le(v, 8);
}

// A raw transaction with one input and the given output scripts, as hex.
std::string raw_tx(const std::vector<std::string>& scripts) {
  // Version, input count, then the outpoint as a 32-byte hash and a 4-byte index. The fillers
  // differ (0x11 here, 0x22 for the unlocking script, 0x33 in p2pkh), so a reader that loses its
  // place shows which field it landed in.
  std::string tx = le(1, 4) + varint(1) + std::string(32, '\x11') + le(0, 4);
  std::string unlock(107, '\x22');
  tx += varint(unlock.size()) + unlock + le(0xffffffff, 4);
  tx += varint(scripts.size());
  for (const std::string& s : scripts) tx += le(1, 8) + varint(s.size()) + s;
  tx += le(0, 4);
  return hex_of(tx);
}

// Holds a 20-byte push, but behind two other opcodes. The tests expect no payload from it, so a
// push inside an ordinary payment must not be taken for data.
const std::string p2pkh = "\x76\xa9\x14" + std::string(20, '\x33') + "\x88\xac";
// The length 2 is needed because the literal starts with a zero byte; without it the string would
// end before its first character.
std::string data_script(const std::string& data) { return std::string("\x00\x6a", 2) + push_of(data); }

TEST(PayloadFromDocument, EdgeCases) {
  struct row {
    const char* what;
    json document;
    std::string payload;
  };
  // Three ways a script can carry the text are accepted: after 00 6a, after 6a alone, and as a
  // push at the very start. The decoded opReturn fields compete with the hex by length, and a
  // later candidate must be strictly longer to win. A push that declares more bytes than can be
  // decoded yields nothing at all, not the part that was there: 4c 05 followed by three bytes
  // gives an empty payload.
  const row rows[] = {
      {"data output by hex", document_of({{{"hex", "006a0568656c6c6f"}}}), "hello"},
      {"without the leading zero", document_of({{{"hex", "6a0568656c6c6f"}}}), "hello"},
      {"a bare push", document_of({{{"hex", "0568656c6c6f"}}}), "hello"},
      {"longer text wins over the push", document_of({{{"hex", "006a0568656c6c6f"}, {"opReturn", {{"text", "hello!"}}}}}),
       "hello!"},
      {"equal lengths: the text, found first", document_of({{{"hex", "006a0568656c6c6f"}, {"opReturn", {{"text", "HELLO"}}}}}),
       "HELLO"},
      {"parts joined, non-strings skipped", document_of({{{"opReturn", {{"parts", {"ab", 5, "cd", nullptr}}}}}}), "abcd"},
      {"pushdata1 cut short", document_of({{{"hex", "006a4c05616263"}}}), ""},
      {"pushdata2", document_of({{{"hex", "006a4d0300616263"}}}), "abc"},
      {"decoding stops at a bad pair", document_of({{{"hex", "006a056865zz6c6f"}}}), ""},
      {"pay to public key hash", document_of({{{"hex", hex_of(p2pkh)}}}), ""},
      {"longest over outputs", document_of({{{"hex", "006a03616263"}}, {{"hex", "006a0461626364"}}, {{"hex", "6a0178"}}}),
       "abcd"},
      {"no vout", json{{"txid", "x"}}, ""},
      {"vout as an object", json{{"vout", {{"a", 1}}}}, ""},
      {"not an object", json::array({1, 2}), ""},
      {"script not an object", json{{"vout", {{{"scriptPubKey", "006a0568656c6c6f"}}, 7, nullptr}}}, ""},
      {"fields of other types", document_of({{{"hex", 6}, {"opReturn", {{"text", 5}, {"parts", "ab"}}}}}), ""},
  };
  for (const row& r : rows) EXPECT_EQ(phone::op_return_from_tx_json(r.document), r.payload) << r.what;
}

// Both questions must answer false, without throwing, for a document that has no vout or whose
// vout is not an array.
TEST(PayloadFromDocument, TruncationAndScripts) {
  const json none = json{{"txid", "x"}};
  EXPECT_FALSE(phone::tx_json_truncated(none));
  EXPECT_FALSE(phone::tx_json_has_script(none));
  EXPECT_FALSE(phone::tx_json_has_script(json{{"vout", json::array()}}));
  EXPECT_FALSE(phone::tx_json_truncated(json{{"vout", {{"a", 1}}}}));
  EXPECT_TRUE(phone::tx_json_truncated(document_of({{{"hex", "00"}}, {{"isTruncated", true}}})));
  // The flag counts just when it is the JSON boolean true; the text "true" and the number 1 are
  // ignored. One flagged output among several is enough, as the check with two outputs above
  // shows.
  EXPECT_FALSE(phone::tx_json_truncated(document_of({{{"isTruncated", "true"}}, {{"isTruncated", 1}}})));
  EXPECT_FALSE(phone::tx_json_truncated(document_of({{{"isTruncated", false}}})));
  EXPECT_TRUE(phone::tx_json_has_script(document_of({{{"hex", "006a"}}})));
  // Pins the shortest script that counts: three hex digits are too few and four are enough, while
  // asm needs two characters.
  EXPECT_FALSE(phone::tx_json_has_script(document_of({{{"hex", "6a0"}}, {{"asm", "0"}}})));
  EXPECT_TRUE(phone::tx_json_has_script(document_of({{{"asm", "OP"}}})));
  EXPECT_TRUE(platform::json_contains_scriptPubKey(json{{"scriptPubKey", 1}}));
  // The name has to be a key. The same word as an array element does not count.
  EXPECT_FALSE(platform::json_contains_scriptPubKey(json::array({"scriptPubKey"})));
}

TEST(PayloadFromRawTx, EdgeCases) {
  // The sizes pick three push forms: 30 bytes go direct, 120 use OP_PUSHDATA1 and 70,000 use
  // OP_PUSHDATA4. The last also makes the script length itself a five-byte compact size.
  const std::string small(30, 'a'), large(120, 'b'), huge(70'000, 'c');
  const std::string two = raw_tx({p2pkh, data_script(small), data_script(large)});
  EXPECT_EQ(phone::op_return_from_raw_tx(two), large);
  EXPECT_EQ(phone::op_return_from_raw_tx(raw_tx({"\x6a" + push_of(small)})), small);
  EXPECT_EQ(phone::op_return_from_raw_tx(raw_tx({data_script(huge)})), huge);
  EXPECT_EQ(phone::op_return_from_raw_tx(raw_tx({p2pkh})), "");
  EXPECT_EQ(phone::op_return_from_raw_tx("  \"" + two + "\"\r\n"), large) << "characters around the hex are dropped";
  std::string upper = two;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(phone::op_return_from_raw_tx(upper), large);

  // Cut inside the second data output's script: the first one's payload stays.
  const std::string cut = two.substr(0, two.size() - 8 - 2 * 60);
  // The cut takes the 8 digits of the lock time and 60 of the 120 pushed bytes. The half that is
  // left must not be returned, although it is as long as a complete earlier payload or longer.
  EXPECT_EQ(phone::op_return_from_raw_tx(cut), small);
  EXPECT_EQ(phone::op_return_from_raw_tx(two.substr(0, 19)), "");
  EXPECT_EQ(phone::op_return_from_raw_tx(two.substr(0, 41)), "") << "an odd number of digits";
  EXPECT_EQ(phone::op_return_from_raw_tx(""), "");

  // A push longer than its script, and a script that ends before its push byte.
  EXPECT_EQ(phone::op_return_from_raw_tx(raw_tx({std::string("\x00\x6a\x4c\x05\x61\x62\x63", 7), "\x6a"})), "");

  // Declared counts over the limit, and huge lengths that the hex cannot hold.
  std::string head = hex_of(le(1, 4) + varint(0));
  // 10,001 outputs are declared with 20 bytes behind them.
  EXPECT_EQ(phone::op_return_from_raw_tx(head + hex_of(varint(10'001)) + std::string(40, '0')), "");
  // A script length of 2^64 - 1 would wrap around if it were added to a 64-bit position, so it has
  // to be compared with what is left of the input.
  EXPECT_EQ(phone::op_return_from_raw_tx(head + hex_of(varint(1)) + hex_of(le(0, 8)) + hex_of(varint(~0ull)) + "00"), "");
  EXPECT_EQ(phone::op_return_from_raw_tx(hex_of(le(1, 4) + varint(0xffffffffffull)) + std::string(40, '0')), "");
  // The same length on an input's unlocking script, after 36 zero bytes that stand in the place of
  // the outpoint. The reader has to skip this field to get to the outputs.
  EXPECT_EQ(phone::op_return_from_raw_tx(hex_of(le(1, 4) + varint(1) + std::string(36, '\0') + varint(~0ull)) + "00"),
            "");
}

// A failed read returns 0, which is also a valid value, so callers have to look at ok. In "0aZZ"
// the first pair reads as 10 and the second clears the flag; in "fd01" the prefix asks for two
// bytes and finds one.
TEST(PayloadFromRawTx, ReaderStopsAtTheEnd) {
  phone::hex_byte_reader reader{true, 0, "0aZZ"};
  EXPECT_EQ(reader.byte(), 0x0a);
  EXPECT_EQ(reader.byte(), 0);
  EXPECT_FALSE(reader.ok);
  phone::hex_byte_reader short_one{true, 0, "fd01"};
  EXPECT_EQ(short_one.compact_size(), 0u);
  EXPECT_FALSE(short_one.ok);
}

// Random bytes, random edits of real transactions and documents with hostile values: nothing crashes, nothing
// reads past its input (the sanitizers watch), and any payload found lies inside the input.
TEST(PayloadExtractionFuzz, RandomAndHostileInputs) {
  // The fixed seed makes a failing round repeat on the next run. Adding or removing a draw changes
  // all the inputs after it.
  std::mt19937_64 random(20261217);
  auto bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xff);
    return s;
  };
  const std::string base = raw_tx({p2pkh, data_script(std::string(300, 'p')), data_script("x")});
  const std::string hex_digits = "0123456789abcdefABCDEF";
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    switch (round % 4) {
      case 0: input = hex_of(bytes(random() % 400)); break;
      case 1: input = bytes(random() % 400); break;
      case 2: {
        input = base;
        // One to six digits are replaced by other hex digits, so the text stays decodable and the
        // damage falls on counts, lengths and opcodes instead.
        for (int k = 0, edits = 1 + static_cast<int>(random() % 6); k < edits; ++k)
          input[random() % input.size()] = hex_digits[random() % hex_digits.size()];
        if (random() % 3 == 0) input.resize(random() % input.size());
        break;
      }
      default: {
        // Counts and lengths of every width with enormous values.
        std::string tx = le(1, 4) + "\xff" + le(random(), 8);
        // Half of these rounds declare zero inputs, so that the random values land in the output
        // count and script length; the other half put a random 64-bit value in the input count.
        if (random() % 2) tx = le(1, 4) + varint(0) + "\xfe" + le(random(), 4) + le(0, 8) + "\xff" + le(random(), 8);
        input = hex_of(tx + bytes(random() % 64));
        break;
      }
    }
    std::string payload = phone::op_return_from_raw_tx(input);
    // Two hex digits make one byte, so a payload of more than half the input's length could not
    // have come from it.
    EXPECT_LE(payload.size() * 2, input.size());

    json script = {{"hex", hex_of(bytes(random() % 80))}, {"asm", bytes(random() % 8)}};
    // A four-byte push length is random while at most 19 bytes follow, so the declared size is
    // nearly always far beyond the data.
    if (random() % 2) script["hex"] = "006a" + hex_of("\x4e" + le(random(), 4) + bytes(random() % 20));
    if (random() % 3 == 0) script["isTruncated"] = random() % 2 ? json(true) : json("yes");
    if (random() % 4 == 0) script["opReturn"] = {{"parts", {bytes(3), 4, nullptr}}, {"text", random() % 2 ? json(1) : json("t")}};
    // The second output's scriptPubKey is a string, not an object. The random bytes are often
    // invalid UTF-8, on which nlohmann's dump throws by default, so this test must not print the
    // document.
    json document = document_of({script, json(bytes(4))});
    if (random() % 5 == 0) document["vout"].push_back(json::array({1, 2}));
    std::string from_json = phone::op_return_from_tx_json(document);
    // The hex holds at most 79 bytes and the opReturn texts at most 3, so 80 bounds any candidate.
    EXPECT_LE(from_json.size(), 80u);
    (void)phone::tx_json_truncated(document);
    (void)phone::tx_json_has_script(document);
  }
}

}  // namespace
