#pragma once
// The folders the setup works in, and how a folder text becomes one.
#include <optional>
#include <string>

namespace setup {

// Every trailing slash and backslash removed, one after another. Folders are stored and compared in this form.
std::string trim_folder(const std::string& text);
// The folder field's text, trimmed.
std::string folder_from_edit(const std::string& field_text);

// $HOME, trimmed, when it is an absolute path; else empty.
std::string home_folder();
// $XDG_DATA_HOME/Quorvane, else $HOME/.local/share/Quorvane; empty when no home is known.
std::string default_install_folder();
// Where the menu entries go: $XDG_DATA_HOME/applications/Quorvane (the same fallbacks); empty without a home.
std::string start_menu_folder();
// The desktop: $XDG_DESKTOP_DIR, else the one the user's desktop settings name ($HOME/Desktop when they name none).
// Empty without a home, and when that folder does not exist (or is the home folder itself, which means the desktop
// is switched off): the entry there is skipped rather than written somewhere else.
std::string desktop_folder();

// A trimmed folder text made into the absolute folder to work in: "~" and "~/…" start at the home folder. Nullopt
// for a relative folder, a folder holding control characters or text that is not UTF-8, or "~" without a home.
std::optional<std::string> resolve_folder(const std::string& trimmed);

// Both paths name the same existing file or folder (device and inode, so case and links do not matter).
bool same_file(const std::string& a, const std::string& b);

}  // namespace setup
