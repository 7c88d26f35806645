#include <unistd.h>

#include <span>
#include <string_view>

#include "platform/files.hpp"
#include "platform/gui/desktop_entry.hpp"
#include "platform/gui/shell.hpp"
#include "setup/file_write.hpp"
#include "setup/folders.hpp"
#include "setup/install.hpp"
#include "setup/names.hpp"
#include "setup/owned_files.hpp"
#include "setup/payload.hpp"
#include "setup/setup_lock.hpp"
#include "setup/shortcuts.hpp"
#include "setup/uninstall_record.hpp"

namespace setup {
namespace {

// The session's autostart entry starts the phone in this folder.
bool autostart_names_phone(const std::string& phone) {
  const auto entry = platform::gui::read_desktop_entry(platform::gui::autostart_entry_path());
  if (!entry) return false;
  const auto exec = entry->find("Exec");
  if (exec == entry->end()) return false;
  const std::string program = platform::gui::desktop_exec_program(exec->second);
  return !program.empty() && same_file(program, phone);
}

std::string_view as_text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A folder a removal must never delete from, whatever a record says: the root, the home folder, and any folder
// holding none of the files only this setup writes (the phone, the setup copy, the icon). The libraries alone do
// not count: they are byte for byte the system's own.
bool refused_folder(const std::string& folder, const std::string& own_setup) {
  if (same_file(folder, "/")) return true;
  if (const std::string home = home_folder(); !home.empty() && same_file(folder, home)) return true;
  if (!platform::folder_exists(folder)) return false;  // nothing left in it to delete
  const bool ours = holds_bytes(folder + "/" + phone_file_name, as_text(find_payload_blob(phone_resource_id))) ||
                    holds_bytes(folder + "/" + icon_file_name, as_text(icon_png())) ||
                    (!own_setup.empty() && holds_bytes(folder + "/" + setup_file_name, own_setup));
  return !ours;
}

// Collects what a removal could not delete: the first such file is named in the status.
struct removal_report {
  std::string first_failed;
  void note(removal result, const std::string& path) {
    if (result == removal::failed && first_failed.empty()) first_failed = path;
  }
};

void remove_entry(removal_report& report, const std::string& path, const std::string& expected_text) {
  if (path.empty()) return;
  int error_number = 0;
  report.note(remove_if_holds(path, expected_text, error_number), path);
}

}  // namespace

void uninstall_from_folder(const setup_owner* owner) {
  try {
    setup_lock lock;
    if (take_setup_lock(lock) == lock_result::busy) {
      set_setup_status(owner, status_setup_running);
      return;
    }
    std::string text;
    if (owner != nullptr && owner->folder_field_text != nullptr) {
      text = folder_from_edit(owner->folder_field_text(owner->context));
    }
    if (text.empty()) text = read_install_location();
    const auto resolved = text.empty() ? std::nullopt : resolve_folder(text);
    std::string own_bytes;
    const std::string own = own_setup_path();
    if (!own.empty() && !platform::read_file(own, own_bytes, setup_copy_max_bytes)) own_bytes.clear();
    if (!resolved || refused_folder(*resolved, own_bytes)) {
      set_setup_status(owner, status_no_install_folder);
      return;
    }
    const std::string folder = *resolved;
    const std::string phone = folder + "/" + phone_file_name;
    const std::string setup_copy = folder + "/" + setup_file_name;
    // Its files cannot go while it runs; the install refuses in the same case.
    if (holds_bytes(phone, as_text(find_payload_blob(phone_resource_id))) && file_in_use(phone)) {
      set_setup_status(owner, error_in_use);
      return;
    }

    // Told by the phone's file, so asked before that goes.
    const bool autostart_starts_phone = autostart_names_phone(phone);
    // The folder first: while a file of it stays, so do the entries and the record that lead to it.
    removal_report report;
    int error_number = 0;
    for (const payload_file& row : payload_files) {
      const std::string path = folder + "/" + row.file_name;
      report.note(remove_if_holds(path, as_text(find_payload_blob(row.resource_id)), error_number), path);
    }
    report.note(remove_if_holds(folder + "/" + icon_file_name, as_text(icon_png()), error_number),
                folder + "/" + icon_file_name);
    const bool running_from_folder = !own.empty() && same_file(own, setup_copy);
    if (!running_from_folder && !own_bytes.empty()) {
      report.note(remove_if_holds(setup_copy, own_bytes, error_number), setup_copy);
    }
    if (report.first_failed.empty()) {
      if (autostart_starts_phone) {
        report.note(platform::remove_file(platform::gui::autostart_entry_path()) ? removal::removed : removal::failed,
                    platform::gui::autostart_entry_path());
      }
      const std::string phone_entry = shortcut_text(product_name, phone, folder, "");
      remove_entry(report, desktop_shortcut_path(), phone_entry);
      remove_entry(report, menu_shortcut_path(), phone_entry);
      remove_entry(report, menu_uninstall_shortcut_path(),
                   shortcut_text(std::string("Uninstall ") + product_name, setup_copy, folder, "/uninstall"));
    }
    // What a killed setup left half written goes with the rest, once nobody has written it for a long while.
    for (const std::string& place : {folder, start_menu_folder(), desktop_folder()}) {
      if (!place.empty()) platform::remove_stale_temp_files(place);
    }
    if (!report.first_failed.empty()) {
      set_setup_status(owner, std::string(status_not_removed_prefix) + report.first_failed + ".");
      return;
    }
    if (const std::string menu = start_menu_folder(); !menu.empty()) ::rmdir(menu.c_str());
    ::rmdir(folder.c_str());
    if (const std::string record = uninstall_record_path(); !record.empty()) {
      platform::remove_stale_temp_files(platform::parent_folder(record));
    }
    delete_uninstall_entry();
    lock.remove_folder = true;

    install_done = true;
    progress_percent = 100;
    set_setup_status(owner, status_removed);
    if (owner != nullptr && owner->show_removed_message != nullptr) owner->show_removed_message(owner->context);

    // A running program's file can go at once here: the process keeps what it has mapped.
    if (running_from_folder) {
      platform::remove_file(setup_copy);
      ::rmdir(folder.c_str());
    }
  } catch (const std::exception&) {
    set_setup_status(owner, status_no_install_folder);
  }
}

}  // namespace setup
