#include "phone/audio/codec.hpp"

#include <gsm.h>

#include <array>

#include "phone/audio/pcm.hpp"

namespace phone::audio {

std::mutex codec_mutex;
gsm_codec_streams gsm_codec;

namespace {

constexpr std::size_t frame_samples = 160;

// A stream in the 65-byte block framing. libgsm only switches to it before the first frame.
gsm_state* create_stream() {
    gsm_state* stream = gsm_create();
    if (stream == nullptr) {
        return nullptr;
    }
    int on = 1;
    gsm_option(stream, GSM_OPT_WAV49, &on);
    return stream;
}

// A reset stream forgets every sample it has seen and starts a fresh pair of frames. libgsm keeps its state
// opaque, so a reset is a new stream; the old one is kept when no new one can be made.
bool reset_stream(gsm_state*& stream) {
    gsm_state* fresh = create_stream();
    if (fresh == nullptr) {
        return false;
    }
    gsm_destroy(stream);
    stream = fresh;
    return true;
}

// One 640-byte PCM block into one 65-byte block: the first frame fills bytes 0-31 and half of byte 32, the
// second starts in the other half of byte 32.
std::array<gsm_byte, gsm_block_bytes> encode_block(gsm_state* encoder, std::string_view pcm_block) {
    std::array<gsm_signal, 2 * frame_samples> samples{};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = pcm_sample(pcm_block, i);
    }
    std::array<gsm_byte, gsm_block_bytes> block{};
    ::gsm_encode(encoder, samples.data(), block.data());
    ::gsm_encode(encoder, samples.data() + frame_samples, block.data() + 32);
    return block;
}

bool decode_block(gsm_state* decoder, std::string_view gsm_block, std::string& pcm_out) {
    std::array<gsm_byte, gsm_block_bytes> block{};
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<gsm_byte>(gsm_block[i]);
    }
    std::array<gsm_signal, 2 * frame_samples> samples{};
    if (::gsm_decode(decoder, block.data(), samples.data()) != 0 ||
        ::gsm_decode(decoder, block.data() + 33, samples.data() + frame_samples) != 0) {
        return false;
    }
    for (const gsm_signal sample : samples) {
        append_pcm_sample(pcm_out, sample);
    }
    return true;
}

}  // namespace

bool gsm_codec_open() {
    std::lock_guard lock(codec_mutex);
    if (gsm_codec.open) {
        return true;
    }
    gsm_state* encoder = create_stream();
    gsm_state* decoder = create_stream();
    if (encoder == nullptr || decoder == nullptr) {
        gsm_destroy(encoder);
        gsm_destroy(decoder);
        return false;
    }
    gsm_codec.encoder = encoder;
    gsm_codec.decoder = decoder;
    gsm_codec.open = true;
    return true;
}

void gsm_codec_close() {
    std::lock_guard lock(codec_mutex);
    gsm_destroy(gsm_codec.encoder);
    gsm_destroy(gsm_codec.decoder);
    gsm_codec.encoder = nullptr;
    gsm_codec.decoder = nullptr;
    gsm_codec.open = false;
}

std::string gsm_encode(std::string_view pcm) {
    std::lock_guard lock(codec_mutex);
    std::string out;
    if (gsm_codec.encoder == nullptr || !reset_stream(gsm_codec.encoder)) {
        return out;
    }
    const std::size_t blocks = pcm.size() / pcm_block_bytes;
    out.reserve(blocks * gsm_block_bytes);
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto block = encode_block(gsm_codec.encoder, pcm.substr(b * pcm_block_bytes, pcm_block_bytes));
        out.append(reinterpret_cast<const char*>(block.data()), block.size());
    }
    return out;
}

std::vector<std::string> gsm_decode_chunks(std::string_view gsm) {
    std::lock_guard lock(codec_mutex);
    std::vector<std::string> chunks;
    if (gsm_codec.decoder == nullptr || gsm.size() < gsm_block_bytes || !reset_stream(gsm_codec.decoder)) {
        return chunks;
    }
    // A block libgsm cannot read is tried once more from a fresh state; failing again, it is left out (the output
    // lacks its 40 ms) and the next block starts from a fresh state.
    std::string chunk;
    chunk.reserve(pcm_bytes_per_second);
    const std::size_t blocks = gsm.size() / gsm_block_bytes;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::string_view block = gsm.substr(b * gsm_block_bytes, gsm_block_bytes);
        const std::size_t before = chunk.size();
        bool good = decode_block(gsm_codec.decoder, block, chunk);
        if (!good) {
            chunk.resize(before);
            good = reset_stream(gsm_codec.decoder) && decode_block(gsm_codec.decoder, block, chunk);
        }
        if (!good) {
            chunk.resize(before);
            reset_stream(gsm_codec.decoder);
            continue;
        }
        if (chunk.size() >= pcm_bytes_per_second) {
            chunks.push_back(std::move(chunk));
            chunk.clear();
            chunk.reserve(pcm_bytes_per_second);
        }
    }
    if (!chunk.empty()) {
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

}  // namespace phone::audio
