#pragma once
// Pay-to-public-key-hash addresses on the main net, their locking scripts, and the byte writers that
// transactions and signature hashes are assembled from.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "wallet/text.hpp"

namespace wallet {

using hash160_bytes = std::array<std::uint8_t, 20>;

std::string address_from_hash160(const hash160_bytes& hash);
std::string address_from_pubkey(const std::string& pubkey_hex);
bool decode_address(const std::string& address, hash160_bytes& hash_out);
bytes p2pkh_script(const hash160_bytes& hash);
void push_u32_le(bytes& out, std::uint32_t value);
void push_u64_le(bytes& out, std::uint64_t value);
void push_varint(bytes& out, std::uint64_t value);
void push_script_data(bytes& out, const std::uint8_t* data, std::size_t length);
void push_script_data(bytes& out, const bytes& data);

// Digests used throughout the engine.
std::array<std::uint8_t, 32> sha256(const std::uint8_t* data, std::size_t length);
std::array<std::uint8_t, 32> sha256d(const std::uint8_t* data, std::size_t length);
// RIPEMD-160 of SHA-256; false when the digest call fails.
bool hash160(const std::uint8_t* data, std::size_t length, hash160_bytes& out);

}  // namespace wallet
