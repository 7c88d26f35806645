#pragma once
// Sealing a byte text to a secp256k1 public key and opening it again ("BIE1" messages carried as lower-case hex):
// a fresh ephemeral key per message, ECDH, SHA-512 split into IV, AES-128 key and HMAC key, AES-128-CBC with
// PKCS#7 padding, HMAC-SHA256 over everything before the MAC. Pure functions (apart from the random draw of a
// seal); safe on any thread at once.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/secret.hpp"
#include "wallet/text.hpp"

namespace identity {

// Hex decoding that forgives white space, upper case and a "0x" prefix. Each pair of characters is read the way a
// formatted stream reads an unsigned hexadecimal number: a sign is accepted and reading stops at the first non-hex
// character, so "a+" gives 0x0a and "-1" gives 0xff. A pair from which no number can be read fails, as does an odd
// number of characters. The out value is emptied first.
bool hex_to_bytes_lenient(std::string_view text, wallet::bytes& out);
// The same into wiping storage, for private keys.
bool hex_to_bytes_lenient(std::string_view text, platform::secret_bytes& out);

// The compressed (33-byte) encoding of scalar x point. The scalar must be 32 bytes (big-endian), the public key a
// 33- or 65-byte SEC1 point on secp256k1. Fails on a bad point and when the product is the point at infinity.
bool ecdh_point(std::span<const std::uint8_t> scalar, std::span<const std::uint8_t> public_key,
                platform::secret_bytes& point_out);

// Seals plaintext to the receiver's public key (hex of 33 or 65 bytes). On failure sealed_hex_out is empty.
bool ecies_seal(std::span<const std::uint8_t> plaintext, std::string_view receiver_public_key_hex,
                std::string& sealed_hex_out);
bool ecies_seal(std::string_view plaintext, std::string_view receiver_public_key_hex, std::string& sealed_hex_out);

// Opens a sealed hex text with the receiver's 32-byte private key. The shared secret is taken with the ephemeral
// key inside the message, or with peer_public_key_hex instead when that is not empty, decodes and is longer than
// 32 bytes. On failure plaintext_out is empty.
bool ecies_open(std::string_view sealed_hex, std::string_view private_key_hex, std::string_view peer_public_key_hex,
                std::string& plaintext_out);
bool ecies_open(std::string_view sealed_hex, std::string_view private_key_hex, std::string& plaintext_out);

}  // namespace identity
