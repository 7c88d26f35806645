// Ringing in both directions, the callee's greeting, and the answer-phone taking a ringing call.
#include <functional>

#include "phone/audio/audio_locks.hpp"
#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/audio/playback.hpp"
#include "phone/audio/tones.hpp"
#include "phone/call_hooks.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_messages_in.hpp"
#include "phone/call_state.hpp"
#include "phone/calling.hpp"
#include "phone/clock.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/window_events.hpp"

namespace phone {

namespace {

// One ring: a second of tone (when sounding) behind whatever plays, then up to 30 waits of 100 ms. True when
// stop() ended the wait early.
bool ring_once(bool sounding, const std::function<bool()>& stop) {
  if (sounding) audio::play_ring_tone();
  for (int step = 0; step < ring_wait_steps; ++step) {
    sleep_ms(ring_step_ms);
    if (stop()) return true;
  }
  return false;
}

// The call is still the one that started ringing out, in state 1.
bool still_calling(const std::string& id) {
  std::lock_guard lock(state_mutex);
  return call_state == call_calling && call_id == id;
}

// The call that rings in now; empty when none does.
std::string ringing_in_call() {
  std::lock_guard lock(state_mutex);
  return call_state == call_ringing ? call_id : std::string();
}

// Milliseconds a greeting plays: GSM by whole seconds of 1625 bytes, IMA ADPCM at 4 bytes a millisecond.
std::uint64_t greeting_length_ms(const std::string& codec, std::size_t bytes) {
  if (codec == "ima") return bytes / ima_bytes_per_ms;
  return (bytes + gsm_bytes_per_second - 1) / gsm_bytes_per_second * 1000;
}

// Plays the callee's greeting, if it has one, while the call rings out; false when the call moved on.
bool play_their_greeting(const std::string& id) {
  std::string greet_address, signer;
  {
    std::lock_guard lock(state_mutex);
    greet_address = peer_greet_address;
    signer = peer_pubkey;
  }
  if (greet_address.empty()) return true;
  set_status_text(status_their_greeting);
  std::string codec = "gsm";
  const std::string greeting = current_call_hooks().fetch_greeting(greet_address, signer, &codec);
  if (codec.empty()) codec = "gsm";
  if (greeting.empty()) {
    set_status_text(status_greeting_did_not_load);
  } else if (audio::output_device_available() && audio::play_encoded_audio(codec, greeting)) {
    const std::uint64_t wait_ms = greeting_length_ms(codec, greeting.size()) + greeting_tail_ms;
    for (std::uint64_t waited = 0; waited < wait_ms && still_calling(id); waited += ring_step_ms) sleep_ms(ring_step_ms);
    std::lock_guard lock(audio::audio_mutex);
    audio::play_queue.clear();
  }
  return still_calling(id);
}

}  // namespace

void ring_out_worker(const std::string& id) {
  for (int ring = 1; ring <= most_rings; ++ring) {
    if (!still_calling(id)) return;
    if (ring_stop.load() && ring > rings_before_box) break;
    set_status_text(ringing_status_prefix + std::to_string(ring));
    const bool may_cut = ring > rings_before_box;
    if (ring_once(true, [&] { return !still_calling(id) || (may_cut && ring_stop.load()); })) {
      if (!still_calling(id)) return;
      break;
    }
  }
  if (!still_calling(id)) return;
  if (!play_their_greeting(id)) return;

  set_status_text(status_leave_a_message);
  audio::play_beep();
  audio::clear_capture();

  std::lock_guard lock(state_mutex);
  if (call_state != call_calling || call_id != id) return;
  call_state = call_leaving_message;
  wake_call_workers();
  message_tape.clear();
  recorded_secs = 0;
  tape_sound_started = false;
  call_started_at = unix_time();
  current_call_hooks().reset_voice_counters(false);
  stop_recording = false;
  ring_stop = true;
  set_status_text_locked(status_leave_a_message);
}

namespace {

// Nobody answered within the ring limit: the call ends as missed, so that the next invite is not held back by a
// call that can only be ended by hand. The caller is told nothing; it hears no answer and goes on to the greeting.
void end_unanswered_call(const std::string& id) {
  std::lock_guard lock(state_mutex);
  if (call_state != call_ringing || call_id != id) return;
  log_missed_call(peer_handle, call_id);
  call_state = call_idle;
  call_caption.clear();
  ring_stop = true;
  set_status_text_locked(answer_phone_hint());
}

}  // namespace

void ring_in_worker() {
  struct clear_on_exit {
    ~clear_on_exit() { ring_started = false; }
  } clear;
  std::string id = ringing_in_call();
  const auto stop = [&id] { return ring_stop.load() || ringing_in_call() != id; };
  for (int rings = 0;;) {
    if (ring_stop.load()) return;
    const std::string now_ringing = ringing_in_call();
    if (now_ringing.empty()) return;
    // A newer call of the same caller took the line over: it gets rings of its own.
    if (now_ringing != id) {
      id = now_ringing;
      rings = 0;
    }
    bool divert = false, sounding = false;
    {
      std::lock_guard lock(state_mutex);
      divert = answer_phone_on && rings >= rings_before_divert;
      sounding = notify_mode == notify_all || notify_mode == notify_sound;
    }
    if (divert && (divert_to_answerphone() || ringing_in_call().empty())) return;
    if (ring_once(sounding, stop)) continue;
    if (++rings >= most_rings) return end_unanswered_call(id);
  }
}

bool divert_to_answerphone() {
  std::string address, key, handle, id;
  {
    std::lock_guard lock(state_mutex);
    if (call_state != call_ringing || !answer_phone_on) return false;
    address = peer_pay_address;
    key = peer_pubkey;
    handle = peer_handle;
    id = call_id;
  }
  if (address.empty() || handle.empty()) return false;
  if (!send_call_message(address, key, {{"kind", "box"}, {"id", id}}, true)) return false;
  std::lock_guard lock(state_mutex);
  if (call_state != call_ringing || call_id != id) return false;
  log_missed_call(handle, id);
  call_state = call_idle;
  call_caption.clear();
  ring_stop = true;
  set_status_text_locked(status_sent_to_answer_phone);
  return true;
}

}  // namespace phone
