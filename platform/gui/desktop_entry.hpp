#pragma once
// Desktop entries (.desktop files), read and written with the desktop's own key-file rules, so that escapes,
// groups and comments mean here what they mean to the desktop that starts the entry.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::gui {

// One key of the [Desktop Entry] group and its value as the desktop should read it (not yet escaped).
struct desktop_entry_key {
  std::string key;
  std::string value;
};

// The text of an entry whose one group, [Desktop Entry], holds `keys` in this order, each value escaped as a
// string. Empty when a value holds a control character (no entry line carries one as the desktop would show it).
std::string desktop_entry_text(const std::vector<desktop_entry_key>& keys);

// The [Desktop Entry] group of the entry at path: each key with its value unescaped and trimmed of surrounding
// blanks. Nullopt when the file is missing, larger than 64 KiB, or not a key file the desktop would load.
std::optional<std::map<std::string, std::string>> read_desktop_entry(const std::string& path);

// The Exec value for a program path, before the string escapes desktop_entry_text adds: quoted, with the double
// quote, backtick, dollar sign and backslash escaped inside the quotes, and "%" doubled (a lone one would start a
// field code).
std::string desktop_exec_value(const std::string& program);

// The program an Exec value (as read_desktop_entry returns it) starts: the quoted first word unescaped, else the
// first word. Empty for an unclosed quote.
std::string desktop_exec_program(const std::string& exec);

// The user's desktop folder as the desktop's user-dirs settings name it (the home's "Desktop" when they name
// none); the settings are read again on every call. In a process that changed HOME, the home's "Desktop". Empty
// when HOME is not an absolute path.
std::string user_desktop_folder();

}  // namespace platform::gui
