#include <unistd.h>

#include <sstream>

#include "platform/files.hpp"
#include "platform/gui/shell.hpp"
#include "setup/folders.hpp"
#include "setup/install.hpp"
#include "setup/names.hpp"
#include "setup/payload.hpp"
#include "setup/shortcuts.hpp"
#include "setup/uninstall_record.hpp"

namespace setup {
namespace {

// The program an entry's Exec value starts: the first word, unquoted and unescaped.
std::string program_of_exec(const std::string& exec) {
  std::string value;  // the string-level escapes undone first
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size()) {
      const char next = exec[++i];
      value += next == 's' ? ' ' : next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      value += '%';
      ++i;
    } else {
      value += exec[i];
    }
  }
  std::string program;
  if (!value.empty() && value[0] == '"') {
    for (std::size_t i = 1; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) {
        program += value[++i];
      } else if (value[i] == '"') {
        return program;
      } else {
        program += value[i];
      }
    }
    return {};  // no closing quote
  }
  return value.substr(0, value.find(' '));
}

// The session's autostart entry starts the phone in this folder.
bool autostart_names_phone(const std::string& phone) {
  std::string text;
  if (!platform::read_file(platform::gui::autostart_entry_path(), text, 1 << 16)) return false;
  std::istringstream lines(text);
  std::string line;
  bool in_entry = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (!in_entry || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    key.erase(key.find_last_not_of(' ') + 1);
    if (key != "Exec") continue;
    std::string value = line.substr(eq + 1);
    value.erase(0, value.find_first_not_of(' '));
    const std::string program = program_of_exec(value);
    return !program.empty() && same_file(program, phone);
  }
  return false;
}

// The folder is one this setup installed: the recorded one, or one holding the phone or the setup copy.
bool is_installation(const std::string& folder) {
  const std::string recorded = read_install_location();
  if (!recorded.empty()) {
    const auto recorded_folder = resolve_folder(recorded);
    if (recorded_folder && (*recorded_folder == folder || same_file(*recorded_folder, folder))) return true;
  }
  return platform::file_exists(folder + "/" + phone_file_name) || platform::file_exists(folder + "/" + setup_file_name);
}

void delete_file(const std::string& path) {
  if (!path.empty()) platform::remove_file(path);
}

}  // namespace

void uninstall_from_folder(const setup_owner* owner) {
  try {
    std::string text;
    if (owner != nullptr && owner->folder_field_text != nullptr) {
      text = folder_from_edit(owner->folder_field_text(owner->context));
    }
    if (text.empty()) text = read_install_location();
    const auto resolved = text.empty() ? std::nullopt : resolve_folder(text);
    // A folder that is gone has nothing left to delete; one that is there must be an installation, so that a
    // mistyped folder never loses another program's files of the same names.
    if (!resolved || (platform::folder_exists(*resolved) && !is_installation(*resolved))) {
      set_setup_status(owner, status_no_install_folder);
      return;
    }
    const std::string folder = *resolved;
    const std::string phone = folder + "/" + phone_file_name;
    const std::string setup_copy = folder + "/" + setup_file_name;

    if (autostart_names_phone(phone)) delete_file(platform::gui::autostart_entry_path());
    delete_file(desktop_shortcut_path());
    delete_file(menu_shortcut_path());
    delete_file(menu_uninstall_shortcut_path());
    if (const std::string menu = start_menu_folder(); !menu.empty()) ::rmdir(menu.c_str());

    for (const payload_file& row : payload_files) delete_file(folder + "/" + row.file_name);
    delete_file(folder + "/" + icon_file_name);
    const std::string own = own_setup_path();
    const bool running_from_folder = !own.empty() && same_file(own, setup_copy);
    if (!running_from_folder) delete_file(setup_copy);
    ::rmdir(folder.c_str());
    delete_uninstall_entry();

    install_done = true;
    progress_percent = 100;
    set_setup_status(owner, status_removed);
    if (owner != nullptr && owner->show_removed_message != nullptr) owner->show_removed_message(owner->context);

    // A running program's file can go at once here: the process keeps what it has mapped.
    if (running_from_folder) {
      delete_file(setup_copy);
      ::rmdir(folder.c_str());
    }
  } catch (const std::exception&) {
    set_setup_status(owner, status_no_install_folder);
  }
}

}  // namespace setup
