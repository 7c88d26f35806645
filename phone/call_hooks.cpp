/*
 * Holds one table of function pointers through which the call code reaches playback, greetings and
 * the voice sender. The table is read and replaced under hooks_mutex, and readers get a copy, so a
 * hook runs without that mutex and a later install does not change a copy already taken.
 */
#include "phone/call_hooks.hpp"

#include <mutex>

#include "phone/audio/playback.hpp"
#include "phone/calling.hpp"
#include "phone/greetings.hpp"
#include "phone/voice_sender.hpp"

namespace phone {

std::atomic<bool> ring_started{false};

namespace {

void play_pcm(const std::string& pcm) { audio::queue_playback_pcm(pcm); }
void play_gsm(const std::string& gsm) { audio::decode_gsm_to_playback(gsm); }
std::string find_greeting(const std::string& address, const std::string& key, std::string* codec) {
  return fetch_greeting(address, key, codec);
}
// Caller holds state_mutex, which also guards the voice sender's counters.
void restart_voice_counters(bool new_call) {
  // Chunk numbering restarts only for a new call; within the same call audio_seq runs on, while
  // the retry time is cleared either way.
  if (new_call) audio_seq = 0;
  tape_retry_at = 0;
}

// The phone's own parts; tests put recording ones in their place.
constexpr call_hooks default_hooks{&ring_in_worker, &play_pcm,      &play_gsm,
                                   &send_message_tape, &find_greeting, &restart_voice_counters};

std::mutex hooks_mutex;
call_hooks hooks_in_force = default_hooks;

}  // namespace

call_hooks current_call_hooks() {
  std::lock_guard lock(hooks_mutex);
  return hooks_in_force;
}

void install_call_hooks(const call_hooks* hooks) {
  std::lock_guard lock(hooks_mutex);
  // Starting from the defaults keeps an earlier install from lingering: a table that sets only
  // ring_in_worker, followed by one that sets only fetch_greeting, leaves ring_in_worker at its
  // default.
  hooks_in_force = default_hooks;
  if (hooks == nullptr) return;
  if (hooks->ring_in_worker != nullptr) hooks_in_force.ring_in_worker = hooks->ring_in_worker;
  if (hooks->queue_playback_pcm != nullptr) hooks_in_force.queue_playback_pcm = hooks->queue_playback_pcm;
  if (hooks->decode_gsm_to_playback != nullptr) hooks_in_force.decode_gsm_to_playback = hooks->decode_gsm_to_playback;
  if (hooks->send_message_tape != nullptr) hooks_in_force.send_message_tape = hooks->send_message_tape;
  if (hooks->fetch_greeting != nullptr) hooks_in_force.fetch_greeting = hooks->fetch_greeting;
  if (hooks->reset_voice_counters != nullptr) hooks_in_force.reset_voice_counters = hooks->reset_voice_counters;
}

}  // namespace phone
