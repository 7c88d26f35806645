/*
 * Hands https addresses to the desktop's opener program and manages the desktop entry that starts
 * the phone with the session. The autostart functions keep no state of their own: the entry file
 * under the user's configuration folder is read or replaced on each call. Migration goes through
 * the same writer as a fresh entry, then drops the file with the older name. Failures come back as
 * false with an error text.
 */
#include "platform/gui/shell.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/files.hpp"
#include "platform/gui/desktop_entry.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

extern char** environ;

namespace platform::gui {
namespace {

constexpr const char* entry_name = "Quorvane.desktop";
constexpr const char* older_entry_name = "V-Phone.desktop";

}  // namespace

bool open_web_page(const std::string& address, std::string& error) {
  if (address.rfind("https://", 0) != 0) {
    error = shell_error_not_https;
    return false;
  }
  if (address.size() <= 8 || address.size() > 2048 || has_control_characters(address) ||
      address.find(' ') != std::string::npos || address[8] == '/') {
    error = shell_error_bad_address;
    return false;
  }
  std::string program = "xdg-open";
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    error = shell_error_no_opener;
    return false;
  }
  // The child must be waited for or it stays a zombie; a detached thread does it so the caller
  // never blocks. The exit status is dropped, so true means only that the opener was started.
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::string autostart_entry_path() {
  return join_path(join_path(user_config_folder(), "autostart"), entry_name);
}

std::string older_autostart_entry_path() {
  return join_path(join_path(user_config_folder(), "autostart"), older_entry_name);
}

bool autostart_entry_exists() {
  const auto entry = read_desktop_entry(autostart_entry_path());
  if (!entry) return false;
  const auto value = [&](const char* key) {
    const auto found = entry->find(key);
    return found == entry->end() ? std::string() : found->second;
  };
  // A missing key reads as empty: without Exec the entry counts as absent, while without Hidden or
  // the GNOME key it still counts as enabled.
  return !value("Exec").empty() && value("Hidden") != "true" && value("X-GNOME-Autostart-enabled") != "false";
}

bool write_autostart_entry(const std::string& program, std::string& error) {
  if (program.empty() || program[0] != '/' || has_control_characters(program)) {
    error = "error: not a usable program path";
    return false;
  }
  const std::string path = autostart_entry_path();
  if (!make_folders(parent_folder(path), 0700)) {
    error = "error: cannot create " + parent_folder(path);
    return false;
  }
  const std::string entry = desktop_entry_text({{"Type", "Application"},
                                                 {"Name", "Quorvane"},
                                                 {"Comment", "Start the Quorvane phone with the session"},
                                                 {"Exec", desktop_exec_value(program)},
                                                 {"Terminal", "false"},
                                                 {"X-GNOME-Autostart-enabled", "true"}});
  if (entry.empty()) {
    error = "error: not a usable program path";
    return false;
  }
  return replace_file(path, entry, 0644, error);
}

bool remove_autostart_entry(std::string& error) {
  if (remove_file(autostart_entry_path())) return true;
  error = "error: cannot remove " + autostart_entry_path();
  return false;
}

bool migrate_autostart_entry(const std::string& program, std::string& error) {
  const std::string older = older_autostart_entry_path();
  if (!file_exists(older)) return true;
  // The new entry is written before the older one goes, so a failed write leaves the older one in
  // place. If the removal fails, both remain and the next call tries again.
  if (!write_autostart_entry(program, error)) return false;
  if (!remove_file(older)) {
    error = "error: cannot remove " + older;
    return false;
  }
  return true;
}

}  // namespace platform::gui
