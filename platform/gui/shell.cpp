#include "platform/gui/shell.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/files.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace platform::gui {
namespace {

constexpr const char* entry_name = "Quorvane.desktop";
constexpr const char* older_entry_name = "V-Phone.desktop";

bool has_control_or_space(const std::string& text, bool allow_space) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
    if (!allow_space && c == ' ') return true;
  }
  return false;
}

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

bool open_web_page(const std::string& address, std::string& error) {
  if (address.rfind("https://", 0) != 0) {
    error = shell_error_not_https;
    return false;
  }
  if (address.size() <= 8 || address.size() > 2048 || has_control_or_space(address, false) || address[8] == '/') {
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

std::string desktop_exec_value(const std::string& program) {
  // Inside double quotes the Exec rules escape " ` $ and \ with a backslash; the entry's string rules then double
  // every backslash; a percent sign would start a field code.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

bool autostart_entry_exists() {
  std::string text;
  if (!read_file(autostart_entry_path(), text)) return false;
  std::istringstream lines(text);
  std::string line;
  bool in_entry = false;
  bool has_exec = false;
  bool skipped = false;
  while (std::getline(lines, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    if (key == "Exec" && !value.empty()) has_exec = true;
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      skipped = true;
    }
  }
  return has_exec && !skipped;
}

bool write_autostart_entry(const std::string& program, std::string& error) {
  if (program.empty() || program[0] != '/' || has_control_or_space(program, true)) {
    error = "error: not a usable program path";
    return false;
  }
  const std::string path = autostart_entry_path();
  if (!make_folders(parent_folder(path), 0700)) {
    error = "error: cannot create " + parent_folder(path);
    return false;
  }
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quorvane\n"
      "Comment=Start the Quorvane phone with the session\n"
      "Exec=" + desktop_exec_value(program) + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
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
  if (!write_autostart_entry(program, error)) return false;
  if (!remove_file(older)) {
    error = "error: cannot remove " + older;
    return false;
  }
  return true;
}

}  // namespace platform::gui
