#pragma once
// The phone program with its window, driven from a test: a run of the program with its probe (what the window
// shows, rewritten after every event), the points of its controls on the screen, and the synthesised pointer and
// keyboard (xdotool) and screenshots (ImageMagick) of the test's display.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/wait.hpp"

namespace test_support {

// A shell command's standard output (its standard error dropped); status gets its exit code.
std::string run_text(const std::string& command, int* status = nullptr);

// The program with its probe, as built beside the tests ("" when it was not built).
std::string probed_program();

// Added to a run's env, the program also counts the coins it has ready for paying a call (coins_ready).
inline constexpr const char* count_call_coins = "QUORVANE_PROBE_COINS=1";

// One run of the program; its probe and log files live in folder. env holds NAME=value pairs added to (or
// replacing in) the test's environment for this run alone.
struct program_run {
  std::string probe_file;
  std::string log_file;
  pid_t pid = -1;
  int exit_status = -1;

  explicit program_run(const std::string& folder, const std::string& program = probed_program(),
                       const std::vector<std::string>& env = {});
  ~program_run();
  program_run(const program_run&) = delete;
  program_run& operator=(const program_run&) = delete;

  nlohmann::json probe() const;
  bool wait_probe(const std::function<bool(const nlohmann::json&)>& done, std::chrono::milliseconds timeout,
                  nlohmann::json* last) const;
  // How many coins the program has ready for paying a call, as it last counted them; -1 before its first count
  // or in a run without count_call_coins.
  int coins_ready() const;
  // Waits for the process to end on its own; true when it did within the time.
  bool wait_exit(std::chrono::milliseconds timeout);
  std::string log() const;
  bool sanitizer_quiet() const;
};

// Screen points, as xdotool wants them, from a probe: an offset into the client area, and a control's centre.
std::string screen_point(const nlohmann::json& probe, int x, int y);
std::string control_centre(const nlohmann::json& probe, int id);
// The centre of a control of the card (the probe's card_controls, inside its card_client); "" while it is closed.
std::string card_control_centre(const nlohmann::json& probe, int id);

// Runs xdotool with the arguments; false when it failed.
bool xdotool(const std::string& arguments);
// A picture of the whole screen, kept under the build tree's ui-artefacts folder; false when it was not taken.
bool screenshot(const std::string& name);

// The stable toolkit environment the program's windows are driven in, with a runtime folder of the test's own.
void set_program_environment(const std::string& runtime_dir);

}  // namespace test_support
