#pragma once
// The desktop around the phone: web pages opened in the user's browser, and starting with the session.
// (The program's own path is platform::own_executable_path.)
#include <string>

namespace platform::gui {

inline constexpr const char* shell_error_not_https = "error: only https addresses are opened";
inline constexpr const char* shell_error_bad_address = "error: not a usable web address";
inline constexpr const char* shell_error_no_opener = "error: cannot start xdg-open";

// Opens an https address with xdg-open, handed over as its one argument (no shell in between). Addresses that are
// not https, that hold spaces or control characters, or that are longer than 2048 bytes are refused. Does not
// wait for the browser; the opener is reaped in the background.
bool open_web_page(const std::string& address, std::string& error);

// Starting with the session: an XDG autostart entry ${XDG_CONFIG_HOME:-$HOME/.config}/autostart/Quorvane.desktop
// whose Exec is the quoted program path. The entry of the phone's older name, V-Phone.desktop, is moved to it.
std::string autostart_entry_path();
std::string older_autostart_entry_path();
// True when the entry is there with a command, and the desktop has not been told to skip it (Hidden=true or
// X-GNOME-Autostart-enabled=false).
bool autostart_entry_exists();
// Writes (or replaces) the entry for the program at `program`. Refuses a path that is not absolute or holds control
// characters.
bool write_autostart_entry(const std::string& program, std::string& error);
// True when no entry is left.
bool remove_autostart_entry(std::string& error);
// When the older entry exists: writes the entry for `program` and then removes the older one. Without an older
// entry nothing is written. With an unusable program path (empty, say) the older entry is left as it is.
bool migrate_autostart_entry(const std::string& program, std::string& error);

}  // namespace platform::gui
