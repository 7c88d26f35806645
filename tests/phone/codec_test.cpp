/*
 * Tests the two speech codecs: GSM 6.10 in 65-byte blocks of two frames, and the IMA ADPCM
 * decoder. The GSM tests check sizes, then the bit layout against libgsm itself, then independence
 * between calls and the quality of a round trip. They need the codec to be opened first, which the
 * fixture does; the closed case is tested apart. The ADPCM tests need no setup and compare decoded
 * samples with values that can be worked out by hand.
 */
#include <gsm.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "audio_signals.hpp"
#include "phone/audio/codec.hpp"
#include "phone/audio/ima_adpcm.hpp"
#include "phone/audio/pcm.hpp"

namespace {

using phone::audio::gsm_decode_chunks;
using phone::audio::gsm_encode;
using phone::audio::pcm_sample;

std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // Where char is signed, a byte of 0x80 or more would be negative and the shift would give
        // an index outside the digits.
        const auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::vector<std::size_t> chunk_sizes(const std::vector<std::string>& chunks) {
    std::vector<std::size_t> sizes;
    for (const auto& chunk : chunks) {
        sizes.push_back(chunk.size());
    }
    return sizes;
}

struct Codec : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(phone::audio::gsm_codec_open()); }
};

// A block takes 640 PCM bytes, and a remainder is left out instead of being padded: 1300 bytes
// give two blocks and ignore 20 bytes, and 16639 give 25 blocks and ignore 639.
TEST_F(Codec, EncodesWholeBlocksOnly) {
    const struct {
        std::size_t pcm_bytes;
        std::size_t gsm_bytes;
    } cases[] = {{0, 0}, {639, 0}, {640, 65}, {1300, 130}, {16000, 1625}, {16639, 1625}};
    const std::string speech = audio_signals::speech_like(9000);
    for (const auto& c : cases) {
        EXPECT_EQ(gsm_encode(std::string_view(speech).substr(0, c.pcm_bytes)).size(), c.gsm_bytes) << c.pcm_bytes;
    }
}

// 25 blocks of 65 bytes fill a chunk of 16000 PCM bytes. 1690 bytes are 26 blocks, so the last one
// opens a second, short chunk of 640.
TEST_F(Codec, DecodesIntoOneSecondChunks) {
    const struct {
        std::size_t gsm_bytes;
        std::vector<std::size_t> chunks;
    } cases[] = {
        {0, {}},
        {64, {}},
        {65, {640}},
        {95, {640}},  // a trailing 30 bytes are ignored
        {1625, {16000}},
        {1655, {16000}},
        {1690, {16000, 640}},
        {3250, {16000, 16000}},
    };
    const std::string gsm = gsm_encode(audio_signals::speech_like(16000));
    ASSERT_EQ(gsm.size(), 3250u);
    for (const auto& c : cases) {
        EXPECT_EQ(chunk_sizes(gsm_decode_chunks(std::string_view(gsm).substr(0, c.gsm_bytes))), c.chunks)
            << c.gsm_bytes;
    }
}

// Pins the encoder's output bit for bit, so a change in packing or starting state shows up at
// once.
TEST_F(Codec, SilentBlockFromAFreshStateIsTheKnownBlock) {
    EXPECT_EQ(to_hex(gsm_encode(audio_signals::silence(320))),
              "204817d684028024499224890280244992248902802449922489028024499224098274614d28004892244992280048922449922"
              "800489224499228004892244992");
}

// Bits [first, first + width) of a block, least significant bit of each byte first.
int read_bits(const std::string& block, std::size_t first, int width) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
        // A field may cross bytes: with first 6 and width 6, the two low bits of the value come
        // from the top of byte 0 and the other four from the bottom of byte 1.
        const std::size_t bit = first + static_cast<std::size_t>(i);
        if ((static_cast<unsigned char>(block[bit / 8]) >> (bit % 8)) & 1) {
            value |= 1 << i;
        }
    }
    return value;
}

// The 76 parameters of a 260-bit frame in transmission order: eight reflection coefficients, then per
// subframe the lag, gain, grid, block maximum and 13 pulses.
std::vector<int> parameter_widths() {
    // The coefficients take 36 bits and each subframe 7 + 2 + 2 + 6 + 13 * 3 = 56, so the total is
    // 36 + 4 * 56 = 260 bits in 8 + 4 * 17 = 76 parameters.
    std::vector<int> widths = {6, 6, 5, 5, 4, 4, 3, 3};
    for (int sub = 0; sub < 4; ++sub) {
        widths.insert(widths.end(), {7, 2, 2, 6});
        widths.insert(widths.end(), 13, 3);
    }
    return widths;
}

TEST_F(Codec, BlockHoldsTwoFramesLeastSignificantBitFirst) {
    constexpr std::size_t blocks = 6;
    const std::string pcm = audio_signals::speech_like(320 * blocks, 7);
    const std::string ours = gsm_encode(pcm);
    ASSERT_EQ(ours.size(), 65 * blocks);

    // The same samples through libgsm's plain 33-byte frames, whose parameters it dumps itself.
    gsm plain = gsm_create();
    ASSERT_NE(plain, nullptr);
    const std::vector<int> widths = parameter_widths();
    for (std::size_t frame = 0; frame < 2 * blocks; ++frame) {
        std::array<gsm_signal, 160> samples{};
        for (std::size_t i = 0; i < 160; ++i) {
            samples[i] = pcm_sample(pcm, frame * 160 + i);
        }
        // The leading :: on the next call selects libgsm's function, not the phone::audio one of
        // the same name brought in above.
        gsm_frame packed{};
        ::gsm_encode(plain, samples.data(), packed);
        std::array<gsm_signal, 76> expected{};
        ASSERT_EQ(gsm_explode(plain, packed, expected.data()), 0);

        // Frame 3, for example, is in block 1, which starts at byte 65, and begins at bit 260,
        // halfway through a byte.
        const std::string block = ours.substr(frame / 2 * 65, 65);
        std::size_t bit = (frame % 2) * 260;
        for (std::size_t p = 0; p < widths.size(); ++p) {
            EXPECT_EQ(read_bits(block, bit, widths[p]), expected[p]) << "frame " << frame << " parameter " << p;
            bit += static_cast<std::size_t>(widths[p]);
        }
    }
    gsm_destroy(plain);
}

// GSM coding adapts to what came before, so a state kept between calls would make the result
// depend on earlier audio. A loud tone is coded in between to disturb any such state, first for
// encoding and then for decoding.
TEST_F(Codec, CarriesNoStateFromOneCallToTheNext) {
    const std::string speech = audio_signals::speech_like(8000, 3);
    const std::string first = gsm_encode(speech);
    gsm_encode(audio_signals::tones(8000, {{1000, 12000}}));
    EXPECT_EQ(gsm_encode(speech), first);

    const auto decoded = gsm_decode_chunks(first);
    gsm_decode_chunks(gsm_encode(audio_signals::tones(8000, {{300, 9000}})));
    EXPECT_EQ(gsm_decode_chunks(first), decoded);
}

// Signal-to-noise ratio in dB of `decoded` against `original`, skipping the first 40 ms while the codec settles.
double snr_db(const std::string& original, const std::string& decoded) {
    double signal = 0;
    double noise = 0;
    // 320 samples are 40 ms at 8000 Hz. The decoded string must be at least as long as the
    // original, as its length is not checked here.
    for (std::size_t i = 320; i < original.size() / 2; ++i) {
        const double x = pcm_sample(original, i);
        const double y = pcm_sample(decoded, i);
        signal += x * x;
        noise += (x - y) * (x - y);
    }
    return 10 * std::log10(signal / noise);
}

// GSM 6.10 keeps a steady tone at about 30 dB; 20 dB leaves room and still fails on a misaligned frame, a lost
// block or samples read with the wrong byte order.
TEST_F(Codec, ToneSurvivesARoundTrip) {
    for (const double hz : {440.0, 1000.0}) {
        const std::string tone = audio_signals::tones(8000, {{hz, 8000}});
        const auto chunks = gsm_decode_chunks(gsm_encode(tone));
        // One second gives exactly one chunk, so chunks[0] lines up with the tone sample by
        // sample.
        ASSERT_EQ(chunk_sizes(chunks), std::vector<std::size_t>{16000});
        const double snr = snr_db(tone, chunks[0]);
        RecordProperty("snr_db_" + std::to_string(static_cast<int>(hz)), std::to_string(snr));
        EXPECT_GT(snr, 20.0) << hz << " Hz";
    }
}

TEST(CodecClosed, GivesEmptyResults) {
    // ctest runs every test in a process of its own, where the codec has never been opened.
    if (!phone::audio::gsm_codec.open) {
        EXPECT_TRUE(gsm_encode(audio_signals::speech_like(640)).empty());
    }
    // Real blocks are needed here, since decoding an empty string would give nothing even with the
    // codec open. The lambda uses EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    const std::string gsm = [] {
        EXPECT_TRUE(phone::audio::gsm_codec_open());
        return gsm_encode(audio_signals::speech_like(640));
    }();
    phone::audio::gsm_codec_close();
    EXPECT_TRUE(gsm_encode(audio_signals::speech_like(640)).empty());
    EXPECT_TRUE(gsm_decode_chunks(gsm).empty());
    EXPECT_TRUE(phone::audio::gsm_codec_open());
    EXPECT_EQ(gsm_decode_chunks(gsm).size(), 1u);
}

std::vector<int> first_samples(const std::string& pcm, std::size_t count) {
    std::vector<int> samples;
    for (std::size_t i = 0; i < count; ++i) {
        samples.push_back(pcm_sample(pcm, i));
    }
    return samples;
}

// Each byte gives two samples, low nibble first, so the codes run 7, 0, 15, 8. Step 7 with code 7
// adds 0 + 7 + 3 + 1 = 11; step 16 with code 0 adds 2, giving 13; step 14 with code 15 subtracts
// 25, giving -12; step 31 with code 8 subtracts 3, giving -15.
TEST(ImaAdpcm, DecodesNibblesLowFirst) {
    std::string codes(160, '\0');
    codes[0] = '\x07';
    codes[1] = '\x8f';
    const std::string pcm = phone::audio::ima_adpcm_decode(codes, 0, 0);
    ASSERT_EQ(pcm.size(), 640u);
    EXPECT_EQ(first_samples(pcm, 4), (std::vector<int>{11, 13, -12, -15}));
}

// 160 bytes is a minimum and not a block size: 161 bytes decode in full, at four PCM bytes for
// each input byte.
TEST(ImaAdpcm, InputsUnder160BytesGiveNothing) {
    EXPECT_TRUE(phone::audio::ima_adpcm_decode(std::string(159, '\x77'), 0, 0).empty());
    EXPECT_TRUE(phone::audio::ima_adpcm_decode("", 0, 0).empty());
    EXPECT_EQ(phone::audio::ima_adpcm_decode(std::string(161, '\x77'), 0, 0).size(), 644u);
}

// Code 7 is the largest upward step and also makes the next step grow. The samples must therefore
// never fall, and must stop at 32767 instead of wrapping to negative values.
TEST(ImaAdpcm, RunOfSevensClimbsAndSaturates) {
    const std::string pcm = phone::audio::ima_adpcm_decode(std::string(160, '\x77'), 0, 0);
    const std::vector<int> samples = first_samples(pcm, 320);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        ASSERT_GE(samples[i], samples[i - 1]) << i;
    }
    EXPECT_EQ(samples[0], 11);
    EXPECT_LT(samples[8], 32767);
    EXPECT_EQ(samples.back(), 32767);
}

// Bad start values are brought into range before the first code is applied: the predictor to 16
// bits, the index to 0 through 88. Index 100 acts as 88, where 32767 >> 3 gives 4095. Only the
// first sample is compared, which comes from the low nibble of the first byte.
TEST(ImaAdpcm, StartValuesAreClamped) {
    const struct {
        std::int32_t predictor;
        std::int32_t index;
        unsigned char code;
        int first_sample;
    } cases[] = {
        {40000, 0, 0x00, 32767},    // predictor clamped, step 7 adds 0
        {-40000, 0, 0x00, -32768},
        {0, 100, 0x00, 4095},       // index 88: step 32767, code 0 adds step >> 3
        {0, -5, 0x07, 11},          // index 0: step 7
        {32767, 88, 0x07, 32767},   // a step that would overflow saturates
        {-32768, 88, 0x0f, -32768},
    };
    for (const auto& c : cases) {
        const std::string codes(160, static_cast<char>(c.code));
        const std::string pcm = phone::audio::ima_adpcm_decode(codes, c.predictor, c.index);
        EXPECT_EQ(pcm_sample(pcm, 0), c.first_sample) << c.predictor << " " << c.index;
    }
}

}  // namespace
