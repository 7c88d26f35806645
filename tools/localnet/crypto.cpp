/*
 * Provides the encodings and hashes for checking transactions: hex text, SHA-256 and RIPEMD-160
 * digests, reversed-order ids and Base58Check addresses. The layers build on each other: address
 * functions call the Base58Check pair, which uses sha256d for its four check bytes, and the
 * digests all go through one helper that aborts on failure. Parsers report bad input by returning
 * false and do not throw for it. There is no shared mutable state, so calls may come in any order.
 */
#include "crypto.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <openssl/evp.h>

namespace localnet {

namespace {
const char* const hex_digits = "0123456789abcdef";
const char* const base58_alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `out` must have room for the whole digest: 32 bytes for SHA-256, 20 for RIPEMD-160.
void digest(const EVP_MD* md, const std::uint8_t* data, std::size_t length, std::uint8_t* out) {
  unsigned int written = 0;
  // A digest of memory cannot fail short of an allocation failure, after which nothing here can go on.
  if (EVP_Digest(data, length, out, &written, md, nullptr) != 1) std::abort();
}
}  // namespace

std::string to_hex(const std::uint8_t* data, std::size_t length) {
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(hex_digits[data[i] >> 4]);
    out.push_back(hex_digits[data[i] & 15]);
  }
  return out;
}

std::string to_hex(const bytes& data) { return to_hex(data.data(), data.size()); }

bool from_hex(std::string_view text, bytes& out) {
  out.clear();
  // Rejecting odd lengths here also keeps text[i + 1] in range below. Empty text is valid and
  // gives an empty result.
  if (text.size() % 2 != 0) return false;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // Drops the bytes decoded so far, so a failed call never leaves a partial result.
      out.clear();
      return false;
    }
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

bool is_txid_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return hex_value(c) >= 0; });
}

hash256 sha256(const std::uint8_t* data, std::size_t length) {
  hash256 out{};
  digest(EVP_sha256(), data, length, out.data());
  return out;
}

hash256 sha256d(const std::uint8_t* data, std::size_t length) {
  hash256 first = sha256(data, length);
  return sha256(first.data(), first.size());
}

hash160 hash160_of(const std::uint8_t* data, std::size_t length) {
  hash256 first = sha256(data, length);
  hash160 out{};
  digest(EVP_ripemd160(), first.data(), first.size(), out.data());
  return out;
}

std::string display_hex(const hash256& hash) {
  hash256 reversed = hash;
  std::reverse(reversed.begin(), reversed.end());
  return to_hex(reversed.data(), reversed.size());
}

bool parse_display_hex(std::string_view text, hash256& out) {
  bytes raw;
  // The length check guarantees exactly 32 raw bytes, which the copy into the fixed-size `out`
  // depends on. On failure `out` keeps its old value.
  if (text.size() != 64 || !from_hex(text, raw)) return false;
  std::reverse(raw.begin(), raw.end());
  std::copy(raw.begin(), raw.end(), out.begin());
  return true;
}

std::string base58check_encode(std::uint8_t version, const std::uint8_t* payload, std::size_t length) {
  bytes data;
  data.push_back(version);
  data.insert(data.end(), payload, payload + length);
  hash256 check = sha256d(data.data(), data.size());
  data.insert(data.end(), check.begin(), check.begin() + 4);

  // Leading zero bytes add nothing to the number and would vanish in the conversion, so they are
  // counted here and written as one '1' each.
  std::size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  // Base-256 to base-58 by repeated division; the numbers here are a few dozen bytes long.
  std::vector<std::uint8_t> digits;
  // `digits` holds the number in base 58, lowest digit first; each new byte multiplies it by 256
  // and adds the byte. A single byte 255 gives 255 % 58 = 23 and then 4, so digits is {23, 4},
  // which is read backwards as "5Q". The carry never exceeds 255, since (57 * 256 + 255) / 58
  // rounds down to 255.
  for (std::size_t i = zeros; i < data.size(); ++i) {
    int carry = data[i];
    for (auto& d : digits) {
      carry += d * 256;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(base58_alphabet[*it]);
  return out;
}

bool base58check_decode(std::string_view text, bytes& out) {
  out.clear();
  // The work grows with the square of the length, so the cap of 128 characters bounds it.
  if (text.empty() || text.size() > 128) return false;
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  std::vector<std::uint8_t> value;  // little-endian base 256
  for (std::size_t i = ones; i < text.size(); ++i) {
    const char* p = std::strchr(base58_alphabet, text[i]);
    // strchr also finds the terminating NUL of the alphabet, so a NUL inside the text would pass
    // as digit 58 without the second test.
    if (p == nullptr || text[i] == '\0') return false;
    int carry = static_cast<int>(p - base58_alphabet);
    // The reverse of the encoder's loop: multiply by 58 and add the digit. "5Q" gives 4, then 4 *
    // 58 + 23 = 255.
    for (auto& b : value) {
      carry += b * 58;
      b = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      value.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  bytes data(ones, 0);
  data.insert(data.end(), value.rbegin(), value.rend());
  // The shortest valid input is a version byte plus four check bytes. The test also keeps
  // data.size() - 4 from wrapping round below.
  if (data.size() < 5) return false;
  hash256 check = sha256d(data.data(), data.size() - 4);
  if (!std::equal(check.begin(), check.begin() + 4, data.end() - 4)) return false;
  out.assign(data.begin(), data.end() - 4);
  return true;
}

std::string address_of(const hash160& hash) { return base58check_encode(0, hash.data(), hash.size()); }

bool address_to_hash160(std::string_view address, hash160& out) {
  bytes decoded;
  // 21 bytes are the version and a 20-byte hash. Checking the size first makes decoded[0] valid to
  // read and the copy fit `out` exactly.
  if (!base58check_decode(address, decoded) || decoded.size() != 21 || decoded[0] != 0) return false;
  std::copy(decoded.begin() + 1, decoded.end(), out.begin());
  return true;
}

}  // namespace localnet
