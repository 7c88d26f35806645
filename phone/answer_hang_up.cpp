// Answering a ringing call and ending any call.
#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/microphone.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/call_hooks.hpp"
#include "phone/call_memory.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_messages_in.hpp"
#include "phone/call_state.hpp"
#include "phone/calling.hpp"
#include "phone/clock.hpp"
#include "phone/window_events.hpp"

namespace phone {

// Copies the peer's details under state_mutex, sends the accept with the mutex released, then
// locks again to connect. A call that is not ringing is left untouched.
void answer_worker() {
  std::string address, key, handle, id;
  {
    std::lock_guard lock(state_mutex);
    if (call_state != call_ringing) return;
    address = peer_pay_address;
    key = peer_pubkey;
    handle = peer_handle;
    id = call_id;
  }
  // Checked before the accept goes out: without a microphone or an output device the peer hears
  // nothing of the attempt and the call keeps ringing.
  if (!audio::open_microphone() || !audio::output_device_available()) return set_status_text(status_needs_microphone);
  if (!send_call_message(address, key, {{"kind", "accept"}, {"id", id}}, true)) return;
  audio::clear_capture();
  std::lock_guard lock(state_mutex);
  // The call may have ended or been replaced while the accept was being sent; only the same call,
  // still ringing, becomes connected.
  if (call_state != call_ringing || call_id != id) return;
  ring_stop = true;
  call_state = call_connected;
  wake_call_workers();
  note_own_call(id, handle);
  call_started_at = unix_time();
  set_status_text_locked(status_connected);
}

// An empty only_call_id ends whatever call is current; otherwise a call with another id is left
// alone.
void hang_up(const std::string& only_call_id) {
  std::int32_t state = call_idle;
  std::string address, key, handle, id;
  {
    std::lock_guard lock(state_mutex);
    if (!only_call_id.empty() && call_id != only_call_id) return;
    state = call_state;
    address = peer_pay_address;
    key = peer_pubkey;
    handle = peer_handle;
    id = call_id;
    // Set before the send, so the ringing need not wait for the network.
    ring_stop = true;
  }
  // A message tape or a greeting recording is finished by its own code, so call_state is not
  // changed here.
  if (state == call_leaving_message) return current_call_hooks().send_message_tape(true);
  if (state == call_recording_greeting) {
    stop_recording = true;
    return;
  }
  if (state != call_calling && state != call_ringing && state != call_connected) return;
  // A failed or impossible send does not keep the call open: told only decides whether the hang-up
  // is noted, and the local side ends either way.
  const bool told =
      !address.empty() && !handle.empty() && send_call_message(address, key, {{"kind", "hangup"}, {"id", id}}, true);

  std::lock_guard lock(state_mutex);
  if (told) note_call_hung_up(id);
  // A call that took the phone while the hang-up was being sent is not this one: it stays.
  if (call_id != id) return;
  if (state == call_connected) log_call(-1);
  if (state == call_ringing) log_missed_call(handle, id);
  call_state = call_idle;
  wake_call_workers();
  call_caption.clear();
  set_status_text_locked(status_hung_up);
}

}  // namespace phone
