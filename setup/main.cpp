// The setup program: installs the phone for the current user, or removes it, silently or with its window.
#include <cstdio>
#include <string>
#include <vector>

#include "setup/command_line.hpp"
#include "setup/state.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const setup::command_line switches = setup::read_command_line(arguments);
  setup::uninstall_mode = switches.uninstall;
  if (switches.silent) return setup::run_silent(switches);
  std::fputs("QuorvaneSetup: the setup window is not built yet. Use /S to install silently (/D=<folder> for "
             "another folder), or /S /uninstall to remove Quorvane.\n",
             stderr);
  return 1;
}
