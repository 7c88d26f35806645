// keldra: a stand-in for the network's wallet program on this machine. See `keldra --help`.
#include <curl/curl.h>

#include <string>
#include <vector>

#include "commands.hpp"

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return keldra_side::run_command(arguments);
}
