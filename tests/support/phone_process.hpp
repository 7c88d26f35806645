#pragma once
// A phone of its own in a child process (support/headless_phone): its own data folder with a wallet made by the
// keldra program, the network in force for the test, and the fake sound backend. The test talks to it line by line:
// every command gets one JSON answer. The process is ended when the object goes away, also when the test failed.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"

namespace test_support {

struct localnet_fixture;

// Coins a phone has ready before a test dials with it: one split gives about a hundred call coins, a call of a
// minute needs a few dozen. Fewer, and a dial may be held for a coin instead of ringing.
inline constexpr int coins_for_a_call = 50;

struct phone_process {
  // Makes a data folder, a wallet in it with the given handle (registered with the network whose settings file is
  // given) and starts the phone on it. Throws when the wallet cannot be made or the phone does not start.
  phone_process(const std::string& handle, const std::string& network_settings_file);
  ~phone_process();
  phone_process(const phone_process&) = delete;
  phone_process& operator=(const phone_process&) = delete;

  // Sends a command and returns its answer; throws when the phone does not answer within the time-out.
  nlohmann::json command(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  nlohmann::json status() { return command("status"); }
  // Asks for the status until done(status) holds; false (with the last status in last) when time runs out.
  bool wait_for(const std::function<bool(const nlohmann::json&)>& done, std::chrono::milliseconds timeout,
                nlohmann::json* last = nullptr);
  // Waits until the phone's wallet has a balance, its handle is signed in and coins are ready for paying calls
  // (the phone splits one when it has coins); false with the last status in last when time runs out.
  bool wait_until_ready_to_call(std::chrono::milliseconds timeout, nlohmann::json* last = nullptr);
  // Shuts the phone down as the program does; true when it ended on its own with exit status 0.
  bool quit();
  // Shuts the phone down as quit does and starts it again on the same data folder and wallet; true when the old
  // process ended on its own. Throws when the new one does not start.
  bool restart();
  // Ends the phone at once (SIGKILL, as a crash or a power loss would) and starts it again on the same data folder;
  // throws when it does not start.
  void kill_and_restart();

  std::string handle;
  std::string main_address;
  std::string identity_key;
  temp_folder folder;  // the phone's LOCALAPPDATA
  pid_t pid = -1;

 private:
  void launch();
  bool read_line(std::string& line, std::chrono::milliseconds timeout);
  std::string network_settings_file_;
  int to_child_ = -1, from_child_ = -1;
  std::string pending_;
};

// A phone for the handle on the given network, funded from its faucet with a mined block, once its handle is
// signed in and coins are ready for calls (a test failure, not an exception, when that takes longer than timeout).
std::unique_ptr<phone_process> start_funded_phone(const localnet_fixture& net, const std::string& handle,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace test_support
