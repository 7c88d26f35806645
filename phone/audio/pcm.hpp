// Voice PCM inside the phone: 8000 samples a second, one channel, signed 16-bit little-endian samples. These
// helpers read and write samples in byte strings without caring how the string's storage is aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace phone::audio {

constexpr int pcm_sample_rate = 8000;
constexpr std::size_t pcm_bytes_per_second = 16000;
constexpr std::size_t pcm_block_bytes = 640;   // 320 samples, 40 ms: one codec block
constexpr std::size_t gsm_block_bytes = 65;    // one codec block on the wire
constexpr std::size_t gsm_bytes_per_second = 1625;

inline std::int16_t pcm_sample(std::string_view pcm, std::size_t index) {
    const auto low = static_cast<unsigned char>(pcm[2 * index]);
    const auto high = static_cast<unsigned char>(pcm[2 * index + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

inline void put_pcm_sample(std::string& pcm, std::size_t index, std::int16_t sample) {
    const auto bits = static_cast<std::uint16_t>(sample);
    pcm[2 * index] = static_cast<char>(bits & 0xff);
    pcm[2 * index + 1] = static_cast<char>(bits >> 8);
}

inline void append_pcm_sample(std::string& pcm, std::int16_t sample) {
    const auto bits = static_cast<std::uint16_t>(sample);
    pcm.push_back(static_cast<char>(bits & 0xff));
    pcm.push_back(static_cast<char>(bits >> 8));
}

}  // namespace phone::audio
