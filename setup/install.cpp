/*
 * Installs the phone into a chosen folder as one sequence under the setup lock: resolve the
 * folder, extract the payload rows, copy the setup, write the icon, make the wanted shortcuts,
 * write the record. A folder or payload step that fails ends the run with false and a status text.
 * After the last payload file the phone is in place, so a missing setup copy or record only
 * changes the closing text. Progress, the check choices and install_done are shared state kept
 * outside these functions.
 */
#include "setup/install.hpp"

#include <span>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/programs.hpp"
#include "setup/file_write.hpp"
#include "setup/folders.hpp"
#include "setup/names.hpp"
#include "setup/payload.hpp"
#include "setup/setup_lock.hpp"
#include "setup/shortcuts.hpp"
#include "setup/uninstall_record.hpp"

namespace setup {
namespace {

bool write_icon(const std::string& folder) {
  write_error error = write_error::none;
  return replace_with_bytes(folder + "/" + icon_file_name, icon_png(), 0644, error);
}

}  // namespace

namespace test_hooks {
std::string own_setup_path;
}

std::string own_setup_path() {
  return test_hooks::own_setup_path.empty() ? platform::own_executable_path() : test_hooks::own_setup_path;
}

bool copy_setup_to_folder(const std::string& folder) {
  const std::string own = own_setup_path();
  const std::string target = folder + "/" + setup_file_name;
  if (own.empty()) return false;
  // A setup started from the install folder is already its own copy, so the file is left alone and
  // not rewritten from itself.
  if (same_file(own, target)) return true;
  write_error error = check_before_replacing(target);
  std::string bytes;
  if (error != write_error::none || !platform::read_file(own, bytes, setup_copy_max_bytes)) return false;
  return replace_with_bytes(target, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), 0755,
                            error);
}

bool install_to_folder(const setup_owner* owner, const std::string& folder_text) {
  try {
    const std::string trimmed = trim_folder(folder_text);
    if (trimmed.empty()) {
      set_setup_status(owner, status_choose_folder);
      return false;
    }
    // Declared at function scope so that its destructor gives the lock back on every way out, a
    // throw included.
    setup_lock lock;
    if (take_setup_lock(lock) == lock_result::busy) {
      set_setup_status(owner, status_setup_running);
      return false;
    }
    const auto resolved = resolve_folder(trimmed);
    // A percent sign passes the entries' checks but the desktop's launchers refuse to start such a program.
    if (!resolved || resolved->find('%') != std::string::npos || !platform::make_folders(*resolved, 0755)) {
      set_setup_status(owner, status_cannot_create_folder);
      return false;
    }
    const std::string folder = *resolved;

    int i = 0;
    for (const payload_file& row : payload_files) {
      // The five rows give 0, 20, 40, 60 and 80, which leaves 85 and above for the steps after the
      // payload.
      progress_percent = 20 * i;
      set_setup_status(owner, std::string("Copying ") + row.file_name + "\u2026");
      const std::string path = folder + "/" + row.file_name;
      platform::make_folders(platform::parent_folder(path), 0755);
      std::string error;
      if (!extract_payload_file(row.resource_id, path, row.file_name, error)) {
        set_setup_status(owner, error);
        return false;
      }
      ++i;
    }

    progress_percent = 85;
    set_setup_status(owner, status_writing_setup);
    // The result is only kept for the closing status: a failed copy does not stop the shortcuts or
    // the record.
    const bool copied = copy_setup_to_folder(folder);
    write_icon(folder);

    set_progress(owner, 90);
    const std::string phone = folder + "/" + phone_file_name;
    if (want_desktop_shortcut) {
      set_setup_status(owner, status_desktop_shortcut);
      create_shortcut(desktop_shortcut_path(), product_name, phone, folder, "");
    }
    if (want_start_menu) {
      set_setup_status(owner, status_start_menu);
      platform::make_folders(start_menu_folder(), 0755);
      create_shortcut(menu_shortcut_path(), product_name, phone, folder, "");
      create_shortcut(menu_uninstall_shortcut_path(), std::string("Uninstall ") + product_name,
                      folder + "/" + setup_file_name, folder, "/uninstall");
    }

    set_progress(owner, 96);
    const bool recorded = write_uninstall_entry(folder);

    progress_percent = 100;
    install_done = true;
    // The two results are independent, so there are four closing texts; the last branch is reached
    // only when the copy is there and the record is not.
    set_setup_status(owner, copied && recorded     ? status_ready
                            : !copied && !recorded ? status_ready_without_both
                            : !copied              ? status_ready_without_copy
                                                   : status_ready_without_record);
    // With a null owner the phone is not started, whatever launch_when_done says. A failed start
    // leaves the result true, as the install itself is complete.
    if (launch_when_done && owner != nullptr) {
      std::string ignored;
      platform::start_program(phone, folder, ignored);
    }
    return true;
  } catch (const std::exception&) {
    set_setup_status(owner, "Failed to install.");
    return false;
  }
}

}  // namespace setup
