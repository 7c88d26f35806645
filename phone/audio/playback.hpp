// Every sound the phone makes goes through one queue of PCM chunks and one pump that the audio thread runs every
// 20 ms while there is anything to play or a call is on (and sleeps until woken otherwise): live call audio (held back until enough has arrived), voice messages, greetings and the local tones. The
// pump applies the volume, converts to the speaker's format, writes as much as the speaker takes, notices a speaker
// that went away and reports when a message has finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "phone/clock.hpp"
#include "phone/settings.hpp"

namespace phone::audio {

// First in, first out; 8 kHz 16-bit mono PCM chunks. Guarded by audio_mutex.
extern std::deque<std::string> play_queue;
// Raised by every stop: a chunk taken under an older generation is thrown away.
extern std::atomic<std::int32_t> playback_generation;
// A message or greeting is playing (live call audio and tones do not count).
extern std::atomic<bool> playback_playing;
extern std::atomic<bool> playback_paused;
// Unix seconds; the elapsed time shown is playback_elapsed_secs.
extern std::atomic<std::int64_t> playback_started_at;
extern std::atomic<std::int64_t> paused_at;
// Since when (tick_ms) the queue has held audio during a connected call; 0 when not waiting. Guarded by
// audio_mutex.
extern std::uint64_t prebuffer_since;
// The hold-back of a connected call comes from the settings' voice_level, the gain from volume_percent.

constexpr std::size_t min_playable_pcm_bytes = 320;  // 20 ms
// The queue holds at most this much PCM: a whole voice message (a minute and a margin) fits, and a call partner
// who sends faster than the speaker plays loses the oldest audio rather than growing the queue without end.
constexpr std::size_t play_queue_limit_bytes = 65 * 16000;
constexpr std::size_t ima_piece_bytes = 16000;       // one second
constexpr std::uint64_t pump_interval_ms = 20;
// How long an idle audio thread sleeps when nothing wakes it: only a bound, as everything that gives it work wakes it.
constexpr std::uint64_t idle_pump_wait_ms = 10000;

// Raised by everything that queues sound, starts or resumes a playback or starts a call.
extern wake_signal audio_wake;
void wake_audio_thread();

// The hold-back of a connected call for a voice level: 40, 200, 450, 750 or 1100 ms (40 for anything else).
std::uint64_t prebuffer_ms_for(std::int32_t voice);

// Queues PCM unchanged; false for fewer than 320 bytes or an odd length.
bool queue_playback_pcm(std::string_view pcm);
// Decodes GSM 6.10 and queues every one-second chunk; false when the codec does not open or nothing decodes.
bool decode_gsm_to_playback(std::string_view gsm);
// Queues a stored message or greeting: "ima" is IMA ADPCM from predictor 0 and step index 0, anything else GSM.
bool play_encoded_audio(std::string_view codec, std::string_view bytes);

// What the message and greeting players do to start: open the speaker afresh, drop whatever was queued, mark the
// playback as running and queue the audio.
enum class playback_start_result { started, no_output, nothing_to_play };
playback_start_result start_message_playback(std::string_view codec, std::string_view bytes);

// One pump step; only the audio thread runs it. True while there is more to do: sound is queued, a speaker has
// not taken all it was given, a message has not reported its end, or outside a call a speaker still has audio to
// play; false when the pump may sleep until sound is queued or the call moves on.
bool audio_pump_tick();
// The audio thread: a pump step every 20 ms while a step says there is more to do, otherwise a sleep until
// audio_wake is raised (at most idle_pump_wait_ms), for as long as the program runs.
void audio_thread();

// The card's Pause/Resume button: nothing when no message plays.
void toggle_playback_pause();
// What that button reads: "Resume" while paused, else "Pause".
const char* playback_pause_button_text();
// Stops any playback and flushes every queue and stream; no end-of-playback message follows.
void stop_playback();
// The same for a worker that stops a message the user is hearing: when one was playing, msg_playback_ended is
// posted to both windows so that their captions follow on the UI thread.
void stop_playback_and_notify();
// Seconds of the current playback, leaving out pauses.
std::int64_t playback_elapsed_secs();

// Under output_mutex: no stream has audio waiting to be written or played.
bool output_streams_idle_locked();

// One sample times volume / 100, rounded toward zero and saturated to 16 bits, for every sample of pcm.
void apply_volume(std::string& pcm, std::int32_t volume);

}  // namespace phone::audio
