#pragma once
// Hex, digests and Base58Check for the local network's own transaction checks. Deliberately separate from the
// wallet's helpers: the stand-in must catch a fault in the wallet's encoding rather than share it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace localnet {

using bytes = std::vector<std::uint8_t>;
using hash256 = std::array<std::uint8_t, 32>;
using hash160 = std::array<std::uint8_t, 20>;

std::string to_hex(const std::uint8_t* data, std::size_t length);
std::string to_hex(const bytes& data);
// Either case; false for an odd length or a non-hex character.
bool from_hex(std::string_view text, bytes& out);
// 64 hex digits of either case.
bool is_txid_text(std::string_view text);

hash256 sha256(const std::uint8_t* data, std::size_t length);
hash256 sha256d(const std::uint8_t* data, std::size_t length);
hash160 hash160_of(const std::uint8_t* data, std::size_t length);

// A hash in the byte-reversed order in which transaction and block ids are shown, as lower-case hex.
std::string display_hex(const hash256& hash);
// The reverse of display_hex; false unless the text is 64 hex digits.
bool parse_display_hex(std::string_view text, hash256& out);

std::string base58check_encode(std::uint8_t version, const std::uint8_t* payload, std::size_t length);
// Version byte followed by the payload; false on a bad character or checksum.
bool base58check_decode(std::string_view text, bytes& out);

// Main-net pay-to-public-key-hash addresses (version byte 0).
std::string address_of(const hash160& hash);
bool address_to_hash160(std::string_view address, hash160& out);

}  // namespace localnet
