#pragma once
// Runs the keldra program (tools/keldra) as a child process with the test's environment, so that it works on the
// test's temporary data folder (support/temp_home.hpp).
#include <string>

#include <nlohmann/json.hpp>

namespace test_support {

struct keldra_run {
  int exit_code = -1;
  std::string out, err;
  // The last non-empty line of standard output as JSON (null when there is none or it is not JSON).
  nlohmann::json result() const;
};

// arguments are given to the shell as they stand (quote what needs it); input goes to standard input.
keldra_run run_keldra(const std::string& arguments, const std::string& input = "");

}  // namespace test_support
