#pragma once
// The setup program's process-wide state. One thread touches it: the setup's own (the window's handlers run
// inside an install through its status callback).
#include <string>

namespace setup {

// The status line's text and the progress bar's value (0 to 100).
extern std::string setup_status_text;
extern int progress_percent;
// Set once an install or a removal has run to its end.
extern bool install_done;
// The window's three check rows; read when the install reaches the step that uses each.
extern bool want_desktop_shortcut;
extern bool want_start_menu;
extern bool launch_when_done;
// Removal instead of install, fixed by the command line before anything reads it.
extern bool uninstall_mode;

// Who started the task: the setup window, or nobody (silent mode passes no owner). Every callback may be null.
struct setup_owner {
  // After each status or progress change: the window repaints and handles what is waiting (its handlers,
  // including the check rows, run inside the install here).
  void (*status_changed)(void* context) = nullptr;
  // The folder field's current text; a removal with a window takes its folder from here.
  std::string (*folder_field_text)(void* context) = nullptr;
  // After a removal: the "has been uninstalled" message box, owned by the window.
  void (*show_removed_message)(void* context) = nullptr;
  void* context = nullptr;
};

// Stores the status text and tells the owner.
void set_setup_status(const setup_owner* owner, const std::string& text);
// Stores the progress value and tells the owner.
void set_progress(const setup_owner* owner, int percent);

}  // namespace setup
