#pragma once
// The Keldra stand-in's commands. Each returns the process exit code and prints its result as one JSON line on
// standard output, or a message on standard error.
#include <string>
#include <vector>

namespace keldra_side {

int run_command(const std::vector<std::string>& arguments);
extern const char* const usage_text;

}  // namespace keldra_side
