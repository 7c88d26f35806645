/*
 * Turns public keys and key hashes into Base58 addresses and back, and appends script and
 * transaction fields to byte buffers. Encoding hashes the key, puts a version byte in front and a
 * 4-byte checksum behind, then writes the result in base 58; decoding reverses this and recomputes
 * the checksum before it hands out the hash. The digests all go through one helper on shared
 * algorithm handles. The push functions only append, so a caller builds a message by calling them
 * in field order.
 */
#include "wallet/address.hpp"

#include <cstdlib>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/provider.h>

namespace wallet {
namespace {

constexpr char base58_alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

int base58_value(char c) {
  const char* p = std::strchr(base58_alphabet, c);
  // strchr also finds the terminating zero of the alphabet, so without the first test '\0' would
  // count as digit 58.
  return (c == '\0' || p == nullptr) ? -1 : static_cast<int>(p - base58_alphabet);
}

// Digests are fetched once and shared; a fetched EVP_MD may be used from any thread.
const EVP_MD* sha256_md() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// RIPEMD-160 sits in the default provider from OpenSSL 3.0.7 on; older 3.0 releases keep it only in the legacy
// provider, which is then loaded once for the process.
const EVP_MD* ripemd160_md() {
  // The initializer runs once, even when several threads arrive together. A null result is kept
  // too: RIPEMD-160 is not looked up again, and hash160 keeps answering false.
  static const EVP_MD* md = [] {
    EVP_MD* found = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    if (found == nullptr && OSSL_PROVIDER_load(nullptr, "legacy") != nullptr) {
      found = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    }
    return found;
  }();
  return md;
}

bool digest(const EVP_MD* md, const std::uint8_t* data, std::size_t length, std::uint8_t* out,
            unsigned int expected) {
  if (md == nullptr) return false;
  unsigned int written = 0;
  // The length must match as well, so a digest of another size is never taken for a full result.
  return EVP_Digest(data, length, out, &written, md, nullptr) == 1 && written == expected;
}

std::array<std::uint8_t, 4> checksum(const std::uint8_t* data, std::size_t length) {
  const auto d = sha256d(data, length);
  return {d[0], d[1], d[2], d[3]};
}

std::string base58_encode(const bytes& data) {
  std::size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  // Base-58 digits, least significant first; every input byte multiplies the number by 256.
  std::vector<std::uint8_t> digits;
  // A byte needs about 1.37 base-58 digits (log 256 / log 58), so 1.38 per byte plus one avoids
  // regrowth; 25 bytes reserve 35.
  digits.reserve(data.size() * 138 / 100 + 1);
  for (std::size_t i = zeros; i < data.size(); ++i) {
    unsigned carry = data[i];
    for (auto& d : digits) {
      // The carry stays small: at most 57 * 256 + 255 = 14847, which leaves 255 after the
      // division. The bytes 01 00 end as digits 24 and 4 (4 * 58 + 24 = 256), written "5R".
      carry += static_cast<unsigned>(d) << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  // Leading zero bytes add nothing to the number, so each is written as a '1'; otherwise decoding
  // could not restore the length.
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(base58_alphabet[*it]);
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(const std::uint8_t* data, std::size_t length) {
  std::array<std::uint8_t, 32> out{};
  // SHA-256 is in every OpenSSL build; a failure here means the library itself is broken.
  if (!digest(sha256_md(), data, length, out.data(), 32)) std::abort();
  return out;
}

std::array<std::uint8_t, 32> sha256d(const std::uint8_t* data, std::size_t length) {
  const auto once = sha256(data, length);
  return sha256(once.data(), once.size());
}

bool hash160(const std::uint8_t* data, std::size_t length, hash160_bytes& out) {
  const auto sha = sha256(data, length);
  // Hashed into a local first, so out keeps its old value when the digest fails.
  hash160_bytes result{};
  if (!digest(ripemd160_md(), sha.data(), sha.size(), result.data(), 20)) return false;
  out = result;
  return true;
}

std::string address_from_hash160(const hash160_bytes& hash) {
  bytes payload;
  payload.reserve(25);
  // The main-net version byte. The checksum covers it together with the hash, 21 bytes in all, so
  // it must be in place before checksum runs.
  payload.push_back(0x00);
  payload.insert(payload.end(), hash.begin(), hash.end());
  const auto check = checksum(payload.data(), payload.size());
  payload.insert(payload.end(), check.begin(), check.end());
  return base58_encode(payload);
}

std::string address_from_pubkey(const std::string& pubkey_hex) {
  const bytes key = from_hex(pubkey_hex);
  // Only a compressed key (33 bytes) is taken; any other length gives an empty string, which
  // callers must treat as failure.
  if (key.size() != 33) return {};
  hash160_bytes hash{};
  if (!hash160(key.data(), key.size(), hash)) return {};
  return address_from_hash160(hash);
}

bool decode_address(const std::string& address, hash160_bytes& hash_out) {
  // The length test comes first and also bounds the work below, which grows with the square of the
  // length.
  if (address.size() < 26 || address.size() > 35) return false;
  // Big-endian number, grown at the front as carries appear.
  bytes number(1, 0);
  for (char c : address) {
    const int v = base58_value(c);
    if (v < 0) return false;
    unsigned carry = static_cast<unsigned>(v);
    for (auto it = number.rbegin(); it != number.rend(); ++it) {
      // Multiplies the number by 58 and adds the digit, from the last byte forward. The carry
      // never exceeds 255 * 58 + 57 = 14847, so at most 57 moves on to the next byte.
      carry += static_cast<unsigned>(*it) * 58;
      *it = static_cast<std::uint8_t>(carry & 0xFF);
      carry >>= 8;
    }
    while (carry > 0) {
      number.insert(number.begin(), static_cast<std::uint8_t>(carry & 0xFF));
      carry >>= 8;
    }
  }
  std::size_t leading_ones = 0;
  while (leading_ones < address.size() && address[leading_ones] == '1') ++leading_ones;
  std::size_t number_zeros = 0;
  while (number_zeros < number.size() && number[number_zeros] == 0) ++number_zeros;
  // The number's own leading zeros, such as its starting byte, are dropped and one zero byte is
  // set for each leading '1'. An address with a single '1' and a 24-byte number thus gives exactly
  // 25 bytes.
  bytes decoded(leading_ones, 0);
  decoded.insert(decoded.end(), number.begin() + static_cast<std::ptrdiff_t>(number_zeros), number.end());
  if (decoded.size() != 25 || decoded[0] != 0x00) return false;
  const auto check = checksum(decoded.data(), 21);
  if (std::memcmp(check.data(), decoded.data() + 21, 4) != 0) return false;
  // Reached only after length, version and checksum have passed, so hash_out is untouched on every
  // false return.
  std::memcpy(hash_out.data(), decoded.data() + 1, 20);
  return true;
}

bytes p2pkh_script(const hash160_bytes& hash) {
  bytes script;
  script.reserve(25);
  script.push_back(0x76);  // OP_DUP
  script.push_back(0xa9);  // OP_HASH160
  script.push_back(0x14);  // push 20 bytes
  script.insert(script.end(), hash.begin(), hash.end());
  script.push_back(0x88);  // OP_EQUALVERIFY
  script.push_back(0xac);  // OP_CHECKSIG
  return script;
}

void push_u32_le(bytes& out, std::uint32_t value) {
  // Least significant byte first on any host: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void push_u64_le(bytes& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Picks the shortest form: 252 is the single byte fc, 253 becomes fd fd 00, and 65536 becomes fe
// 00 00 01 00.
void push_varint(bytes& out, std::uint64_t value) {
  if (value <= 252) {
    out.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xffff) {
    out.push_back(0xfd);
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  } else if (value <= 0xffffffffULL) {
    out.push_back(0xfe);
    push_u32_le(out, static_cast<std::uint32_t>(value));
  } else {
    out.push_back(0xff);
    push_u64_le(out, value);
  }
}

// Lengths up to 75 are their own opcode; 76 needs the prefix and gives 4c 4c. A zero length
// appends a single 00 and never reads data. The data must not lie inside out, as appending the
// length may move the buffer.
void push_script_data(bytes& out, const std::uint8_t* data, std::size_t length) {
  if (length <= 75) {
    out.push_back(static_cast<std::uint8_t>(length));
  } else if (length <= 0xff) {
    out.push_back(0x4c);  // OP_PUSHDATA1
    out.push_back(static_cast<std::uint8_t>(length));
  } else if (length <= 0xffff) {
    out.push_back(0x4d);  // OP_PUSHDATA2
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
  } else {
    out.push_back(0x4e);  // OP_PUSHDATA4; a script never holds 4 GiB, so the length always fits
    push_u32_le(out, static_cast<std::uint32_t>(length));
  }
  if (length > 0) out.insert(out.end(), data, data + length);
}

void push_script_data(bytes& out, const bytes& data) { push_script_data(out, data.data(), data.size()); }

}  // namespace wallet
