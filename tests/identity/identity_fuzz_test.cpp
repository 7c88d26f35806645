// Random and mutated input for the parsers of received data: sealed messages and the records whose signing string
// is built. Bounded and seeded, so a failure repeats; the sanitizers of the test build catch what a crash hides.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "identity/ecies.hpp"
#include "identity/ecies_test_keys.hpp"
#include "identity/record_fields.hpp"
#include "identity/signing_strings.hpp"

namespace {

using nlohmann::json;

// Hex digits of both cases, mixed with the signs, the x and the white space that a lenient number
// parser might skip or accept.
constexpr std::string_view hex_alphabet = "0123456789abcdefABCDEFxX+- \t\n";

// The length runs from 0 to max_length inclusive. With no alphabet given, each character is an
// arbitrary byte, zero and high bytes included.
std::string random_text(std::mt19937_64& rng, std::size_t max_length, std::string_view alphabet = {}) {
  std::string out(rng() % (max_length + 1), '\0');
  for (char& c : out) {
    c = alphabet.empty() ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
  }
  return out;
}

// Applies one to four edits to its own copy of the text. An edit can put back the character it
// replaces or cut nothing off, so the result may equal the input; callers must not assume that it
// differs.
std::string mutate(std::mt19937_64& rng, std::string text) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    // Avoids a division by zero once earlier edits have emptied the text. Position 0 is still
    // valid for the insertion below.
    const std::size_t at = text.empty() ? 0 : rng() % text.size();
    switch (rng() % 6) {
      case 0:
        if (!text.empty()) text[at] = "0123456789abcdef"[rng() % 16];
        break;
      case 1:
        // The count may reach past the end; erase stops at the last character.
        if (!text.empty()) text.erase(at, 1 + rng() % 8);
        break;
      case 2:
        text.insert(at, random_text(rng, 6, hex_alphabet));
        break;
      case 3:
        // The new length is at most the old one, so this cuts or leaves the text alone and never
        // pads it.
        text.resize(rng() % (text.size() + 1));
        break;
      case 4:
        if (!text.empty()) text[at] = static_cast<char>(rng());
        break;
      default:
        text += random_text(rng, 40, hex_alphabet);
        break;
    }
  }
  return text;
}

TEST(IdentityFuzz, OpeningRandomAndMutatedSealedTexts) {
  std::mt19937_64 rng(0x5eed0001);
  const ecies_test::key_pair receiver = ecies_test::random_key(rng);
  const std::string key = receiver.priv_hex();
  std::string originals[3];
  // An empty text, 14 bytes that fit in one 16-byte block, and 200 bytes that need several.
  std::string plaintexts[3] = {"", "one block less", std::string(200, 'p')};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(identity::ecies_seal(plaintexts[i], receiver.pub_hex(), originals[i]));

  for (int round = 0; round < 3000; ++round) {
    const int which = static_cast<int>(rng() % 3);
    std::string input;
    switch (rng() % 3) {
      case 0:
        input = random_text(rng, 400, hex_alphabet);
        break;
      case 1:
        // Puts random digits behind a fixed start, so that these rounds can get past a check of
        // the first four bytes.
        input = "42494531" + random_text(rng, 300, "0123456789abcdef");
        break;
      default:
        input = mutate(rng, originals[which]);
        break;
    }
    std::string peer;
    // In three rounds of four the peer key stays empty; otherwise it is a mutated copy of the
    // receiver's own public key.
    if (rng() % 4 == 0) peer = mutate(rng, receiver.pub_hex());
    std::string out;
    // One round in eight mutates the private key as well. This is the one argument that draws from
    // rng, so the order in which arguments are evaluated cannot change the sequence of a seed.
    const bool ok = identity::ecies_open(input, rng() % 8 == 0 ? mutate(rng, key) : key, peer, out);
    // The MAC admits nothing but an untouched message, which can only open to what was sealed.
    if (ok) {
      // Success is possible here because the edits may leave a message as it was. It must then
      // give back the text sealed under the same index.
      EXPECT_EQ(out, plaintexts[which]) << input;
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(IdentityFuzz, SealingToRandomKeyTexts) {
  std::mt19937_64 rng(0x5eed0002);
  const ecies_test::key_pair receiver = ecies_test::random_key(rng);
  for (int round = 0; round < 300; ++round) {
    // Up to 140 characters reach past both key lengths, 66 digits compressed and 130 uncompressed.
    std::string key = rng() % 2 == 0 ? mutate(rng, receiver.pub_hex()) : random_text(rng, 140, hex_alphabet);
    std::string sealed;
    if (identity::ecies_seal(std::string("x"), key, sealed)) {
      // The single byte is padded to one 16-byte block. With 4 leading bytes, a 33-byte key and a
      // 32-byte MAC that makes 85 bytes, or 170 hex digits.
      EXPECT_EQ(sealed.size(), 2u * (4 + 33 + 16 + 32));
    } else {
      EXPECT_TRUE(sealed.empty());
    }
  }
}

// Arrays and objects are choices 7 and 8, which drop out once depth exceeds 2. Values that start
// at depth 1 can therefore nest containers at depths 1 and 2 and end in plain values at depth 3,
// so the recursion is bounded.
json random_value(std::mt19937_64& rng, int depth) {
  switch (rng() % (depth > 2 ? 7 : 9)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      return static_cast<std::int64_t>(rng());
    case 3:
      return static_cast<std::uint64_t>(rng());
    case 4:
      // Scales a 64-bit integer by a power of two from -100 to 99. The results go far beyond the
      // integer range and far below one, but stay finite.
      return std::ldexp(static_cast<double>(static_cast<std::int64_t>(rng())), static_cast<int>(rng() % 200) - 100);
    case 5:
    case 6: {
      // Text as records hold it: digits, signs, bars, white space, control and high bytes.
      std::string text = random_text(rng, 60, "0123456789+-.eExXpPinfaAIN| \t\n@$vV_");
      if (rng() % 4 == 0) text += random_text(rng, 8);
      // Records come from parsed JSON, which holds valid UTF-8 only; a lone high byte could not arrive.
      for (char& c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
      }
      // Inserted after the loop above, which would turn both bytes into question marks. Everything
      // else is ASCII by then, so the two-byte character cannot split another one.
      if (rng() % 8 == 0) text.insert(rng() % (text.size() + 1), "\xc3\xa9");
      return text;
    }
    case 7: {
      json array = json::array();
      for (std::size_t i = rng() % 4; i > 0; --i) array.push_back(random_value(rng, depth + 1));
      return array;
    }
    default: {
      json object = json::object();
      // The right side of an assignment is evaluated first, so the value is drawn before its key
      // and a seed repeats. Equal keys overwrite each other, which can leave fewer members than
      // were drawn.
      for (std::size_t i = rng() % 4; i > 0; --i) object[random_text(rng, 6, "abcxyz_-|@ ")] = random_value(rng, depth + 1);
      return object;
    }
  }
}

const char* const record_keys[] = {
    "type", "location", "channel", "handle", "actor", "ts", "kind", "id", "n", "codec", "mark", "secs", "audio",
    "join_fee", "pmessage", "pmessage1", "pmessage8", "fields", "user-info", "origin", "path", "nonce", "message",
    "enc_pub", "protocol", "to", "sats", "tape_hash", "score", "blob", "price_sats"};
// Random text would hardly ever spell a known type, so the types are picked from a list. It also
// holds the bare prefix \"vt_\" and the empty type.
const char* const record_types[] = {
    "vp", "admin_claim", "channel_lock", "message", "thread_reply", "react", "arcade_score", "art_pair",
    "art_owner", "art_show", "art_hide", "art_gclear", "art_gentry", "art_gask", "art_gaccept", "art_gfunded",
    "web_gate", "v_button", "xbsv", "keldra_manifest", "id_issue", "id_revoke", "vt_", "vt_offer", "whisper", ""};

TEST(IdentityFuzz, SigningStringsOfRandomRecords) {
  std::mt19937_64 rng(0x5eed0003);
  for (int round = 0; round < 4000; ++round) {
    // One record in sixteen is a random value of any kind, so the builder also meets null,
    // numbers, texts and arrays at the top level.
    json record = rng() % 16 == 0 ? random_value(rng, 0) : json::object();
    if (record.is_object()) {
      for (std::size_t i = rng() % 12; i > 0; --i) {
        record[record_keys[rng() % std::size(record_keys)]] = random_value(rng, 1);
      }
      // One record in four keeps whatever the loop gave it: no type, or a type of random kind.
      if (rng() % 4 != 0) record["type"] = record_types[rng() % std::size(record_types)];
      // Random values would practically never produce this word, and a v_button must have a
      // signing string at this location.
      if (rng() % 8 == 0) record["location"] = "app";
    }
    const std::string text = identity::signing_string(record);
    // The one combination for which an empty signing string is accepted. Both fields are read with
    // string_field, as either may be absent or of another type.
    const bool may_be_empty = identity::string_field(record, "type") == "v_button" &&
                              identity::string_field(record, "location") != "app";
    if (text.empty()) {
      EXPECT_TRUE(may_be_empty) << record.dump();
    } else {
      EXPECT_EQ(text.rfind("VL1|", 0), 0u) << record.dump();
    }
    EXPECT_EQ(identity::signing_string(record), text) << "not a pure function: " << record.dump();
  }
}

TEST(IdentityFuzz, SigningStringsOfParsedNoise) {
  std::mt19937_64 rng(0x5eed0004);
  const std::string seed_text =
      R"({"type":"vp","location":"vphone","handle":"a","actor":"a","ts":"12","fields":{"x":1},"join_fee":"0x1p3"})";
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed_text;
    for (int i = 1 + static_cast<int>(rng() % 6); i > 0; --i) {
      // Bytes are overwritten and never added or removed, so the size stays that of the seed text
      // and is never zero.
      const std::size_t at = rng() % text.size();
      // The literal has 34 characters; index 34 is its terminating zero, which makes 35 choices.
      text[at] = "{}[]\":,0123456789eE.-+|@$ tnfaulsx"[rng() % 35];
    }
    // With exceptions turned off, a text that fails to parse comes back as a discarded value, and
    // the round is skipped.
    const json record = json::parse(text, nullptr, false);
    if (record.is_discarded()) continue;
    const std::string signing = identity::signing_string(record);
    EXPECT_TRUE(signing.empty() || signing.rfind("VL1|", 0) == 0);
  }
}

}  // namespace
