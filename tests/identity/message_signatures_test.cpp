// Bitcoin Signed Message checks against signatures made independently (libsecp256k1 directly): the three digests,
// both signature lengths, high S, lenient Base64, and the key forms.
#include "identity/message_signatures.hpp"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <secp256k1.h>

#include "tools/independent_signer.hpp"
#include "wallet/text.hpp"

namespace {

using signer::bytes;

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// r||s of an independent signature of the digest.
bytes compact_sign(const signer::key& k, const bytes& digest) {
  // Signing needs no precomputed context flags, so CONTEXT_NONE is enough; the context is
  // destroyed at once because serializing can use the library's static one.
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_ecdsa_signature sig;
  // The null nonce function selects the deterministic RFC 6979 nonce, and the library returns s in
  // the lower half of the order. That is why with_high_s below yields a high s.
  EXPECT_EQ(secp256k1_ecdsa_sign(ctx, &sig, digest.data(), k.secret.data(), nullptr, nullptr), 1);
  secp256k1_context_destroy(ctx);
  // The compact form is 32 bytes of r and 32 bytes of s without a header byte; the 65-byte form is
  // built by the caller.
  bytes rs(64);
  secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, rs.data(), &sig);
  return rs;
}

bytes bsm_preimage(const std::string& message) {
  // Braces make one element holding 24, the length of the magic with its line break; parentheses
  // would make 24 zero bytes.
  bytes pre{24};
  const std::string magic = "Bitcoin Signed Message:\n";
  pre.insert(pre.end(), magic.begin(), magic.end());
  signer::var(pre, message.size());
  pre.insert(pre.end(), message.begin(), message.end());
  return pre;
}

// The same signature with s replaced by n - s.
bytes with_high_s(bytes rs) {
  BIGNUM* order = nullptr;
  BN_hex2bn(&order, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  BIGNUM* s = BN_bin2bn(rs.data() + 32, 32, nullptr);
  BN_sub(s, order, s);
  // The padded write keeps 32 bytes even when n - s has leading zero bytes, so r||s stays 64 bytes
  // long.
  BN_bn2binpad(s, rs.data() + 32, 32);
  BN_free(s);
  BN_free(order);
  return rs;
}

std::string b64(const bytes& b) { return wallet::base64_encode(wallet::bytes(b.begin(), b.end())); }

TEST(MessageSignatures, PreimageLengthTakesTheCompactSizeForms) {
  // The multi-byte lengths are little-endian: 253 no longer fits the one-byte form and becomes FD
  // FD 00, and 70000 is 0x11170, hence FE 70 11 01 00.
  const std::pair<std::size_t, std::vector<std::uint8_t>> cases[] = {
      {0, {0x00}}, {252, {0xFC}}, {253, {0xFD, 0xFD, 0x00}}, {65535, {0xFD, 0xFF, 0xFF}},
      {70000, {0xFE, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const auto& [length, prefix] : cases) {
    const wallet::bytes pre = identity::signed_message_preimage(std::string(length, 'm'));
    // 25 is the length byte and the 24 magic bytes; for 253 the sum is 25 + 3 + 253 = 281.
    ASSERT_EQ(pre.size(), 25 + prefix.size() + length);
    EXPECT_EQ(pre[0], 24);
    EXPECT_EQ(std::string(pre.begin() + 1, pre.begin() + 25), "Bitcoin Signed Message:\n");
    EXPECT_EQ(wallet::bytes(pre.begin() + 25, pre.begin() + 25 + static_cast<long>(prefix.size())), prefix) << length;
  }
}

TEST(MessageSignatures, AcceptsEachOfTheThreeDigestsAndRefusesOthers) {
  const signer::key k = signer::key::random();
  const std::string pub = signer::hex(k.pubkey);
  const std::string message = "VL1|vp|vphone|alice|alice|900|invite|abc|0|||0|e3b0";
  const bytes m = text_bytes(message);
  // A signature made by the independent signer's own Bitcoin Signed Message code.
  EXPECT_TRUE(identity::verify_signed_message(message, pub, k.sign_message(message)));
  // The accepted digests are the double SHA-256 of the preimage and the single and double SHA-256
  // of the bare text. A single hash of the preimage is refused further down.
  EXPECT_TRUE(identity::verify_signed_message(message, pub, b64(compact_sign(k, signer::sha256d(bsm_preimage(message))))));
  EXPECT_TRUE(identity::verify_signed_message(message, pub, b64(compact_sign(k, signer::sha256(m)))));
  EXPECT_TRUE(identity::verify_signed_message(message, pub, b64(compact_sign(k, signer::sha256d(m)))));
  // Anything else: another digest, another message, another key.
  EXPECT_FALSE(identity::verify_signed_message(message, pub, b64(compact_sign(k, signer::sha256(bsm_preimage(message))))));
  EXPECT_FALSE(identity::verify_signed_message(message + "x", pub, k.sign_message(message)));
  EXPECT_FALSE(identity::verify_signed_message(message, signer::hex(signer::key::random().pubkey), k.sign_message(message)));
}

TEST(MessageSignatures, SignatureFormsAndTextReading) {
  const signer::key k = signer::key::random();
  const std::string pub = signer::hex(k.pubkey);
  // 253 bytes is the shortest message whose length needs the three-byte prefix.
  const std::string message(253, 'q');
  const bytes rs = compact_sign(k, signer::sha256d(bsm_preimage(message)));
  const std::string text = b64(rs);
  // 64 bytes encode to 22 groups of four characters, the last ending in "==", so the unpadded text
  // below has 86.
  ASSERT_EQ(text.size(), 88u);

  std::string broken = text.substr(0, 30) + "\r\n" + text.substr(30, 30) + "\n " + text.substr(60);
  std::string unpadded = text;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  bytes header_first{0x1f};
  header_first.insert(header_first.end(), rs.begin(), rs.end());
  bytes other_header = header_first;
  // Both 0x1f and 0xff are accepted below, so the header byte does not decide the result.
  other_header[0] = 0xff;
  // White space and padding, even in front, do not matter, but the URL-safe characters "-" and "_"
  // are refused. Decoded lengths of 63 and 66 bytes fail, while 64 and 65 pass.
  const struct {
    std::string signature;
    bool verifies;
  } cases[] = {
      {text, true},
      {broken, true},
      {unpadded, true},
      {"==" + unpadded + "=", true},
      {b64(header_first), true},
      {b64(other_header), true},
      {b64(with_high_s(rs)), true},
      {text.substr(0, 40) + "-" + text.substr(41), false},
      {text.substr(0, 40) + "_" + text.substr(41), false},
      {b64(bytes(rs.begin(), rs.begin() + 63)), false},
      {b64(bytes(66, 1)), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(identity::verify_signed_message(message, pub, c.signature), c.verifies) << c.signature;

  // The key text: either case, "0X" and white space around it; the uncompressed form of the same key.
  std::string upper = pub;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(identity::verify_signed_message(message, " 0X" + upper + "  ", text));
  EXPECT_FALSE(identity::verify_signed_message(message, pub + "0", text));
  // This is well-formed hex of 33 bytes, but no point of the curve has x = 0, so the key cannot be
  // parsed.
  EXPECT_FALSE(identity::verify_signed_message(message, "02" + std::string(64, '0'), text));
}

TEST(MessageSignatures, KeyFormsAndHexReading) {
  const signer::key k = signer::key::random();
  secp256k1_pubkey parsed;
  ASSERT_EQ(secp256k1_ec_pubkey_parse(secp256k1_context_static, &parsed, k.pubkey.data(), 33), 1);
  wallet::bytes full(65);
  // n is the buffer's capacity on entry and the written length on return; 65 is the prefix byte
  // followed by x and y.
  std::size_t n = 65;
  secp256k1_ec_pubkey_serialize(secp256k1_context_static, full.data(), &n, &parsed, SECP256K1_EC_UNCOMPRESSED);
  EXPECT_EQ(identity::compressed_pubkey_hex(full), signer::hex(k.pubkey));
  EXPECT_EQ(identity::compressed_pubkey_hex(wallet::bytes(k.pubkey.begin(), k.pubkey.end())), signer::hex(k.pubkey));
  // A 33-byte form is taken as it stands; an uncompressed point off the curve or another prefix is refused.
  std::string threes;
  for (int i = 0; i < 33; ++i) threes += "03";
  EXPECT_EQ(identity::compressed_pubkey_hex(wallet::bytes(33, 0x03)), threes);
  wallet::bytes off = full;
  // For a given x the two valid y values add up to the field prime, so flipping the lowest bit of
  // y leaves the curve.
  off[64] ^= 1;
  EXPECT_EQ(identity::compressed_pubkey_hex(off), "");
  // 0x06 marks the hybrid encoding, which is refused although x and y still belong to a valid
  // point.
  full[0] = 0x06;
  EXPECT_EQ(identity::compressed_pubkey_hex(full), "");
  EXPECT_EQ(identity::compressed_pubkey_hex(wallet::bytes(32, 2)), "");

  const struct {
    std::string text;
    bool ok;
    wallet::bytes value;
  } hex_cases[] = {
      {"", true, {}},
      {"0x", true, {}},
      {" 0XaB01 \n", true, {0xab, 0x01}},
      {"abc", false, {}},
      {"zz", false, {}},
      {"a b", false, {}},
      {"+1", false, {}},
  };
  for (const auto& c : hex_cases) {
    // The old content shows that a successful read replaces the output, even with nothing for ""
    // and "0x". After a failed read the output is not checked.
    wallet::bytes out{9};
    EXPECT_EQ(identity::from_hex_bytes(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.text;
    }
  }
  const std::uint8_t raw[] = {0x00, 0xAB, 0xff};
  EXPECT_EQ(identity::to_hex_bytes(raw, 3), "00abff");
}

}  // namespace
