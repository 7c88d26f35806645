// The one process-wide GSM 6.10 codec. Voice is 8 kHz 16-bit mono PCM inside the phone and GSM 6.10 on the wire
// and on disk, as a plain run of 65-byte blocks of 320 samples (two frames of 32 and 33 bytes, the framing known
// as WAV49), 1625 bytes a second, with no header.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct gsm_state;

namespace phone::audio {

struct gsm_codec_streams {
    gsm_state* encoder = nullptr;  // null until opened
    gsm_state* decoder = nullptr;
    bool open = false;             // set once both are open
};

// Guards gsm_codec for the whole of every open, close, encode and decode. mic_mutex, state_mutex and
// recorder_mutex may be held when it is taken; no lock is taken while it is held.
extern std::mutex codec_mutex;
extern gsm_codec_streams gsm_codec;

// Opens both codec streams when they are not open yet; true when the codec is open. A failed open leaves the
// codec closed so that a later caller tries again.
bool gsm_codec_open();
// Closes both streams (at shutdown). Encoding and decoding give empty results afterwards.
void gsm_codec_close();

// Whole 640-byte blocks of PCM become 65-byte GSM 6.10 blocks; a trailing part under 640 bytes is dropped. Every
// call starts from a fresh encoder state. Empty when the codec is not open.
std::string gsm_encode(std::string_view pcm);

// Whole 65-byte blocks become PCM, gathered in one-second chunks of 16000 bytes (the last may be shorter); a
// trailing part under 65 bytes is ignored. Every call starts from a fresh decoder state. Empty when the codec is
// not open or the input holds no whole block.
std::vector<std::string> gsm_decode_chunks(std::string_view gsm);

}  // namespace phone::audio
