#pragma once
// secp256k1 arithmetic on raw key bytes for the key, signing and sealing code: public keys, the BIP-32 scalar
// tweak, low-S ECDSA signatures and the ECDH product. Built on libsecp256k1 (constant-time for secret data) with
// one context, made and blinded once and only read afterwards; any thread.
//
// A 32-byte scalar is a big-endian number; one of the curve order n or above is taken modulo n, as the arithmetic
// of a general big-number library would, so that a key read from outside behaves the same whatever its range.
#include <array>
#include <cstdint>
#include <span>

#include "wallet/text.hpp"

namespace wallet::ec {

using scalar = std::array<std::uint8_t, 32>;
using compressed_point = std::array<std::uint8_t, 33>;

// priv x G in compressed form; false for a key that is zero modulo n (the point at infinity).
bool public_key(const scalar& priv, compressed_point& out);

// (tweak + key) mod n; false when tweak is not below the curve order n or the sum is zero.
bool add_tweak(const scalar& tweak, const scalar& key, scalar& out);

// ECDSA signature of a digest, s at most n/2, DER encoded. The nonce is RFC 6979's with 32 fresh random bytes
// mixed in, so two signatures of one digest differ.
bool sign_digest(const scalar& priv, const std::array<std::uint8_t, 32>& digest, bytes& der_out);

// The same signature as r and s, 32 big-endian bytes each, for the message signatures that carry them so.
bool sign_digest_compact(const scalar& priv, const std::array<std::uint8_t, 32>& digest,
                         std::array<std::uint8_t, 64>& r_and_s_out);

// k x P in compressed form for a 33- or 65-byte SEC1 point P on the curve (02/03 or 04 first byte); false for a
// point that is not on the curve and when the product is the point at infinity.
bool multiply_point(const scalar& k, std::span<const std::uint8_t> point, compressed_point& out);

// Checks an ECDSA signature given as r and s (32 bytes each, big-endian) over a digest against a 33- or 65-byte
// SEC1 public key. A high s is accepted, as the network's message signatures allow it; r or s of zero or not below
// the curve order is refused.
bool verify_digest(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t, 64> r_and_s,
                   const std::array<std::uint8_t, 32>& digest);

}  // namespace wallet::ec
