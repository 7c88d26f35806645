#pragma once
// Starting with the session: the desktop's autostart entry "Quorvane", and the move of the older "V-Phone" entry
// to it when the program starts.
#include <string>

namespace ui {

// The running program's full path; empty when it cannot be told.
std::string exe_path();

// The session starts the phone: the entry is there, names a command and is not switched off.
bool startup_entry_exists();

// When the older entry exists, writes the entry for this program and removes the older one. Without an older
// entry, or when the program's path is unknown, nothing is written.
void migrate_startup_entry();

}  // namespace ui
