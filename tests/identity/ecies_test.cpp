/*
 * Exercises sealing and opening of messages made of a 4-byte tag, a 33-byte public key, AES-CBC
 * ciphertext and a 32-byte MAC, along with the shared-point and hex decoding functions. Messages
 * come from a vector file, from ecies_seal, or from the ecies_test helpers, which let a test pick
 * the padding and the embedded key freely. Generators with fixed seeds make the test keys
 * repeatable, but sealing draws its own ephemeral key, so sealed text differs between calls.
 * Refusals are mostly checked through opens(), which also requires the output to be empty after a
 * failure.
 */
#include "identity/ecies.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "identity/ecies_test_keys.hpp"
#include "wallet/text.hpp"

namespace {

using ecies_test::bytes;
using ecies_test::hex;
using ecies_test::key_pair;

std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

// EXPECT is used because gtest's ASSERT macros need a function returning void; after a failed
// decode the caller goes on with whatever is in out.
bytes unhex(const std::string& text) {
  bytes out;
  EXPECT_TRUE(identity::hex_to_bytes_lenient(text, out));
  return out;
}

// Tag, compressed key, padded ciphertext and MAC, in bytes. Padding adds 1 to 16 bytes, so 15
// bytes of plaintext fill 16, while 16 grow to 32. Empty plaintext still takes one block: 4 + 33 +
// 16 + 32 = 85.
std::size_t sealed_size(std::size_t plaintext_size) { return 4 + 33 + (plaintext_size / 16 + 1) * 16 + 32; }

std::string seal(const std::string& plaintext, const std::string& key_hex) {
  std::string sealed;
  EXPECT_TRUE(identity::ecies_seal(plaintext, key_hex, sealed));
  return sealed;
}

// Opens with the optional peer key; a failure must leave the out value empty.
bool opens(const std::string& sealed, const std::string& priv_hex, std::string* plaintext = nullptr,
           const std::string& peer = {}) {
  // Starts non-empty so that a failing open which merely leaves its output untouched is caught.
  std::string out = "left over";
  const bool ok = identity::ecies_open(sealed, priv_hex, peer, out);
  if (!ok) {
    EXPECT_TRUE(out.empty());
  }
  if (plaintext != nullptr) *plaintext = out;
  return ok;
}

TEST(EciesVectors, PublishedMessagesOpen) {
  std::ifstream file(std::string(QUORVANE_TESTDATA_DIR) + "/ecies-vectors.json");
  ASSERT_TRUE(file.good());
  const nlohmann::json doc = nlohmann::json::parse(file);
  // Without a fixed count, an empty list would skip the loop and pass having checked nothing.
  ASSERT_EQ(doc["open"].size(), 2u);
  for (const auto& row : doc["open"]) {
    // The vectors are stored as base64, whereas ecies_open takes hex text.
    const std::string sealed_hex = wallet::to_hex(wallet::base64_decode(row["sealed_base64"].get<std::string>()));
    ASSERT_FALSE(sealed_hex.empty());
    std::string plaintext;
    EXPECT_TRUE(opens(sealed_hex, row["private_key"].get<std::string>(), &plaintext));
    EXPECT_EQ(plaintext, row["plaintext"].get<std::string>());
    // Any other key refuses it.
    EXPECT_FALSE(opens(sealed_hex, std::string(63, '1') + "2"));
  }
}

TEST(EciesSeal, RoundTripOverKeysAndLengths) {
  std::mt19937_64 rng(20240601);
  for (int round = 0; round < 20; ++round) {
    const key_pair receiver = ecies_test::random_key(rng);
    // 15, 16 and 17 straddle the block boundary where the padding length wraps; the last length is
    // 4875 bytes, a message of many blocks.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 1625u * 3u}) {
      const std::string plaintext = as_text(ecies_test::random_bytes(rng, length));
      // Sealing to the uncompressed form of the key must work as well; alternate the two.
      const std::string key_hex = round % 2 == 0 ? receiver.pub_hex() : hex(receiver.pub_full);
      const std::string sealed = seal(plaintext, key_hex);
      ASSERT_EQ(sealed.size(), 2 * sealed_size(length)) << length;
      EXPECT_TRUE(std::all_of(sealed.begin(), sealed.end(),
                              [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
      const bytes raw = unhex(sealed);
      EXPECT_EQ(as_text(bytes(raw.begin(), raw.begin() + 4)), "BIE1");
      EXPECT_TRUE(raw[4] == 0x02 || raw[4] == 0x03) << "ephemeral key is always compressed";
      std::string opened;
      ASSERT_TRUE(opens(sealed, receiver.priv_hex(), &opened)) << length;
      EXPECT_EQ(opened, plaintext);
    }
  }
}

TEST(EciesSeal, MatchesAnIndependentConstruction) {
  // Rebuild the sealed message from its embedded ephemeral key's shared point computed by another library: the
  // ciphertext and MAC must come out identical, so both sides of the key schedule agree with the layout.
  std::mt19937_64 rng(7);
  const key_pair receiver = ecies_test::random_key(rng);
  // One byte more than a block, so 15 padding bytes are needed and chaining across two blocks is
  // covered.
  const std::string plaintext = "seventeen bytes!!";
  const bytes raw = unhex(seal(plaintext, receiver.pub_hex()));
  const bytes embedded(raw.begin() + 4, raw.begin() + 37);
  // ECDH is symmetric: receiver.priv x ephemeral pub equals ephemeral priv x receiver pub.
  const bytes point = ecies_test::shared_point(receiver.priv, embedded);
  bytes keys(64);
  unsigned int length = 0;
  // Same digest as in message_keys: bytes 0 to 15 are the IV, 16 to 31 the AES key and 32 to 63
  // the HMAC key. The ephemeral private key never leaves ecies_seal, so the point is reached from
  // the receiver's side.
  EVP_Digest(point.data(), point.size(), keys.data(), &length, EVP_sha512(), nullptr);
  const bytes ciphertext = ecies_test::encrypt_blocks(keys, ecies_test::pkcs7(bytes(plaintext.begin(), plaintext.end())));
  EXPECT_EQ(ecies_test::assemble(keys, embedded, ciphertext), raw);
}

TEST(EciesSeal, FreshEphemeralKeyEachTime) {
  std::mt19937_64 rng(11);
  const key_pair receiver = ecies_test::random_key(rng);
  const std::string a = seal("same text", receiver.pub_hex());
  const std::string b = seal("same text", receiver.pub_hex());
  // The 4-byte tag takes 8 hex digits and the 33-byte key the next 66. Comparing just that slice
  // shows that the key itself changed, not only something after it.
  EXPECT_NE(a.substr(8, 66), b.substr(8, 66));
  EXPECT_NE(a, b);
}

TEST(EciesSeal, RefusesBadReceiverKeys) {
  std::mt19937_64 rng(12);
  const key_pair receiver = ecies_test::random_key(rng);
  // Starts as a valid key, so the loop below changes the last byte of x at least once. It stops at
  // the first x that ecdh_point refuses, and so relies on that function rejecting points off the
  // curve.
  bytes off_curve = receiver.pub;
  // Change x until it names no point of the curve (about half of all x do not).
  for (platform::secret_bytes point; identity::ecdh_point(receiver.priv, off_curve, point);) ++off_curve[32];
  bytes hybrid = receiver.pub_full;
  // The hybrid form is a 65-byte key whose first byte, 06 or 07, carries the parity of y. The
  // parity is set correctly here (02 gives 06, 03 gives 07), so the form is the only ground for
  // refusal.
  hybrid[0] = static_cast<std::uint8_t>(0x06 | (receiver.pub[0] & 1));
  // In order: empty, not hex, a lone prefix byte, off the curve, one byte short, hybrid, and one
  // byte too long.
  for (const std::string& key : {std::string(), std::string("zz"), std::string("02"), hex(off_curve),
                                 receiver.pub_hex().substr(0, 64), hex(hybrid), receiver.pub_hex() + "00"}) {
    std::string out = "left over";
    EXPECT_FALSE(identity::ecies_seal(std::string("text"), key, out)) << key;
    EXPECT_TRUE(out.empty());
  }
}

TEST(EciesOpen, LenientTextFormsOpenLikeTheCleanText) {
  std::mt19937_64 rng(13);
  const key_pair receiver = ecies_test::random_key(rng);
  const std::string sealed = seal("hello there", receiver.pub_hex());
  std::string upper = sealed;
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string spaced;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    spaced += sealed[i];
    // Inserts a space character after digits 3, 10, 17 and so on. The step of 7 is odd, so gaps
    // fall both between byte pairs and inside them, and i % 6 works through all six kinds of
    // space.
    if (i % 7 == 3) spaced += " \t\r\n\v\f"[i % 6];
  }
  for (const std::string& form : {"0x" + sealed, upper, "0X" + upper, " \n" + spaced + "\r\n", "  0x" + spaced}) {
    std::string opened;
    EXPECT_TRUE(opens(form, receiver.priv_hex(), &opened)) << form;
    EXPECT_EQ(opened, "hello there");
  }
  std::string upper_key = receiver.priv_hex();
  for (char& c : upper_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(opens(sealed, " 0x" + upper_key + "\n"));
}

TEST(EciesOpen, EveryChangedByteFails) {
  std::mt19937_64 rng(14);
  const key_pair receiver = ecies_test::random_key(rng);
  for (const std::string& plaintext : {std::string(), std::string("short message")}) {
    const bytes raw = unhex(seal(plaintext, receiver.pub_hex()));
    // The unchanged message has to open first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(opens(hex(raw), receiver.priv_hex()));
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // On byte 4, flipping the low bit swaps 02 and 03, which still names a valid point with the
      // same x. That case gets past key parsing and has to fail on the keys derived from it. The
      // high bit gives an invalid prefix instead.
      for (std::uint8_t flip : {0x01, 0x80}) {
        bytes changed = raw;
        changed[i] ^= flip;
        EXPECT_FALSE(opens(hex(changed), receiver.priv_hex())) << "byte " << i;
      }
    }
  }
}

TEST(EciesOpen, WrongKeysAndMalformedInputFail) {
  std::mt19937_64 rng(15);
  const key_pair receiver = ecies_test::random_key(rng);
  const key_pair other = ecies_test::random_key(rng);
  const std::string sealed = seal("x", receiver.pub_hex());
  const std::string good_key = receiver.priv_hex();

  EXPECT_FALSE(opens(sealed, other.priv_hex()));
  // The zero key and the group order have the right length and decode as hex, so they have to be
  // refused for their value alone.
  for (const std::string& key : {std::string(), good_key.substr(2), good_key + "00", std::string(64, '0'),
                                 good_key.substr(1), std::string(64, 'g'),
                                 std::string("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141")}) {
    EXPECT_FALSE(opens(sealed, key)) << key;  // wrong length, odd, not hex, zero, the group order
  }

  const std::string empty_sealed = seal("", receiver.pub_hex());
  // 170 digits are the 85 bytes of the smallest message, an empty plaintext with one block of
  // padding. The cuts below therefore land just under the minimum size.
  ASSERT_EQ(empty_sealed.size(), 170u);
  // Covers the tag alone, one byte missing, an odd digit count from either end, a non-hex pair at
  // byte 50 within the ciphertext, and two wrong tags.
  for (const std::string& text : {std::string(), std::string("42494531"), empty_sealed.substr(0, 168),
                                  empty_sealed.substr(1), empty_sealed + "0", empty_sealed.substr(0, 100) + "zz" +
                                  empty_sealed.substr(102), "42494532" + empty_sealed.substr(8),
                                  "00000000" + empty_sealed.substr(8)}) {
    EXPECT_FALSE(opens(text, good_key)) << text;
  }
}

TEST(EciesOpen, PaddingAndBlockErrorsUnderAValidMacFail) {
  // The MAC is right in every case below, so only the decryption step can refuse them.
  std::mt19937_64 rng(16);
  const key_pair receiver = ecies_test::random_key(rng);
  const key_pair ephemeral = ecies_test::random_key(rng);
  const bytes keys = ecies_test::message_keys(ephemeral.priv, receiver.pub);
  // Encrypts blocks exactly as given and puts a correct MAC over the result, so each caller
  // decides what padding the receiver finds.
  auto sealed_blocks = [&](const bytes& blocks) {
    return hex(ecies_test::assemble(keys, ephemeral.pub, ecies_test::encrypt_blocks(keys, blocks)));
  };

  std::string opened;
  EXPECT_TRUE(opens(sealed_blocks(ecies_test::pkcs7({'o', 'k'})), receiver.priv_hex(), &opened));
  EXPECT_EQ(opened, "ok");
  // Sixteen bytes of value 16 are one full block of padding, which is valid and stands for an
  // empty plaintext.
  EXPECT_TRUE(opens(sealed_blocks(bytes(16, 16)), receiver.priv_hex(), &opened));
  EXPECT_EQ(opened, "");

  // A padding length of 0 is out of range, since PKCS#7 padding is 1 to 16 bytes for this block
  // size.
  bytes zero_pad(16, 'a');
  zero_pad[15] = 0;
  bytes too_long_pad(16, 'a');
  // 17 would reach past the start of the only block.
  too_long_pad[15] = 17;
  bytes inconsistent(16, 'a');
  // The last byte claims three padding bytes, but the third from the end is 2. A check of the last
  // byte alone would accept this block.
  inconsistent[15] = 3;
  inconsistent[14] = 3;
  inconsistent[13] = 2;
  for (const bytes& blocks : {zero_pad, too_long_pad, inconsistent}) {
    EXPECT_FALSE(opens(sealed_blocks(blocks), receiver.priv_hex()));
  }
  // A ciphertext that is not whole blocks is refused.
  bytes ragged = ecies_test::encrypt_blocks(keys, ecies_test::pkcs7({'a'}));
  // Makes 17 bytes of ciphertext; assemble computes the MAC over all of them, so the MAC does not
  // give the fault away.
  ragged.push_back(0x55);
  EXPECT_FALSE(opens(hex(ecies_test::assemble(keys, ephemeral.pub, ragged)), receiver.priv_hex()));
}

TEST(EciesOpen, PeerKeyReplacesTheEmbeddedKeyOnlyWhenUsable) {
  std::mt19937_64 rng(17);
  const key_pair receiver = ecies_test::random_key(rng);
  const key_pair stranger = ecies_test::random_key(rng);
  const std::string sealed = seal("peer test", receiver.pub_hex());
  const bytes raw = unhex(sealed);
  const bytes embedded(raw.begin() + 4, raw.begin() + 37);
  const std::string key = receiver.priv_hex();

  std::string opened;
  EXPECT_TRUE(opens(sealed, key, &opened, ""));
  EXPECT_TRUE(opens(sealed, key, &opened, hex(embedded)));
  EXPECT_EQ(opened, "peer test");
  // The peer key is decoded leniently too, so a leading space and a prefix are accepted.
  EXPECT_TRUE(opens(sealed, key, &opened, " 0X" + hex(embedded)));
  // A usable peer key is used instead of the embedded one, so another party's key fails...
  EXPECT_FALSE(opens(sealed, key, nullptr, stranger.pub_hex()));
  EXPECT_FALSE(opens(sealed, key, nullptr, hex(stranger.pub_full)));
  // ...and so does a long text that is no point.
  EXPECT_FALSE(opens(sealed, key, nullptr, std::string(80, '1')));
  // A peer key that does not decode, or gives 32 bytes or fewer, is ignored.
  EXPECT_TRUE(opens(sealed, key, &opened, "not hex"));
  // A private key is 32 bytes of good hex, just at the limit, so it is ignored and the embedded
  // key is used. The next case, a compressed key without its last byte, has the same length.
  EXPECT_TRUE(opens(sealed, key, &opened, stranger.priv_hex()));
  EXPECT_TRUE(opens(sealed, key, &opened, stranger.pub_hex().substr(0, 64)));
  EXPECT_EQ(opened, "peer test");

  // A message whose key slot holds no point at all opens only with the sender's key given as the peer key.
  const key_pair sender = ecies_test::random_key(rng);
  const bytes keys = ecies_test::message_keys(sender.priv, receiver.pub);
  // The filler keeps the slot at 33 bytes so that the ciphertext stays at its offset. The MAC
  // covers the filler as well, so only the choice of key decides whether this message opens.
  const bytes filler(33, 0xee);
  const std::string odd = hex(ecies_test::assemble(
      keys, filler, ecies_test::encrypt_blocks(keys, ecies_test::pkcs7({'h', 'i'}))));
  EXPECT_FALSE(opens(odd, key));
  EXPECT_TRUE(opens(odd, key, &opened, sender.pub_hex()));
  EXPECT_EQ(opened, "hi");
  // Both forms name the same point and must lead to the same message keys, because the digest is
  // taken over the compressed shared point and not over the peer text.
  EXPECT_TRUE(opens(odd, key, &opened, hex(sender.pub_full)));
  EXPECT_EQ(opened, "hi");
}

TEST(EcdhPoint, AgreesWithLibsecp256k1AndRefusesBadInput) {
  std::mt19937_64 rng(18);
  for (int i = 0; i < 10; ++i) {
    const key_pair a = ecies_test::random_key(rng);
    const key_pair b = ecies_test::random_key(rng);
    platform::secret_bytes point;
    ASSERT_TRUE(identity::ecdh_point(a.priv, b.pub, point));
    EXPECT_EQ(bytes(point.begin(), point.end()), ecies_test::shared_point(a.priv, b.pub));
    // point still holds the previous result, so this also checks that ecdh_point replaces its
    // output and does not append to it.
    ASSERT_TRUE(identity::ecdh_point(a.priv, b.pub_full, point));
    // Computed from the other side, with b's private key and a's public key, to confirm that both
    // parties reach the same point.
    EXPECT_EQ(bytes(point.begin(), point.end()), ecies_test::shared_point(b.priv, a.pub));
  }
  const key_pair k = ecies_test::random_key(rng);
  const bytes order = unhex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  platform::secret_bytes point;
  EXPECT_FALSE(identity::ecdh_point(bytes(32, 0), k.pub, point));  // infinity
  EXPECT_FALSE(identity::ecdh_point(order, k.pub, point));         // infinity too
  EXPECT_FALSE(identity::ecdh_point(bytes(31, 1), k.pub, point));
  EXPECT_FALSE(identity::ecdh_point(bytes(33, 1), k.pub, point));
  EXPECT_FALSE(identity::ecdh_point(k.priv, bytes(k.pub.begin(), k.pub.end() - 1), point));
  EXPECT_FALSE(identity::ecdh_point(k.priv, bytes(33, 0), point));
  EXPECT_TRUE(point.empty());
  // A scalar above the group order is used as it stands (no reduction check), like the sender's draw.
  bytes above = order;
  // The order times any point of the group is infinity, so order + 1 times k.pub is k.pub itself.
  // The expected value is taken that way because libsecp256k1 refuses a scalar this large.
  above[31] = 0x42;  // order + 1
  ASSERT_TRUE(identity::ecdh_point(above, k.pub, point));
  EXPECT_EQ(bytes(point.begin(), point.end()), k.pub);
}

TEST(HexLenient, PrefixSpacesAndOddLength) {
  // Filled beforehand so that an empty input which left the old content in place would show.
  bytes out{9};
  EXPECT_TRUE(identity::hex_to_bytes_lenient("", out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(identity::hex_to_bytes_lenient("0x", out));
  EXPECT_TRUE(out.empty());
  // Spaces are dropped before digits are paired: "1 2" gives 0x12 although a space splits it, and
  // "Ab" gives 0xab.
  EXPECT_TRUE(identity::hex_to_bytes_lenient(" 0X 1 2\tAb ", out));
  EXPECT_EQ(out, (bytes{0x12, 0xab}));
  EXPECT_FALSE(identity::hex_to_bytes_lenient("0x0x", out));  // only one prefix is dropped; the pair "0x" fails
  out = {9};
  EXPECT_FALSE(identity::hex_to_bytes_lenient("abc", out));
  EXPECT_TRUE(out.empty());
  // The first pair is valid, yet nothing of it may remain in the output once the second pair
  // fails.
  EXPECT_FALSE(identity::hex_to_bytes_lenient("12zz", out));
  EXPECT_TRUE(out.empty());
}

// Compares the decoder with hex extraction from an istringstream for every two-byte combination
// without a space character, which is 250 x 250 pairs.
TEST(HexLenient, EveryPairReadsLikeAFormattedStream) {
  auto is_space = [](int c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // The decoder removes spaces before pairing, so a pair containing one would leave fewer than
      // two digits and could not be compared.
      if (is_space(a) || is_space(b)) continue;
      std::string pair{static_cast<char>(a), static_cast<char>(b)};
      std::string lowered = pair;
      for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      std::istringstream stream(lowered);
      unsigned int value = 0;
      stream >> std::hex >> value;
      bytes out;
      // Lead with a real byte so that a "0x" pair is read as a pair, not dropped as a prefix.
      const bool ok = identity::hex_to_bytes_lenient("00" + pair, out);
      // The stream only fails when it can read no number at all. For "5g" it reads 5 and stops, so
      // the pair has to be accepted as 0x05, while "g5" has to be refused.
      ASSERT_EQ(ok, !stream.fail()) << "pair " << a << "," << b;
      if (ok) {
        ASSERT_EQ(out.size(), 2u);
        // Only the low byte counts: "-1" wraps to the largest unsigned value, which the mask cuts
        // to 0xff.
        ASSERT_EQ(out[1], static_cast<std::uint8_t>(value & 0xff)) << "pair " << a << "," << b;
      }
    }
  }
}

}  // namespace
