// Test signals for the voice code: PCM strings of tones, silence and a speech-like sound, all deterministic.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <string>
#include <utility>

#include "phone/audio/pcm.hpp"

namespace audio_signals {

inline std::int16_t clip(double value) {
    return static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, value))));
}

// A sum of sines, each (frequency Hz, amplitude), starting at sample `first`.
inline std::string tones(std::size_t samples, std::initializer_list<std::pair<double, double>> parts,
                         std::size_t first = 0) {
    std::string pcm;
    for (std::size_t n = first; n < first + samples; ++n) {
        double value = 0;
        for (const auto& [hz, amplitude] : parts) {
            value += amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 8000.0);
        }
        phone::audio::append_pcm_sample(pcm, clip(value));
    }
    return pcm;
}

inline std::string silence(std::size_t samples) { return std::string(samples * 2, '\0'); }

// A voiced sound: a 120-180 Hz gliding pitch with harmonics shaped like a vowel, a syllable-rate envelope and a
// little noise, loud enough never to count as quiet.
inline std::string speech_like(std::size_t samples, std::uint32_t seed = 1) {
    std::string pcm;
    double phase = 0;
    std::uint32_t noise = seed;
    for (std::size_t n = 0; n < samples; ++n) {
        const double t = static_cast<double>(n) / 8000.0;
        const double pitch = 150 + 30 * std::sin(2 * std::numbers::pi * 1.3 * t);
        phase += 2 * std::numbers::pi * pitch / 8000.0;
        double value = 0;
        for (int h = 1; h <= 12; ++h) {
            const double f = h * pitch;
            const double formant = std::exp(-std::pow((f - 700) / 300, 2)) + 0.5 * std::exp(-std::pow((f - 1200) / 400, 2));
            value += (0.15 + formant) * std::sin(h * phase) / h;
        }
        const double envelope = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t);
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 400;
        phone::audio::append_pcm_sample(pcm, clip(9000 * envelope * value + hiss));
    }
    return pcm;
}

}  // namespace audio_signals
