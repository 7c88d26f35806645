/*
 * Turns the arguments into switches and, in silent mode, runs an install or a removal without a
 * window. The outcome comes back through install_done and setup_status_text, shared state that
 * run_silent reads only after the call has returned.
 */
#include "setup/command_line.hpp"

#include <cstdio>

#include "setup/folders.hpp"
#include "setup/install.hpp"
#include "setup/state.hpp"

namespace setup {
namespace {

std::optional<std::string> first_value(const std::vector<std::string>& arguments, const std::string& prefix) {
  for (const std::string& argument : arguments) {
    // An argument "/D=/" trims to an empty text, which run_silent then treats like no folder
    // given.
    if (argument.rfind(prefix, 0) == 0) return trim_folder(argument.substr(prefix.size()));
  }
  return std::nullopt;
}

}  // namespace

command_line read_command_line(const std::vector<std::string>& arguments) {
  command_line switches;
  for (const std::string& argument : arguments) {
    if (argument == "/S" || argument == "/s") switches.silent = true;
    if (argument == "/uninstall" || argument == "--uninstall") switches.uninstall = true;
  }
  switches.folder = first_value(arguments, "/D=");
  // Tried only when there is no "/D=", so "/D=" wins even after an earlier "/d=".
  if (!switches.folder) switches.folder = first_value(arguments, "/d=");
  return switches;
}

int run_silent(const command_line& switches) {
  if (switches.uninstall) {
    uninstall_from_folder(nullptr);
  } else {
    // install_to_folder takes no argument for this, so the flag is cleared before the call.
    launch_when_done = false;
    const std::string folder =
        switches.folder && !switches.folder->empty() ? *switches.folder : default_install_folder();
    install_to_folder(nullptr, folder);
  }
  // Without a window the status would go nowhere: a script's user sees why it failed, or what is missing.
  if (!install_done || setup_status_text.find("Not written:") != std::string::npos) {
    std::fprintf(stderr, "%s\n", setup_status_text.c_str());
  }
  return install_done ? 0 : 1;
}

}  // namespace setup
