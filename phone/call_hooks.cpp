#include "phone/call_hooks.hpp"

#include <mutex>

namespace phone {

std::atomic<bool> ring_started{false};

namespace {

void ring_nothing() { ring_started = false; }
void drop_pcm(const std::string&) {}
void drop_gsm(const std::string&) {}

constexpr call_hooks default_hooks{&ring_nothing, &drop_pcm, &drop_gsm};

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
}

}  // namespace phone
