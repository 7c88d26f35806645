#pragma once
// Shared pieces of the setup tests: a temporary HOME with a desktop, the fake payload, programs run with a bound,
// and work done as an unprivileged user.
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace setup_test {

// The fake payload's files, by row file name, and the empty one.
std::string fake_payload_file(const std::string& name);

// A temporary HOME (XDG_DATA_HOME, XDG_CONFIG_HOME and LOCALAPPDATA inside it) with a Desktop folder, and the
// setup's globals back at their start values.
struct setup_home {
  setup_home();
  ~setup_home();
  test_support::temp_home home;
  std::string desktop;          // home/Desktop
  std::string install_folder;   // the default one
  std::string menu_folder;      // applications/Quorvane
  std::string record;           // the uninstall record
};

void reset_setup_state();

struct program_result {
  int exit_code = -1;  // -1: did not end within the bound, or ended by a signal
  std::string output;  // standard output and error together
};
// Runs the program with its arguments (environment inherited) and waits at most timeout_seconds for it.
program_result run_program(const std::vector<std::string>& argv, int timeout_seconds = 120);

// Every file below a folder with its bytes (paths relative to it); folders end in "/".
std::map<std::string, std::string> tree_of(const std::string& folder);

// Runs work as the unprivileged user "nobody" in a child process when this runs as root (else in a child as
// this user) and returns what work returned. Skipped (empty optional) when the user cannot be changed here.
struct as_user_result {
  bool ran = false;
  std::string reason;  // why it did not run
  std::string value;
};
as_user_result run_unprivileged(const std::function<std::string()>& work);
// The uid and gid work gets from run_unprivileged (for chown of its folders).
uid_t unprivileged_uid();
gid_t unprivileged_gid();

}  // namespace setup_test
