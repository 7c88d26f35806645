/*
 * Checks ECDSA signatures with libsecp256k1 for two uses that differ in strictness. Transaction
 * signatures must be strict DER with a low S, and a refusal comes back as text, with an empty
 * string for success. Message signatures arrive as base64, may have a high S and are tried against
 * three digests. Both paths parse their public key through one helper. Nothing here signs, so the
 * library's static context is enough and no state is kept between calls.
 */
#include "signature_check.hpp"

#include <secp256k1.h>

namespace localnet {

namespace {

// The length is tested first; the library then rejects bytes that do not encode a point on the
// curve.
bool parse_pubkey(const bytes& raw, secp256k1_pubkey& out) {
  if (raw.size() != 33 && raw.size() != 65) return false;
  return secp256k1_ec_pubkey_parse(secp256k1_context_static, &out, raw.data(), raw.size()) == 1;
}

// Collects six bits per character and emits a byte whenever eight are ready. "TWE=" gives 19, 22
// and 4, which yield the bytes 77 and 97; the two bits left over are dropped. Padding and
// whitespace are skipped wherever they stand, and any other character fails the decode.
bool decode_base64(const std::string& text, bytes& out) {
  out.clear();
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    else return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Fewer than eight bits remain pending, so the cast keeps just the new byte and older bits
      // may shift out of acc.
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return true;
}

}  // namespace

bool is_strict_der(const bytes& sig) {
  // Layout: 0x30 len 0x02 rlen r 0x02 slen s, with minimal positive integers.
  if (sig.size() < 8 || sig.size() > 72) return false;
  // The length byte excludes itself and the tag: a 70-byte signature carries 68.
  if (sig[0] != 0x30 || sig[1] != sig.size() - 2) return false;
  std::size_t rlen = sig[3];
  // Ensures that the length byte of s, at index 5 + rlen, exists before it is read.
  if (sig[2] != 0x02 || rlen == 0 || 5 + rlen >= sig.size()) return false;
  std::size_t slen = sig[5 + rlen];
  if (sig[4 + rlen] != 0x02 || slen == 0 || rlen + slen + 6 != sig.size()) return false;
  const std::uint8_t* r = &sig[4];
  const std::uint8_t* s = &sig[6 + rlen];
  // A set top bit would make the integer negative. A leading zero is allowed only when the next
  // byte has its top bit set, so 00 80 passes and 00 7f does not.
  if ((r[0] & 0x80) != 0 || (rlen > 1 && r[0] == 0 && (r[1] & 0x80) == 0)) return false;
  if ((s[0] & 0x80) != 0 || (slen > 1 && s[0] == 0 && (s[1] & 0x80) == 0)) return false;
  return true;
}

std::string check_der_signature(const bytes& der, const bytes& pubkey, const hash256& digest) {
  if (!is_strict_der(der)) return "Non-canonical DER signature";
  secp256k1_ecdsa_signature sig;
  if (secp256k1_ecdsa_signature_parse_der(secp256k1_context_static, &sig, der.data(), der.size()) != 1)
    return "Non-canonical DER signature";
  secp256k1_ecdsa_signature normal;
  // Normalize returns 1 when it had to change S, that is when S was high. The check must come
  // before verification, which fails for a high S without saying why.
  if (secp256k1_ecdsa_signature_normalize(secp256k1_context_static, &normal, &sig) == 1)
    return "Non-canonical signature: S value is unnecessarily high";
  secp256k1_pubkey key;
  if (!parse_pubkey(pubkey, key)) return "Public key is neither compressed or uncompressed";
  if (secp256k1_ecdsa_verify(secp256k1_context_static, &sig, digest.data(), &key) != 1)
    return "Signature must be zero for failed CHECK(MULTI)SIG operation";
  return {};
}

bool valid_pubkey(const bytes& pubkey) {
  secp256k1_pubkey key;
  return parse_pubkey(pubkey, key);
}

std::string compressed_pubkey_hex(const std::string& pubkey_hex) {
  bytes raw;
  secp256k1_pubkey key;
  if (!from_hex(pubkey_hex, raw) || !parse_pubkey(raw, key)) return {};
  std::uint8_t out[33];
  // Holds the buffer size going in and the number of bytes written coming out.
  std::size_t len = sizeof out;
  secp256k1_ec_pubkey_serialize(secp256k1_context_static, out, &len, &key, SECP256K1_EC_COMPRESSED);
  return to_hex(out, len);
}

bool verify_signed_message(const std::string& message, const std::string& pubkey_hex,
                           const std::string& signature_b64) {
  bytes raw_key, sig_bytes;
  secp256k1_pubkey key;
  if (!from_hex(pubkey_hex, raw_key) || !parse_pubkey(raw_key, key)) return false;
  if (!decode_base64(signature_b64, sig_bytes)) return false;
  // The header byte is dropped without being read, because the public key is given and need not be
  // recovered.
  if (sig_bytes.size() == 65) sig_bytes.erase(sig_bytes.begin());
  if (sig_bytes.size() != 64) return false;
  secp256k1_ecdsa_signature sig;
  if (secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &sig, sig_bytes.data()) != 1) return false;
  // Verification accepts only a low S, so a high one is converted here and not refused as in
  // check_der_signature.
  secp256k1_ecdsa_signature_normalize(secp256k1_context_static, &sig, &sig);

  static const char magic[] = "Bitcoin Signed Message:\n";
  bytes preimage;
  preimage.reserve(message.size() + 32);
  // The length of the magic text, which precedes it in the preimage.
  preimage.push_back(24);
  preimage.insert(preimage.end(), magic, magic + 24);
  std::size_t n = message.size();
  // Bitcoin's variable-length integer, low byte first: a length of 300 is written as 253, 44, 1.
  if (n < 253) {
    preimage.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xffff) {
    preimage.push_back(253);
    preimage.push_back(static_cast<std::uint8_t>(n));
    preimage.push_back(static_cast<std::uint8_t>(n >> 8));
  } else {
    preimage.push_back(254);
    for (int i = 0; i < 4; ++i) preimage.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  }
  preimage.insert(preimage.end(), message.begin(), message.end());
  const auto* m = reinterpret_cast<const std::uint8_t*>(message.data());
  const hash256 digests[] = {sha256d(preimage.data(), preimage.size()), sha256(m, message.size()),
                             sha256d(m, message.size())};
  // One matching digest is enough.
  for (const auto& d : digests)
    if (secp256k1_ecdsa_verify(secp256k1_context_static, &sig, d.data(), &key) == 1) return true;
  return false;
}

}  // namespace localnet
