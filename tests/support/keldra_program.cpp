/*
 * Runs a program through the shell with its standard streams redirected to files in a temporary
 * folder, then collects the exit code and both outputs. Without QUORVANE_KELDRA_PROGRAM nothing
 * runs, and the reply keeps exit code -1 with a message in err.
 */
#include "support/keldra_program.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "support/temp_home.hpp"

namespace test_support {

nlohmann::json keldra_run::result() const {
  std::istringstream lines(out);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (!line.empty()) last = line;
  }
  // With exceptions turned off, text that is not JSON comes back as a discarded value, which
  // becomes null below.
  nlohmann::json parsed = nlohmann::json::parse(last, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

keldra_run run_keldra(const std::string& arguments, const std::string& input) {
#ifdef QUORVANE_KELDRA_PROGRAM
  temp_folder io;
  const std::string in = io.path + "/in", out = io.path + "/out", err = io.path + "/err";
  write_text(in, input);
  const std::string command = std::string("'") + QUORVANE_KELDRA_PROGRAM + "' " + arguments + " <'" + in + "' >'" +
                              out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  keldra_run r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
#else
  keldra_run r;
  r.err = "this build has no keldra program (" + arguments + input.substr(0, 0) + ")";
  return r;
#endif
}

}  // namespace test_support
