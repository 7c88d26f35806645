#pragma once
// The window tests' fixture: a stable toolkit environment, the display of the test run (the test skips without
// one), the windows a test made destroyed afterwards, and no toolkit warnings allowed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/controls.hpp"
#include "platform/gui/loop.hpp"
#include "platform/gui/snapshot.hpp"
#include "platform/gui/window.hpp"
#include "support/wait.hpp"

namespace ui_test {

// Sets the stable environment and starts the window layer once per process; false with the reason when there is
// no display.
bool start_ui(std::string& error);

// Runs a command line (test-owned text only) and gives its standard output; exit status in `status`.
std::string run_command(const std::string& command, int* status = nullptr);

// A path in the build tree's folder of kept pictures (created on demand).
std::string artefact_path(const std::string& name);

// Whether two colours differ by at most `tolerance` in every channel.
bool near_colour(platform::gui::argb a, platform::gui::argb b, int tolerance = 2);
// How many pixels of a rectangle of the picture are near a colour.
int count_near(const platform::gui::image& picture, const platform::gui::ui_rect& area, platform::gui::argb colour,
               int tolerance = 40);

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates a window and remembers it for TearDown; fails the test when it cannot.
  platform::gui::ui_window_id make_window(platform::gui::window_spec spec);
  // Shows a window and waits until the screen has it at its full size.
  void show_and_wait(platform::gui::ui_window_id window);
  // Runs the window loop until done holds or the bound runs out; true when it held.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds bound = test_support::wait_bound) {
    return platform::gui::ui_run_until(done, static_cast<int>(bound.count()));
  }

  std::vector<platform::gui::ui_window_id> windows_;
  int warnings_before_ = 0;
};

}  // namespace ui_test
