#include "setup/shortcuts.hpp"

#include <span>

#include "platform/files.hpp"
#include "platform/gui/shell.hpp"
#include "setup/file_write.hpp"
#include "setup/folders.hpp"
#include "setup/names.hpp"

namespace setup {
namespace {

std::string in_folder(const std::string& folder, const std::string& file) {
  return folder.empty() ? std::string() : folder + "/" + file;
}

}  // namespace

std::string desktop_shortcut_path() { return in_folder(desktop_folder(), std::string(product_name) + ".desktop"); }

std::string menu_shortcut_path() { return in_folder(start_menu_folder(), std::string(product_name) + ".desktop"); }

std::string menu_uninstall_shortcut_path() {
  return in_folder(start_menu_folder(), std::string(product_name) + "-uninstall.desktop");
}

std::string desktop_string_value(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::string shortcut_text(const std::string& name, const std::string& target, const std::string& working_folder,
                          const std::string& arguments) {
  const bool is_phone = arguments.empty();
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.4\n"
      "Name=" + desktop_string_value(name) + "\n"
      "Comment=" + std::string(product_name) + "\n"
      "Exec=" + platform::gui::desktop_exec_value(target) + (arguments.empty() ? "" : " " + arguments) + "\n"
      "TryExec=" + desktop_string_value(target) + "\n"
      "Path=" + desktop_string_value(working_folder) + "\n"
      "Icon=" + desktop_string_value(working_folder + "/" + icon_file_name) + "\n"
      "Terminal=false\n";
  if (is_phone) {
    entry += "Categories=Network;Telephony;\n";
    entry += "StartupWMClass=" + std::string(phone_window_class) + "\n";
  }
  return entry;
}

bool create_shortcut(const std::string& shortcut_path, const std::string& name, const std::string& target,
                     const std::string& working_folder, const std::string& arguments) {
  if (shortcut_path.empty()) return false;
  const std::string entry = shortcut_text(name, target, working_folder, arguments);
  write_error error = write_error::none;
  // Executable, so that desktops which only launch trusted entries from the desktop folder offer to start it.
  return replace_with_bytes(shortcut_path,
                            std::span(reinterpret_cast<const unsigned char*>(entry.data()), entry.size()), 0755,
                            error);
}

}  // namespace setup
