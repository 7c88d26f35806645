#pragma once
// Bitcoin Signed Message signatures over secp256k1, as the network's records and phone records carry them: Base64 of
// r and s (64 bytes, or 65 with a recovery header in front that is ignored), checked against a public key given as
// hex. Also the hex and key forms every check compares. Pure functions; any thread; nothing throws.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wallet/text.hpp"

namespace identity {

// The text a Bitcoin Signed Message signature covers: 0x18, "Bitcoin Signed Message:\n", the message length as a
// compact size (1, 3 or 5 bytes) and the message.
wallet::bytes signed_message_preimage(std::string_view message);

// True when the signature verifies under the key over any of, in this order: SHA-256d of the preimage above,
// SHA-256 of the message, SHA-256d of the message. The signature text is read leniently: "=" and white space are
// skipped wherever they stand, any byte outside the Base64 alphabet fails the check.
bool verify_signed_message(std::string_view message, std::string_view public_key_text,
                           std::string_view signature_text);

// ECDSA check of a 32-byte digest. The key is 33 or 65 bytes of a point on secp256k1; the signature 64 bytes (r, s)
// or 65 (header, r, s). A high s verifies too.
bool ecdsa_verify_digest(const std::array<std::uint8_t, 32>& digest, const wallet::bytes& signature,
                         const wallet::bytes& public_key);

// The canonical form of a public key: 66 lower-case hex digits of the compressed point. 33 bytes starting 02 or 03
// are taken as they are (not checked against the curve); 65 bytes starting 04 are decoded and compressed; anything
// else, or an uncompressed point off the curve, gives the empty text.
std::string compressed_pubkey_hex(const wallet::bytes& public_key);

// Hex text of a key: trimmed, one "0x" or "0X" dropped, an even number of hex digits of either case. Anything else
// fails (the output is emptied first). An empty text gives no bytes and succeeds.
bool from_hex_bytes(std::string_view text, wallet::bytes& out);

// Lower-case hex of the first length bytes.
std::string to_hex_bytes(const std::uint8_t* data, std::size_t length);

// The Base64 decoding used for signature texts (see verify_signed_message); false for a byte outside the alphabet.
bool decode_signature_base64(std::string_view text, wallet::bytes& out);

}  // namespace identity
