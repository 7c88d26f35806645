#pragma once
// secp256k1 arithmetic on raw key bytes for the key and signing code: public keys, the BIP-32 scalar tweak and
// low-S ECDSA signatures. Stateless apart from the curve description built once; any thread.
#include <array>
#include <cstdint>

#include "wallet/text.hpp"

namespace wallet::ec {

using scalar = std::array<std::uint8_t, 32>;
using compressed_point = std::array<std::uint8_t, 33>;

// priv x G in compressed form; false for a zero key (the point at infinity) or a library failure.
bool public_key(const scalar& priv, compressed_point& out);

// (tweak + key) mod n; false when tweak is not below the curve order n or the sum is zero.
bool add_tweak(const scalar& tweak, const scalar& key, scalar& out);

// ECDSA signature of a digest with a random nonce, s brought to at most n/2, DER encoded.
bool sign_digest(const scalar& priv, const std::array<std::uint8_t, 32>& digest, bytes& der_out);

}  // namespace wallet::ec
