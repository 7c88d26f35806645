// CPU cost of the voice codec: one second of speech-like audio encoded and decoded through the phone's codec,
// beside libgsm's own cost per 20 ms frame, so the framing's overhead shows against the codec's.
#include <benchmark/benchmark.h>
#include <gsm.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "phone/audio/capture_analysis.hpp"
#include "phone/audio/codec.hpp"
#include "phone/audio/pcm.hpp"

namespace {

// One second of a voiced sound: a gliding pitch with vowel-like harmonics, a syllable envelope and some hiss.
std::string speech_second() {
    std::string pcm;
    double phase = 0;
    std::uint32_t noise = 1;
    for (int n = 0; n < 8000; ++n) {
        const double t = n / 8000.0;
        const double pitch = 150 + 30 * std::sin(2 * std::numbers::pi * 1.3 * t);
        phase += 2 * std::numbers::pi * pitch / 8000.0;
        double value = 0;
        for (int h = 1; h <= 12; ++h) {
            const double f = h * pitch;
            const double formant =
                std::exp(-std::pow((f - 700) / 300, 2)) + 0.5 * std::exp(-std::pow((f - 1200) / 400, 2));
            value += (0.15 + formant) * std::sin(h * phase) / h;
        }
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 400;
        const double sample = 9000 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t)) * value + hiss;
        phone::audio::append_pcm_sample(pcm, static_cast<std::int16_t>(std::clamp(sample, -32768.0, 32767.0)));
    }
    return pcm;
}

void BM_EncodeOneSecond(benchmark::State& state) {
    phone::audio::gsm_codec_open();
    const std::string pcm = speech_second();
    for (auto _ : state) {
        benchmark::DoNotOptimize(phone::audio::gsm_encode(pcm));
    }
}
BENCHMARK(BM_EncodeOneSecond)->Unit(benchmark::kMicrosecond);

void BM_DecodeOneSecond(benchmark::State& state) {
    phone::audio::gsm_codec_open();
    const std::string gsm = phone::audio::gsm_encode(speech_second());
    for (auto _ : state) {
        benchmark::DoNotOptimize(phone::audio::gsm_decode_chunks(gsm));
    }
}
BENCHMARK(BM_DecodeOneSecond)->Unit(benchmark::kMicrosecond);

// libgsm alone on plain 33-byte frames, one 160-sample frame per iteration: 50 of these are one second.
void BM_LibgsmEncodeFrame(benchmark::State& state) {
    const std::string pcm = speech_second();
    std::array<gsm_signal, 8000> samples{};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = phone::audio::pcm_sample(pcm, i);
    }
    gsm handle = gsm_create();
    gsm_frame frame{};
    std::size_t at = 0;
    for (auto _ : state) {
        ::gsm_encode(handle, samples.data() + at, frame);
        benchmark::DoNotOptimize(frame);
        at = (at + 160) % samples.size();
    }
    gsm_destroy(handle);
}
BENCHMARK(BM_LibgsmEncodeFrame)->Unit(benchmark::kNanosecond);

void BM_LibgsmDecodeFrame(benchmark::State& state) {
    const std::string pcm = speech_second();
    std::array<gsm_signal, 160> samples{};
    gsm encoder = gsm_create();
    std::array<gsm_frame, 50> frames{};
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t i = 0; i < 160; ++i) {
            samples[i] = phone::audio::pcm_sample(pcm, f * 160 + i);
        }
        ::gsm_encode(encoder, samples.data(), frames[f]);
    }
    gsm_destroy(encoder);
    gsm decoder = gsm_create();
    std::size_t at = 0;
    for (auto _ : state) {
        ::gsm_decode(decoder, frames[at], samples.data());
        benchmark::DoNotOptimize(samples);
        at = (at + 1) % frames.size();
    }
    gsm_destroy(decoder);
}
BENCHMARK(BM_LibgsmDecodeFrame)->Unit(benchmark::kNanosecond);

// The recorder's per-second analysis (silence test and ring-tone gate with its six Goertzel passes) without the
// encode, on speech loud enough to pass the energy gate.
void BM_RingToneTestOneSecond(benchmark::State& state) {
    const std::string pcm = speech_second();
    for (auto _ : state) {
        benchmark::DoNotOptimize(phone::audio::is_ring_tone_piece(pcm));
        benchmark::DoNotOptimize(phone::audio::is_quiet_chunk(pcm));
    }
}
BENCHMARK(BM_RingToneTestOneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
