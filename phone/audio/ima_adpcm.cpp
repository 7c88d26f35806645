/*
 * Expands a stream of 4-bit codes into 16-bit PCM. Each code adjusts a running predictor by a
 * fraction of the current step and then moves the step index, so every sample depends on all codes
 * before it and they must be decoded in order.
 */
#include "phone/audio/ima_adpcm.hpp"

#include <algorithm>
#include <array>

#include "phone/audio/pcm.hpp"

namespace phone::audio {

namespace {

constexpr std::array<std::int32_t, 89> step_table = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the whole code. Bit 3 is only the sign, so the second half repeats the first: small
// changes shrink the step, large ones grow it.
constexpr std::array<std::int32_t, 16> index_table = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct ima_state {
    std::int32_t predictor;
    std::int32_t index;
};

// From predictor 0 and index 0 (step 7), code 7 adds 0 + 7 + 3 + 1 = 11 and moves the index to 8.
std::int16_t decode_nibble(ima_state& state, unsigned nibble) {
    const std::int32_t step = step_table[static_cast<std::size_t>(state.index)];
    std::int32_t difference = step >> 3;
    if (nibble & 4) difference += step;
    if (nibble & 2) difference += step >> 1;
    if (nibble & 1) difference += step >> 2;
    state.predictor += (nibble & 8) ? -difference : difference;
    state.predictor = std::clamp(state.predictor, -32768, 32767);
    // The clamp keeps the next step_table lookup within its 89 entries.
    state.index = std::clamp(state.index + index_table[nibble], 0, 88);
    return static_cast<std::int16_t>(state.predictor);
}

}  // namespace

std::string ima_adpcm_decode(std::string_view codes, std::int32_t predictor, std::int32_t step_index) {
    std::string pcm;
    if (codes.size() < ima_min_input_bytes) {
        return pcm;
    }
    // Starting values come from outside, so they are clamped before index is used for a lookup.
    ima_state state{std::clamp(predictor, -32768, 32767), std::clamp(step_index, 0, 88)};
    pcm.reserve(codes.size() * 4);
    for (const char code : codes) {
        const auto byte = static_cast<unsigned char>(code);
        append_pcm_sample(pcm, decode_nibble(state, byte & 0x0fu));
        append_pcm_sample(pcm, decode_nibble(state, byte >> 4));
    }
    return pcm;
}

}  // namespace phone::audio
