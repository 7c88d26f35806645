// The setup program: installs the phone for the current user, or removes it, silently or with its window.
#include <string>
#include <vector>

#include "setup/command_line.hpp"
#include "setup/setup_window.hpp"
#include "setup/state.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const setup::command_line switches = setup::read_command_line(arguments);
  setup::uninstall_mode = switches.uninstall;
  if (switches.silent) return setup::run_silent(switches);
  return setup::run_window_mode();
}
