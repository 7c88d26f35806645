#include "phone/call_hooks.hpp"

#include <mutex>

#include "phone/calling.hpp"

namespace phone {

std::atomic<bool> ring_started{false};

namespace {

void drop_pcm(const std::string&) {}
void drop_gsm(const std::string&) {}
void send_no_tape(bool) {}
std::string no_greeting(const std::string&, const std::string&, std::string*) { return {}; }
void keep_voice_counters(bool) {}

constexpr call_hooks default_hooks{&ring_in_worker, &drop_pcm,    &drop_gsm,
                                   &send_no_tape,   &no_greeting, &keep_voice_counters};

std::mutex hooks_mutex;
call_hooks hooks_in_force = default_hooks;

}  // namespace

call_hooks current_call_hooks() {
  std::lock_guard lock(hooks_mutex);
  return hooks_in_force;
}

void install_call_hooks(const call_hooks* hooks) {
  std::lock_guard lock(hooks_mutex);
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
