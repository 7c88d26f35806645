#pragma once
// The setup program's switches and its silent mode.
#include <optional>
#include <string>
#include <vector>

namespace setup {

// What the command line asks for. Each argument is read on its own and only whole switches count, so a folder
// whose text holds "/S" or "/uninstall" never changes the mode.
struct command_line {
  bool silent = false;     // "/S" or "/s"
  bool uninstall = false;  // "/uninstall" or "--uninstall"
  // "/D=<folder>" (the first one; else the first "/d=<folder>"), trimmed; used by a silent install only.
  std::optional<std::string> folder;
};

command_line read_command_line(const std::vector<std::string>& arguments);

// A silent install (into the folder, else the default one; both kinds of entry, nothing started afterwards) or a
// silent removal (of the recorded installation). The exit code: 0 when it ran to its end, 1 otherwise. A failure,
// and a status that names what was not written, also go to the standard error.
int run_silent(const command_line& switches);

}  // namespace setup
