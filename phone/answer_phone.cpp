/*
 * Flips one on/off setting: a single state_mutex section inverts it, requests a save and sets the
 * matching status text, and the windows are told only after the lock is released.
 */
#include "phone/answer_phone.hpp"

#include <atomic>
#include <mutex>

#include "phone/call_state.hpp"
#include "phone/store.hpp"
#include "phone/window_events.hpp"

namespace phone {

namespace {

std::atomic<answer_phone_painter> installed_painter{nullptr};

}  // namespace

const char* answer_phone_caption(bool on) { return on ? caption_answer_phone_on : caption_answer_phone_off; }

void set_answer_phone_painter(answer_phone_painter painter) { installed_painter = painter; }

void toggle_answer_phone() {
  bool on = false;
  {
    std::lock_guard state(state_mutex);
    answer_phone_on = !answer_phone_on;
    on = answer_phone_on;
    save_all_soon();
    status_text = on ? status_answer_phone_on : status_answer_phone_off;
  }
  post_to_main(msg_status_changed);
  // One load into a local means the pointer tested is also the pointer called, even if another is
  // installed meanwhile.
  if (answer_phone_painter painter = installed_painter.load(); painter != nullptr) painter(on);
}

}  // namespace phone
