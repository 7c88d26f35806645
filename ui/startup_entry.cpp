/*
 * Hands the session-start questions to the platform layer; migration needs the program's own path
 * first, and its error text goes no further.
 */
#include "ui/startup_entry.hpp"

#include "platform/gui/shell.hpp"
#include "platform/paths.hpp"

namespace ui {

std::string exe_path() { return platform::own_executable_path(); }

bool startup_entry_exists() { return platform::gui::autostart_entry_exists(); }

void migrate_startup_entry() {
  const std::string program = exe_path();
  if (program.empty()) return;
  std::string error;
  platform::gui::migrate_autostart_entry(program, error);  // silent, as every failure here is
}

}  // namespace ui
