#include "phone/voice_sender.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "phone/app_state.hpp"
#include "phone/audio/capture_analysis.hpp"
#include "phone/audio/capture_buffer.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_messages_in.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/greetings.hpp"
#include "phone/services.hpp"
#include "phone/stage_log.hpp"
#include "phone/window_events.hpp"

namespace phone {

std::vector<std::unique_ptr<audio_send_status>> audio_senders;
std::uint64_t next_send_at = 0;
std::string sender_call_id;
std::int32_t audio_seq = 0;
std::uint64_t tape_retry_at = 0;

namespace {

wake_signal sender_wake;
// Set while the sender sleeps until a send ends: a full window of sends in a call, or the sends of a call that is
// over. A send that ends then wakes it; otherwise the next captured chunk does, and reaps the send on its way.
std::atomic<bool> sender_waits_for_a_send{false};

using nlohmann::json;

std::int32_t read_state() {
  std::lock_guard lock(state_mutex);
  return call_state;
}

void start_chunk_send(std::string chunk) {
  auto job = std::make_unique<audio_send_job>();
  {
    std::lock_guard lock(state_mutex);
    job->pay_address = peer_pay_address;
    job->peer_key = peer_pubkey;
    job->call_id = call_id;
    job->n = ++audio_seq;
  }
  auto status = std::make_unique<audio_send_status>();
  status->call_id = job->call_id;
  job->status = status.get();
  job->chunk = std::move(chunk);
  try {
    status->thread = std::thread(send_audio_chunk, std::move(job));
  } catch (const std::system_error&) {
    std::abort();  // without a thread for the send the call cannot go on
  }
  audio_senders.push_back(std::move(status));
}

// A call can end and the next connect between two passes of the sender, which would then carry the last call's
// kept chunk, pause and first-chunk state into the new one.
void start_serving_call(std::string& held_back) {
  std::string id;
  {
    std::lock_guard lock(state_mutex);
    id = call_id;
  }
  if (id == sender_call_id) return;
  sender_call_id = std::move(id);
  held_back.clear();
  next_send_at = 0;
  audio::call_speech_heard = false;
}

void connected_tick(std::string& held_back) {
  if (tick_ms() < next_send_at || audio_senders.size() >= most_sends_in_flight) return;
  std::string chunk;
  if (!held_back.empty()) {
    chunk.swap(held_back);
  } else {
    chunk = audio::take_call_chunk();
  }
  if (chunk.empty()) return;
  start_chunk_send(std::move(chunk));
}

// How long the sender may sleep in a connected call before it looks again. It looks only when there is something
// to do: the capture buffer filling a chunk wakes it, and so does a send that ends while the window is full, so it
// takes each chunk the moment it can go. A chunk that is ready now but was not taken (one per pass) goes at the old
// pace; a pause after a failed send ends on its own time.
std::uint64_t connected_wait_ms(const std::string& held_back) {
  const std::uint64_t now = tick_ms();
  if (now < next_send_at) return std::min(next_send_at - now, connected_sender_wait_ms);
  if (audio_senders.size() < most_sends_in_flight && (!held_back.empty() || audio::call_chunk_ready())) {
    return sender_tick_ms;
  }
  return connected_sender_wait_ms;
}

void leaving_message_tick() {
  audio::collect_recording(false);
  bool full = false;
  std::uint64_t retry_at = 0;
  {
    std::lock_guard lock(state_mutex);
    full = recorded_secs >= audio::message_limit_secs;
    retry_at = tape_retry_at;
    // After a failed try the failure stays on the status line until the next try says "Sending the message.".
    if (full && retry_at == 0) status_text = status_sixty_seconds_sending;
  }
  if (full && tick_ms() >= retry_at) send_message_tape(false);
}

void greeting_tick() {
  std::int64_t started_at = 0;
  bool stopping = false;
  {
    std::lock_guard lock(state_mutex);
    started_at = call_started_at;
    stopping = stop_recording.load();
  }
  if (started_at <= 0) {
    if (stopping) send_greeting();
    return;
  }
  audio::collect_recording(false);
  std::int32_t secs = 0;
  {
    std::lock_guard lock(state_mutex);
    secs = recorded_secs;
    stopping = stop_recording.load();
  }
  if (stopping || secs >= audio::greeting_limit_secs || unix_time() - started_at >= audio::greeting_limit_secs) {
    send_greeting();
  }
}

}  // namespace

void reap_audio_senders(std::string& held_back) {
  for (auto it = audio_senders.begin(); it != audio_senders.end();) {
    audio_send_status& status = **it;
    if (!status.done.load()) {
      ++it;
      continue;
    }
    if (status.thread.joinable()) status.thread.join();
    const std::int32_t sample = std::clamp<std::int32_t>(status.latency, 1, highest_latency_sample_ms);
    audio::latency_avg_ms = std::max(lowest_latency_avg_ms, (sample + audio::latency_avg_ms.load()) / 2);
    // A send of a call that is no longer the one being served keeps nothing back and sets no pause.
    if (!status.ok && status.call_id == sender_call_id) {
      if (held_back.empty()) held_back = std::move(status.returned_chunk);
      next_send_at = tick_ms() + (status.held ? resend_pause_held_ms : resend_pause_ms);
    }
    it = audio_senders.erase(it);
  }
}

void send_audio_chunk(std::unique_ptr<audio_send_job> job) {
  json record = {{"kind", "audio"},
                 {"id", job->call_id},
                 {"n", job->n},
                 {"codec", "gsm"},
                 {"audio", base64_encode(job->chunk)}};
  note_stage("encoded", "-", job->n);
  const std::uint64_t t0 = tick_ms();
  const bool ok = send_call_message(job->pay_address, job->peer_key, std::move(record), false);
  note_stage(ok ? "sent" : "unsent", "-", job->n);
  const std::uint64_t took = tick_ms() - t0;
  audio_send_status& status = *job->status;
  status.latency = static_cast<std::int32_t>(std::min<std::uint64_t>(took, 0x7fffffff));
  status.ok = ok;
  status.held = send_held;
  if (ok) {
    bool shown = false;
    {
      std::lock_guard lock(state_mutex);
      // A chunk that lands after its call ended leaves the status line to what ended the call ("Their fee did not
      // send.", "Hung up.").
      if (call_id == job->call_id && call_state == call_connected) {
        status_text = "Connected.  " + std::to_string(fee_total) + " sats broadcast.";
        shown = true;
      }
    }
    if (shown) post_to_main(msg_status_changed);
  } else {
    status.returned_chunk = job->chunk;
  }
  status.done.store(true);
  // A full window has room again, so the chunk waiting for it goes now. A failure wakes it too: the pause before the
  // chunk goes again counts from when the sender learns of it.
  if (sender_waits_for_a_send.exchange(false) || !ok) wake_audio_sender();
}

void send_message_tape(bool hang_up) {
  if (hang_up) stop_recording = true;
  {
    std::unique_lock lock(state_mutex);
    if (message_sending) {
      // Another sender is at work and owns message_in_flight; a hang-up only ends the call around it.
      if (!hang_up) return;
      call_state = call_idle;
      ring_stop = true;
      status_text = status_hung_up;
      lock.unlock();
      post_to_main(msg_status_changed);
      return;
    }
    message_sending = true;
    message_in_flight = true;
  }
  audio::collect_recording(true);
  std::string tape, handle, pay_address, key, id;
  std::int32_t secs = 0;
  bool ending = false;
  {
    std::lock_guard lock(state_mutex);
    tape = message_tape;
    handle = peer_handle;
    pay_address = peer_pay_address;
    key = peer_pubkey;
    id = call_id;
    secs = recorded_secs;
    ending = hang_up || stop_recording.load();
  }
  if (!tape.empty() && !handle.empty() && !pay_address.empty()) {
    if (secs < 1) secs = std::max<std::int32_t>(1, static_cast<std::int32_t>(tape.size() / gsm_bytes_per_second));
    set_status_text(status_sending_message);
    json record = {{"kind", "tape"}, {"id", id},         {"mark", "start-end"},
                   {"codec", "gsm"}, {"audio", base64_encode(tape)}, {"secs", secs}};
    const bool ok = send_call_message(pay_address, key, std::move(record), false);
    {
      std::lock_guard lock(state_mutex);
      if (ok) {
        if (call_id == id) {
          log_call(secs);
          call_state = call_idle;
          call_caption.clear();
          message_tape.clear();
          recorded_secs = 0;
          status_text = message_left_prefix + handle + ".";
        }
        stop_recording = false;
      } else if (call_id == id) {
        message_sending = false;
        if (ending) {
          call_state = call_idle;
          call_caption.clear();
          ring_stop = true;
          message_tape.clear();
          recorded_secs = 0;
          stop_recording = false;
        } else {
          tape_retry_at = tick_ms() + tape_retry_pause_ms;
        }
        if (!send_held) status_text = status_message_not_sent;
      }
      message_in_flight = false;
    }
    post_to_main(msg_status_changed);
    return;
  }
  {
    std::lock_guard lock(state_mutex);
    message_sending = false;
    stop_recording = false;
    if (ending) {
      call_state = call_idle;
      call_caption.clear();
      ring_stop = true;
      message_tape.clear();
      recorded_secs = 0;
    }
    status_text = status_no_message;
    message_in_flight = false;
  }
  post_to_main(msg_status_changed);
}

void audio_sender_tick(std::string& held_back) {
  reap_audio_senders(held_back);
  const std::int32_t state = read_state();
  audio::capture_cap_secs = state == call_connected ? connected_capture_cap_secs : audio::default_capture_cap_secs;
  if (state == call_connected) {
    start_serving_call(held_back);
    connected_tick(held_back);
    return;
  }
  audio::call_speech_heard = false;
  held_back.clear();
  if (audio_senders.empty()) {
    audio::latency_avg_ms = start_latency_ms;
    // The identity key held for the call's signatures goes once no chunk of it is in flight.
    services().forget_identity_key();
  }
  if (state == call_leaving_message) {
    leaving_message_tick();
  } else if (state == call_recording_greeting) {
    greeting_tick();
  }
}

void wake_audio_sender() { raise_signal(sender_wake); }

void audio_sender_worker() {
  std::string held_back;
  audio::latency_avg_ms = start_latency_ms;
  while (true) {
    if (!app_running.load()) {
      reap_audio_senders(held_back);
      while (!audio_senders.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reap_audio_senders(held_back);
      }
      services().forget_identity_key();
      return;
    }
    const std::int32_t state = read_state();
    const bool recording = state == call_leaving_message || state == call_recording_greeting;
    // In a call only a full window waits on its sends; once the call is over the identity key waits on all of them.
    const bool waits_for_a_send =
        !recording && audio_senders.size() >= (state == call_connected ? most_sends_in_flight : std::size_t{1});
    sender_waits_for_a_send = waits_for_a_send;
    // A send that ended before the flag was up did not wake us: look at once.
    const bool a_send_ended = waits_for_a_send && std::any_of(audio_senders.begin(), audio_senders.end(),
                                                              [](const auto& status) { return status->done.load(); });
    if (recording) {
      sleep_ms(sender_tick_ms);
    } else if (!a_send_ended) {
      sleep_ms_or_signal(state == call_connected ? connected_wait_ms(held_back) : idle_sender_wait_ms, sender_wake);
    }
    audio_sender_tick(held_back);
  }
}

}  // namespace phone
