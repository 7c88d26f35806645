// Power of one frequency in a window of 8 kHz PCM (Goertzel), for checking what the phone played.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

#include "phone/audio/pcm.hpp"

namespace audio_test {

inline double tone_power(std::string_view pcm, std::size_t first_sample, std::size_t samples, double frequency,
                         double rate = 8000.0) {
    const double coefficient = 2.0 * std::cos(2.0 * 3.141592653589793 * frequency / rate);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double s = phone::audio::pcm_sample(pcm, first_sample + i) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

}  // namespace audio_test
