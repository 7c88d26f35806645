// keldra: a stand-in for the network's wallet program on this machine. See `keldra --help`.
#include <string>
#include <vector>

#include "commands.hpp"
#include "platform/curl_transfer.hpp"

int main(int argc, char** argv) {
  platform::start_curl();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return keldra_side::run_command(arguments);
}
