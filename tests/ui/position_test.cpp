/*
 * Checks that window positions are brought back onto a monitor's work area. The table test feeds
 * clamp_to_work_area a fixed pair of monitors and needs no window. The fixture test opens a real
 * window, clamps a far-off position against the actual screen, moves the window there and waits
 * until it reports the new place.
 */
#include "platform/gui/work_area.hpp"

#include <gtest/gtest.h>

#include <climits>

#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;

// One 1280 x 1024 monitor with a 24-pixel panel on top, and a second 1920 x 1080 one to its right whose panel is
// at the bottom.
const std::vector<monitor_area> two_monitors = {
    {{0, 0, 1280, 1024}, {0, 24, 1280, 1000}},
    {{1280, 0, 1920, 1080}, {1280, 0, 1920, 1040}},
};

TEST(WorkArea, APositionIsPulledOntoTheWorkAreaOfTheNearestMonitor) {
  struct row {
    const char* what;
    int x, y, width, height;
    int expected_x, expected_y;
  };
  // The far edge limits a position to work start plus work size minus window size: 24 + 1000 - 552
  // = 472 at the first bottom, 1280 + 1920 - 460 = 2740 at the second right. The larger overlap
  // picks the monitor: from x = 1200 a width of 460 has 80 pixels on the first and 380 on the
  // second. A window too big for the area is aligned to its left or top edge. In the last row x +
  // width exceeds the int range, yet the result must still be 2740.
  const row rows[] = {
      {"inside stays", 100, 100, 460, 552, 100, 100},
      {"under the panel", 100, 0, 460, 552, 100, 24},
      {"past the bottom", 100, 900, 460, 552, 100, 472},
      {"left of everything", -3000, 200, 460, 552, 0, 200},
      {"mostly on the second", 1200, 100, 460, 552, 1280, 100},
      {"past the second's bottom", 2000, 1000, 460, 552, 2000, 488},
      {"far right, nearest is the second", 9000, 500, 460, 552, 2740, 488},
      {"far above", 500, -5000, 460, 552, 500, 24},
      {"taller than the work area", 100, 300, 460, 2000, 100, 24},
      {"wider than the work area, mostly over the second", 300, 100, 5000, 300, 1280, 100},
      {"wider than the work area, mostly over the first", -4000, 100, 5000, 300, 0, 100},
      {"no size counts as one pixel", 1279, 1023, 0, -5, 1279, 1023},
      {"extreme coordinates", INT_MAX - 10, INT_MIN + 10, 460, 552, 2740, 0},
  };
  for (const row& r : rows) {
    int x = r.x;
    int y = r.y;
    // x and y are changed in place, so the loop hands over copies and leaves the row as it is.
    clamp_to_work_area(x, y, r.width, r.height, two_monitors);
    EXPECT_EQ(x, r.expected_x) << r.what;
    EXPECT_EQ(y, r.expected_y) << r.what;
  }
  int x = -7;
  int y = 9;
  clamp_to_work_area(x, y, 10, 10, {});
  EXPECT_EQ(x, -7) << "without monitors nothing moves";
  EXPECT_EQ(y, 9);
}

class Positions : public ui_test::UiTest {};

TEST_F(Positions, AWindowRestoredOffScreenLandsOnTheWorkArea) {
  const std::vector<monitor_area> monitors = screen_monitors();
  ASSERT_FALSE(monitors.empty());
  window_spec spec;
  spec.client_width = 300;
  spec.client_height = 200;
  spec.has_position = true;
  spec.x = 30;
  spec.y = 40;
  const ui_window_id window = make_window(spec);
  show_and_wait(window);
  int x = 0;
  int y = 0;
  // The position is polled because the window may arrive some time after it is shown. The lambda
  // writes x and y, so a failure prints the last position read.
  ASSERT_TRUE(wait_for([&] { return window_position(window, x, y) && x == 30 && y == 40; }))
      << "opened at " << x << "," << y;

  // A position saved on a monitor that is no longer attached.
  int width = 0;
  int height = 0;
  // The clamp uses the frame's size rather than the client size of 300 x 200, so that the whole
  // frame ends up inside.
  ASSERT_TRUE(window_frame_size(window, width, height));
  int saved_x = 5000;
  int saved_y = -3000;
  clamp_to_work_area(saved_x, saved_y, width, height);
  const ui_rect& work = nearest_monitor({5000, -3000, width, height}, monitors)->work;
  // The saved point lies to the right of and above the work area, so the right edges must meet and
  // the top must equal the area's top. With an area from 0 to 1280 and a frame 300 wide, x becomes
  // 980.
  EXPECT_EQ(saved_x, work.x + work.width - width);
  EXPECT_EQ(saved_y, work.y);
  move_window(window, saved_x, saved_y);
  ASSERT_TRUE(wait_for([&] { return window_position(window, x, y) && x == saved_x && y == saved_y; }))
      << "now at " << x << "," << y;
  // The last pixel of the frame is at x + width - 1; without the -1, a window flush with the right
  // edge would count as outside.
  EXPECT_TRUE(work.contains(x, y) && work.contains(x + width - 1, y + height - 1));
}

}  // namespace
