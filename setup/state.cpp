/*
 * Holds the state that the window and the tasks share, and reports status and progress changes to
 * the task's owner, if it has one.
 */
#include "setup/state.hpp"

namespace setup {

std::string setup_status_text;
int progress_percent = 0;
bool install_done = false;
bool want_desktop_shortcut = true;
bool want_start_menu = true;
bool launch_when_done = true;
bool uninstall_mode = false;

namespace {

void tell_owner(const setup_owner* owner) {
  if (owner != nullptr && owner->status_changed != nullptr) owner->status_changed(owner->context);
}

}  // namespace

void set_setup_status(const setup_owner* owner, const std::string& text) {
  // Stored before the call, since the callback receives only its context and reads the text from
  // here.
  setup_status_text = text;
  tell_owner(owner);
}

void set_progress(const setup_owner* owner, int percent) {
  progress_percent = percent;
  tell_owner(owner);
}

}  // namespace setup
