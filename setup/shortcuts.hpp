#pragma once
// The setup's shortcuts: desktop entries on the desktop and in the applications menu.
#include <string>

namespace setup {

// The entries' paths (empty when their folder is unknown or, for the desktop, missing).
std::string desktop_shortcut_path();
std::string menu_shortcut_path();
std::string menu_uninstall_shortcut_path();

// The text of the desktop entry create_shortcut writes; a removal deletes only an entry that still reads so. Empty
// when a value holds a control character.
std::string shortcut_text(const std::string& name, const std::string& target, const std::string& working_folder,
                          const std::string& arguments);

// Writes one desktop entry named `name` that starts `target` (quoted) with `arguments` (one plain word, or
// nothing) in `working_folder`, with TryExec, Path and the icon written beside the phone. True when it was saved.
bool create_shortcut(const std::string& shortcut_path, const std::string& name, const std::string& target,
                     const std::string& working_folder, const std::string& arguments);

}  // namespace setup
