/*
 * Builds the paths and texts of the desktop entries for the phone and its removal, and writes them
 * to disk. create_shortcut and the removal both take the text from shortcut_text, so changing a
 * key, a value or their order makes a removal leave entries written with the earlier text in
 * place.
 */
#include "setup/shortcuts.hpp"

#include <span>
#include <vector>

#include "platform/files.hpp"
#include "platform/gui/desktop_entry.hpp"
#include "setup/file_write.hpp"
#include "setup/folders.hpp"
#include "setup/names.hpp"

namespace setup {
namespace {

// An unknown folder gives an empty path. Joining it anyway would give "/" plus the file name, a
// file in the root folder.
std::string in_folder(const std::string& folder, const std::string& file) {
  return folder.empty() ? std::string() : folder + "/" + file;
}

}  // namespace

std::string desktop_shortcut_path() { return in_folder(desktop_folder(), std::string(product_name) + ".desktop"); }

std::string menu_shortcut_path() { return in_folder(start_menu_folder(), std::string(product_name) + ".desktop"); }

std::string menu_uninstall_shortcut_path() {
  return in_folder(start_menu_folder(), std::string(product_name) + "-uninstall.desktop");
}

std::string shortcut_text(const std::string& name, const std::string& target, const std::string& working_folder,
                          const std::string& arguments) {
  std::vector<platform::gui::desktop_entry_key> keys = {
      {"Type", "Application"},
      {"Version", "1.4"},
      {"Name", name},
      {"Comment", product_name},
      {"Exec", platform::gui::desktop_exec_value(target) + (arguments.empty() ? "" : " " + arguments)},
      {"TryExec", target},
      {"Path", working_folder},
      {"Icon", working_folder + "/" + icon_file_name},
      {"Terminal", "false"}};
  // With "/uninstall" as arguments, Exec ends in that word and these two keys are left out.
  if (arguments.empty()) {  // the phone's own entry
    keys.push_back({"Categories", "Network;Telephony;"});
    keys.push_back({"StartupWMClass", phone_window_class});
  }
  return platform::gui::desktop_entry_text(keys);
}

bool create_shortcut(const std::string& shortcut_path, const std::string& name, const std::string& target,
                     const std::string& working_folder, const std::string& arguments) {
  // No path means there is no folder to write to, so this shortcut counts as not saved.
  if (shortcut_path.empty()) return false;
  const std::string entry = shortcut_text(name, target, working_folder, arguments);
  if (entry.empty()) return false;
  // The caller learns only whether the write succeeded; the reason stays here.
  write_error error = write_error::none;
  // Executable, so that desktops which only launch trusted entries from the desktop folder offer to start it.
  return replace_with_bytes(shortcut_path,
                            std::span(reinterpret_cast<const unsigned char*>(entry.data()), entry.size()), 0755, error);
}

}  // namespace setup
