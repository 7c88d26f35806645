#pragma once
// New 12-word recovery phrases, as the wallet program makes them: 128 bits from the system's random generator,
// a 4-bit SHA-256 checksum, English words.
#include <array>
#include <cstdint>

#include "platform/secret.hpp"

namespace keldra_side {

// The phrase of the given 16 bytes of entropy.
platform::secret_string mnemonic_from_entropy(const std::array<std::uint8_t, 16>& entropy);
// A phrase from fresh random bytes; false when the random generator fails.
bool new_mnemonic(platform::secret_string& out);

}  // namespace keldra_side
