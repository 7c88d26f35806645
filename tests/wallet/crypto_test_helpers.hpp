/*
 * Recomputes hashes, address payloads, public keys and signature checks, so that tests can compare
 * the wallet's results with a second source. Bytes travel as vectors or fixed arrays, with hex
 * conversion at the edges. Broken test data throws, whereas an invalid secret or signature comes
 * back as an empty vector or false flags that a test can assert on. The elliptic-curve helpers
 * share one context, made on first use.
 */
#pragma once
// Independent helpers for the key and transaction tests: hex, Base58Check, digests through OpenSSL's one-shot
// calls, the public test data files, and signature checks through libsecp256k1 (a library the engine does not use).
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace crypto_test {

using byte_vector = std::vector<std::uint8_t>;

inline byte_vector unhex(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit in test data");
  };
  if (text.size() % 2 != 0) throw std::invalid_argument("odd hex length in test data");
  byte_vector out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // The high digit comes first: "4f" gives 4 << 4 | 15 = 79. The even length checked above keeps
    // i + 1 in range.
    out.push_back(static_cast<std::uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
  }
  return out;
}

template <class Bytes>
std::string hex(const Bytes& data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : data) {
    // The cast matters for signed char elements: 0xff held as -1 would otherwise index before the
    // start of the table.
    out.push_back(digits[static_cast<std::uint8_t>(b) >> 4]);
    out.push_back(digits[static_cast<std::uint8_t>(b) & 15]);
  }
  return out;
}

inline std::array<std::uint8_t, 32> double_sha256(const std::uint8_t* data, std::size_t length) {
  std::array<std::uint8_t, 32> first{};
  std::array<std::uint8_t, 32> second{};
  SHA256(data, length, first.data());
  SHA256(first.data(), first.size(), second.data());
  return second;
}

inline std::array<std::uint8_t, 20> ripemd160_of_sha256(const std::uint8_t* data, std::size_t length) {
  std::array<std::uint8_t, 32> first{};
  SHA256(data, length, first.data());
  std::array<std::uint8_t, 20> out{};
  unsigned int written = 0;
  // OpenSSL can be set up without RIPEMD-160. Unchecked, a failure would return twenty zero bytes
  // as if they were a hash.
  if (EVP_Digest(first.data(), first.size(), out.data(), &written, EVP_ripemd160(), nullptr) != 1 || written != 20) {
    throw std::runtime_error("ripemd160 unavailable");
  }
  return out;
}

// Base58Check decoding (payload without the 4 checksum bytes); throws on a bad checksum or character.
inline byte_vector base58check_decode(const std::string& text) {
  static constexpr char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  byte_vector number;  // little-endian base 256
  for (const char c : text) {
    const std::string_view all(alphabet, 58);
    const auto pos = all.find(c);
    if (pos == std::string_view::npos) throw std::invalid_argument("bad base58 character");
    // Multiplies the number so far by 58 and adds the new digit. For "5R", digits 4 and 24, the
    // byte 4 becomes 24 + 4 * 58 = 256, stored as 0 with carry 1, which gives the bytes 0, 1.
    unsigned carry = static_cast<unsigned>(pos);
    for (auto& b : number) {
      carry += b * 58u;
      b = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry != 0) {
      number.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  // A leading '1' is digit zero and leaves no byte above, so each is added here as a zero byte.
  // Appended at the little-endian end, it comes first after the reversal.
  for (const char c : text) {
    if (c != '1') break;
    number.push_back(0);
  }
  byte_vector out(number.rbegin(), number.rend());
  // Must come before the subtraction below, which would wrap around for a shorter result.
  if (out.size() < 4) throw std::invalid_argument("base58check too short");
  const auto check = double_sha256(out.data(), out.size() - 4);
  if (!std::equal(check.begin(), check.begin() + 4, out.end() - 4)) throw std::invalid_argument("bad checksum");
  // The version byte is part of the payload and stays in front.
  out.resize(out.size() - 4);
  return out;
}

inline nlohmann::json load_test_data(const std::string& name) {
  std::ifstream file(std::string(QUORVANE_TESTDATA_DIR) + "/" + name);
  if (!file) throw std::runtime_error("missing test data " + name);
  return nlohmann::json::parse(file);
}

// One verification context for the whole test program.
inline const secp256k1_context* secp() {
  static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

// The compressed public key of a 32-byte secret, computed by libsecp256k1; empty for an invalid secret.
inline byte_vector reference_pubkey(const byte_vector& secret) {
  secp256k1_pubkey pub;
  // The size is tested first because the library reads 32 bytes regardless. Zero and values at or
  // above the group order are refused.
  if (secret.size() != 32 || secp256k1_ec_pubkey_create(secp(), &pub, secret.data()) != 1) return {};
  byte_vector out(33);
  std::size_t length = out.size();
  secp256k1_ec_pubkey_serialize(secp(), out.data(), &length, &pub, SECP256K1_EC_COMPRESSED);
  return out;
}

// The flags start false and are filled in turn, so a signature that can't be parsed leaves all
// three false. One that parses but isn't canonical has parsed false while the other two are still
// worked out.
struct der_check {
  bool parsed = false;    // strict DER
  bool low_s = false;     // already in normalised form
  bool verified = false;  // valid for the digest and key
};

inline der_check check_signature(const byte_vector& der, const std::array<std::uint8_t, 32>& digest,
                                 const byte_vector& pubkey) {
  der_check result;
  secp256k1_ecdsa_signature sig;
  secp256k1_pubkey pub;
  if (secp256k1_ecdsa_signature_parse_der(secp(), &sig, der.data(), der.size()) != 1) return result;
  result.parsed = true;
  // DER that re-serialises differently was not canonical.
  byte_vector again(80);
  // Goes in as the buffer size and comes out as the length written; a DER signature on this curve
  // takes at most 72 bytes.
  std::size_t length = again.size();
  secp256k1_ecdsa_signature_serialize_der(secp(), again.data(), &length, &sig);
  again.resize(length);
  if (again != der) result.parsed = false;
  secp256k1_ecdsa_signature normalised;
  // The call returns 1 when it had to change a high S, so 0 means the signature was already low.
  result.low_s = secp256k1_ecdsa_signature_normalize(secp(), &normalised, &sig) == 0;
  if (secp256k1_ec_pubkey_parse(secp(), &pub, pubkey.data(), pubkey.size()) != 1) return result;
  // The original signature is tested, not the normalised one. The library accepts only low S, so a
  // high-S signature gives false even if it matches the key.
  result.verified = secp256k1_ecdsa_verify(secp(), &sig, digest.data(), &pub) == 1;
  return result;
}

}  // namespace crypto_test
