// IMA (DVI) ADPCM, the second voice coding a peer may send: a plain stream of 4-bit codes, two samples a byte (low
// nibble first), no block headers; the starting predictor and step index travel beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace phone::audio {

// Shorter inputs are not voice worth playing and decode to nothing.
constexpr std::size_t ima_min_input_bytes = 160;

// 4 bytes of PCM per input byte; empty for inputs under 160 bytes. Out-of-range starting values are clamped
// (predictor to -32768..32767, step index to 0..88).
std::string ima_adpcm_decode(std::string_view codes, std::int32_t predictor, std::int32_t step_index);

}  // namespace phone::audio
