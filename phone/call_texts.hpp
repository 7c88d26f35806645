// Texts and sizes that several parts of the call engine share.
#pragma once

#include <cstddef>

namespace phone {

inline constexpr const char* status_needs_microphone = "This phone needs a microphone.";
inline constexpr const char* status_hung_up = "Hung up.";
// GSM 6.10 at 8 kHz: 25 blocks of 65 bytes a second.
inline constexpr std::size_t gsm_bytes_per_second = 1625;

}  // namespace phone
