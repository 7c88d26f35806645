/*
 * Decodes keys and signatures from text and checks secp256k1 signatures over messages.
 * verify_signed_message turns both texts into bytes, hashes the message in three ways and hands
 * each digest to ecdsa_verify_digest, which sorts out the two signature layouts before calling the
 * wallet's curve code. The text decoders accept empty input, so lengths are checked by the code
 * that uses the bytes. On a bad digit they empty their output, so no partial key or signature is
 * left behind.
 */
#include "identity/message_signatures.hpp"

#include <memory>

#include <openssl/evp.h>

#include "wallet/address.hpp"
#include "wallet/ec_keys.hpp"

namespace identity {
namespace {

constexpr char magic[] = "Bitcoin Signed Message:\n";
// sizeof counts the closing NUL, so 1 comes off. The result is 24 (0x18), small enough that the
// preimage can write it as a single length byte.
constexpr std::size_t magic_length = sizeof magic - 1;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

wallet::bytes signed_message_preimage(std::string_view message) {
  wallet::bytes out;
  // 9 bytes is the longest compact size, so the buffer does not grow again while it is filled.
  out.reserve(1 + magic_length + 9 + message.size());
  out.push_back(static_cast<std::uint8_t>(magic_length));
  out.insert(out.end(), magic, magic + magic_length);
  wallet::push_varint(out, message.size());
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

bool decode_signature_base64(std::string_view text, wallet::bytes& out) {
  out.clear();
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == '=' || is_space(c)) continue;
    const int v = base64_value(c);
    if (v < 0) {
      out.clear();
      return false;
    }
    // Each digit adds 6 bits and a byte leaves once 8 are held. "AQID" takes held through 6, 12 to
    // 4, 10 to 2 and 8 to 0, giving 01 02 03.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  // Left-over bits are dropped unchecked: the 86 digits of a 64-byte signature carry 516 bits, 4
  // more than needed.
  return true;
}

bool verify_signed_message(std::string_view message, std::string_view public_key_text,
                           std::string_view signature_text) {
  wallet::bytes key;
  // An empty key text passes here with no bytes; the size check in ecdsa_verify_digest turns it
  // down.
  if (!from_hex_bytes(public_key_text, key)) return false;
  wallet::bytes signature;
  if (!decode_signature_base64(signature_text, signature)) return false;
  if (signature.size() != 64 && signature.size() != 65) return false;

  const wallet::bytes preimage = signed_message_preimage(message);
  const auto* text = reinterpret_cast<const std::uint8_t*>(message.data());
  const std::array<std::uint8_t, 32> digests[] = {
      wallet::sha256d(preimage.data(), preimage.size()),
      wallet::sha256(text, message.size()),
      wallet::sha256d(text, message.size()),
  };
  for (const auto& digest : digests) {
    if (ecdsa_verify_digest(digest, signature, key)) return true;
  }
  return false;
}

bool ecdsa_verify_digest(const std::array<std::uint8_t, 32>& digest, const wallet::bytes& signature,
                         const wallet::bytes& public_key) {
  if (public_key.size() != 33 && public_key.size() != 65) return false;
  // A 65-byte signature carries the recovery byte first; r and s follow either way.
  std::size_t offset = 0;
  if (signature.size() == 65) offset = 1;
  else if (signature.size() != 64) return false;
  // Both accepted lengths leave exactly 64 bytes after the offset, which the fixed-size span
  // requires.
  return wallet::ec::verify_digest(public_key, std::span<const std::uint8_t, 64>(signature.data() + offset, 64), digest);
}

std::string compressed_pubkey_hex(const wallet::bytes& public_key) {
  if (public_key.size() == 33 && (public_key[0] == 0x02 || public_key[0] == 0x03)) {
    return to_hex_bytes(public_key.data(), public_key.size());
  }
  if (public_key.size() != 65 || public_key[0] != 0x04) return {};
  // 1 x P: the point checked to be on the curve and written compressed.
  wallet::ec::scalar one{};
  // The scalar is big-endian, so the number one sits in its last byte.
  one[31] = 1;
  wallet::ec::compressed_point out{};
  if (!wallet::ec::multiply_point(one, public_key, out)) return {};
  return to_hex_bytes(out.data(), out.size());
}

bool from_hex_bytes(std::string_view text, wallet::bytes& out) {
  out.clear();
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  // The prefix goes after the trimming, so " 0x4f" gives the one byte 4 * 16 + 15 = 79, and "0x"
  // alone counts as empty.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.size() % 2 != 0) return false;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) {
      out.clear();
      return false;
    }
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

std::string to_hex_bytes(const std::uint8_t* data, std::size_t length) { return wallet::to_hex(data, length); }

}  // namespace identity
