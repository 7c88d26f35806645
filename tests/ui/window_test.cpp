/*
 * Drives real windows on the test run's display and compares what the window layer reports with
 * what the X server and screen captures show. Each test fills a window_spec, possibly with
 * handlers that record events in its local variables, and creates the window through the fixture,
 * which destroys it afterwards and checks that the toolkit printed no new warnings. Sizes, focus
 * and pixels settle only after the server has answered, so the tests run the loop until a
 * condition holds. To show that something does not happen, they run it for a fixed time and
 * compare counts.
 */
#include "platform/gui/window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gui/controls.hpp"
#include "platform/gui/dpi.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;
using ui_test::run_command;

// Adds nothing to the fixture; it gives these tests their own suite name.
class Windows : public ui_test::UiTest {};

// A 300 x 120 window with the themed title bar, asked for at (x, y).
window_spec themed_window_at(int x, int y) {
  window_spec spec;
  spec.title = "Quorvane";
  spec.client_width = 300;
  spec.client_height = 120;
  spec.themed_title_bar = true;
  spec.has_position = true;
  spec.x = x;
  spec.y = y;
  return spec;
}

// The X server's own account of a window's size.
void x_server_size(unsigned long xid, int& width, int& height) {
  // A separate program asks the server, so the answer does not rest on anything the toolkit
  // remembers in this process.
  const std::string info = run_command("xwininfo -id " + std::to_string(xid));
  // Both stay -1 when the tool prints no size, so a failed run cannot pass for a match.
  width = height = -1;
  // The label is 7 characters long with its space, so atoi starts at the digits and stops at the
  // line's end.
  if (auto at = info.find("Width: "); at != std::string::npos) width = std::atoi(info.c_str() + at + 7);
  if (auto at = info.find("Height: "); at != std::string::npos) height = std::atoi(info.c_str() + at + 8);
}

TEST_F(Windows, ClientSizeIsExactAtNinetySixAndOneHundredFortyFourDpi) {
  struct row {
    const char* dpi;
    int width, height;
  };
  // 144 dpi is one and a half times 96, so 460 x 552 becomes 690 x 828.
  for (const row& r : {row{"96", 460, 552}, row{"144", 690, 828}}) {
    ::setenv("QUORVANE_DPI", r.dpi, 1);
    // The variable is cleared straight after this reading, so a failed assertion further down
    // cannot leave it set for the next test.
    const int dpi = screen_dpi();
    ::unsetenv("QUORVANE_DPI");
    window_spec spec;
    spec.title = "Quorvane";
    spec.client_width = scale(460, dpi);
    // The nine parts add up to 552 at 96 dpi. They are scaled one by one, and since all are even,
    // one and a half times each is whole and the sum is exactly 828.
    spec.client_height = scale(164, dpi) + scale(16, dpi) + scale(72, dpi) + scale(44, dpi) + scale(76, dpi) +
                         scale(40, dpi) + scale(16, dpi) + scale(92, dpi) + scale(32, dpi);
    ASSERT_EQ(spec.client_width, r.width);
    ASSERT_EQ(spec.client_height, r.height);
    const ui_window_id window = make_window(spec);
    // A control running past the right and bottom edges must not stretch the window.
    ASSERT_TRUE(add_button(window, 1001, {spec.client_width - 20, spec.client_height - 10, 300, 200}, "Wide"));
    show_and_wait(window);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(wait_for([&] { return client_size(window, width, height) && width == r.width && height == r.height; }))
        << r.dpi << " dpi: " << width << " x " << height;
    int x_width = 0;
    int x_height = 0;
    // The X server knows the window by its native id, not by the layer's own number.
    x_server_size(native_window_id(window), x_width, x_height);
    EXPECT_EQ(x_width, r.width) << r.dpi << " dpi";
    EXPECT_EQ(x_height, r.height) << r.dpi << " dpi";
  }
}

TEST_F(Windows, ClientSizeChangesKeepTheTopLeft) {
  window_spec spec;
  spec.client_width = 460;
  spec.client_height = 460;
  spec.has_position = true;
  spec.x = 40;
  spec.y = 30;
  const ui_window_id window = make_window(spec);
  show_and_wait(window);
  ASSERT_TRUE(set_client_size(window, 280, 406));
  int width = 0;
  int height = 0;
  ASSERT_TRUE(wait_for([&] { return client_size(window, width, height) && width == 280 && height == 406; }));
  int x = 0;
  int y = 0;
  // Read only once the new size has arrived, so that a shift caused by the resize would show here.
  ASSERT_TRUE(window_position(window, x, y));
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 30);
  // A width of zero is refused even though the height is valid.
  EXPECT_FALSE(set_client_size(window, 0, 10));
}

TEST_F(Windows, NumbersAreNeverReusedAndAGoneWindowTakesNoCalls) {
  window_spec spec;
  spec.client_width = 100;
  spec.client_height = 80;
  const ui_window_id first = make_window(spec);
  // The number stays in the fixture's list, so TearDown destroys this window once more; that has
  // to be harmless.
  destroy_window(first);
  EXPECT_FALSE(window_exists(first));
  const ui_window_id second = make_window(spec);
  // Numbers keep rising, so one held on to after its window is gone can never reach a newer
  // window.
  EXPECT_GT(second, first);
  EXPECT_FALSE(ui_post(first, wm_app + 40, 0));
  EXPECT_FALSE(set_timer(first, 1, 10));
  EXPECT_FALSE(add_button(first, 1001, {0, 0, 10, 10}, "x"));
  destroy_window(first);  // harmless a second time

  std::string error;
  spec.client_width = 0;
  // Called directly because make_window would record the wanted refusal as a failure.
  EXPECT_EQ(create_window(spec, error), 0u);
  EXPECT_FALSE(error.empty());
  // With the width valid again, the owner is the one thing left to refuse.
  spec.client_width = 100;
  spec.owner = first;
  EXPECT_EQ(create_window(spec, error), 0u) << "an owner that is gone";
}

TEST_F(Windows, OwnedWindowsGoFirstAndTheirTimersDieWithThem) {
  std::vector<std::string> events;
  int card_ticks = 0;
  window_spec main_spec;
  main_spec.client_width = 200;
  main_spec.client_height = 150;
  main_spec.handlers.destroyed = [&](ui_window_id) { events.push_back("main"); };
  const ui_window_id main = make_window(main_spec);

  window_spec card_spec;
  card_spec.client_width = 120;
  card_spec.client_height = 90;
  // Ownership alone takes the card down: the test destroys main and never the card.
  card_spec.owner = main;
  card_spec.tool_window = true;
  card_spec.has_position = true;
  card_spec.x = 300;
  card_spec.y = 200;
  card_spec.handlers.destroyed = [&](ui_window_id w) {
    events.push_back("card");
    // Still there to be read (the card saves its position here), but closed to messages and new timers.
    int x = 0;
    int y = 0;
    EXPECT_TRUE(window_exists(w));
    EXPECT_TRUE(window_position(w, x, y));
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    EXPECT_FALSE(ui_post(w, wm_app + 41, 0));
    EXPECT_FALSE(set_timer(w, 9, 10));
  };
  card_spec.handlers.timer = [&](ui_window_id, int) { ++card_ticks; };
  const ui_window_id card = make_window(card_spec);
  show_and_wait(main);
  show_and_wait(card);
  ASSERT_TRUE(set_timer(card, 3, 10));
  // Two ticks prove that the timer was running, without which the silence checked at the end would
  // mean nothing.
  ASSERT_TRUE(wait_for([&] { return card_ticks >= 2; }));

  destroy_window(main);
  // The owned window's handler has to run while its owner has not yet reported its own end.
  EXPECT_EQ(events, (std::vector<std::string>{"card", "main"}));
  EXPECT_FALSE(window_exists(card));
  const int ticks = card_ticks;
  // The condition never holds, so the loop runs the full 60 ms, about six periods of the card's
  // timer, and a surviving timer would raise the count.
  ui_run_until([] { return false; }, 60);
  EXPECT_EQ(card_ticks, ticks);
}

TEST_F(Windows, TimersTickByNumberUntilKilled) {
  std::vector<int> ticks;
  window_spec spec;
  spec.client_width = 100;
  spec.client_height = 80;
  spec.handlers.timer = [&](ui_window_id, int id) { ticks.push_back(id); };
  const ui_window_id window = make_window(spec);
  ASSERT_TRUE(set_timer(window, 1, 10));
  ASSERT_TRUE(set_timer(window, 2, 10));
  ASSERT_TRUE(set_timer(window, 2, 15));  // the same number restarts, it does not add a second timer
  // Both numbers must come up twice, which shows that the timers repeat and that restarting number
  // 2 left number 1 running.
  ASSERT_TRUE(wait_for([&] {
    return std::count(ticks.begin(), ticks.end(), 1) >= 2 && std::count(ticks.begin(), ticks.end(), 2) >= 2;
  }));
  kill_timer(window, 1);
  kill_timer(window, 2);
  // Taken after both timers are killed. The 60 ms that follow would fit about six ticks of the
  // first and four of the second.
  const size_t seen = ticks.size();
  ui_run_until([] { return false; }, 60);
  EXPECT_EQ(ticks.size(), seen);
}

TEST_F(Windows, TheCloseHandlerDecides) {
  bool allow = false;
  int asked = 0;
  window_spec spec;
  spec.client_width = 100;
  spec.client_height = 80;
  // The handler's answer decides: false keeps the window, true lets it be destroyed. It captures
  // allow by reference, so the test can change the answer while the window exists.
  spec.handlers.close = [&](ui_window_id) {
    ++asked;
    return allow;
  };
  const ui_window_id window = make_window(spec);
  close_window(window);
  EXPECT_TRUE(window_exists(window));
  allow = true;
  close_window(window);
  EXPECT_FALSE(window_exists(window));
  // One question for each close_window call, the refused one included.
  EXPECT_EQ(asked, 2);

  window_spec plain;
  plain.client_width = 100;
  plain.client_height = 80;
  const ui_window_id other = make_window(plain);
  close_window(other);
  EXPECT_FALSE(window_exists(other)) << "without a close handler the window is destroyed";
}

TEST_F(Windows, RaiseGivesTheKeyboardAndUrgencyReachesTheXServer) {
  window_spec spec;
  spec.client_width = 160;
  spec.client_height = 100;
  const ui_window_id first = make_window(spec);
  const ui_window_id second = make_window(spec);
  show_and_wait(first);
  show_and_wait(second);
  // The second window was shown last; the first is brought forward so that the second is not the
  // one in use when it is marked urgent.
  restore_and_raise(first);
  ASSERT_TRUE(wait_for([&] { return window_has_focus(first); }));
  EXPECT_FALSE(is_minimized(first));

  set_urgent(second, true);
  const std::string xid = std::to_string(native_window_id(second));
  // Runs xprop anew at every call, so the hint must have left this process to be found.
  auto urgent_on_server = [&] { return run_command("xprop -id " + xid + " WM_HINTS").find("urgency") != std::string::npos; };
  EXPECT_TRUE(wait_for(urgent_on_server));
  // Coming to the window ends the flashing, as it would on the taskbar.
  restore_and_raise(second);
  ASSERT_TRUE(wait_for([&] { return window_has_focus(second); }));
  // The layer's own flag must be down as soon as the focus is there, while the server's copy may
  // take longer and is waited for.
  EXPECT_FALSE(is_urgent(second));
  EXPECT_TRUE(wait_for([&] { return !urgent_on_server(); }));
}

// A window placed when it was made, and moved again as soon as it shows (the main window does, once its real frame
// is known), stays where it was moved: the placement that waits for the map event must not put it back.
TEST_F(Windows, AMoveRightAfterShowingOutlastsThePlacementGivenAtCreation) {
  window_spec spec = themed_window_at(100, 300);
  int paints = 0;
  spec.handlers.paint = [&paints](ui_window_id, canvas&) { ++paints; };
  // Not shown through show_and_wait, which runs the loop and could handle the map event before the
  // move.
  const ui_window_id window = make_window(spec);
  show_window(window);
  // The toolkit maps a shown window at once; the server's map event comes later.
  ASSERT_TRUE(window_visible(window));
  // No paint yet means the loop has not got past the map event, so the move below really comes
  // before it.
  ASSERT_EQ(paints, 0);
  move_window(window, 60, 200);
  // The server sends the map event before the window's first exposure: once it is painted, the map has been
  // handled, and any move that handling made has reached the server.
  ASSERT_TRUE(wait_for([&] { return paints > 0; }));
  int x = 0;
  int y = 0;
  // If the placement from creation were applied again, the window would sit at 100, 300 and this
  // wait would run out.
  ASSERT_TRUE(wait_for([&] { return window_position(window, x, y) && x == 60 && y == 200; })) << x << ", " << y;
}

TEST_F(Windows, AThemedTitleBarTakesItsColoursAndLeavesTheClientSizeExact) {
  window_spec spec = themed_window_at(100, 100);
  // These values hold blue in the high byte and red in the low one: 0x00803A0C is red 0C, green
  // 3A, blue 80, which is the 0xFF0C3A80 looked for on the screen below.
  spec.title_colors = {from_colorref(0x00803A0C), from_colorref(0x00BA9624), from_colorref(0x00DCECF4)};
  int paints = 0;
  spec.handlers.paint = [&paints](ui_window_id, canvas& c) {
    ++paints;
    // This dark fill is far from the title text's colour, so client pixels inside the area counted
    // at the end are not taken for text.
    fill_rect(c, 0, 0, canvas_width(c), canvas_height(c), 0xFF0A101E);
  };
  const ui_window_id window = make_window(spec);
  show_and_wait(window);
  ASSERT_TRUE(wait_for([&] { return paints > 0; }));
  int width = 0;
  int height = 0;
  ASSERT_TRUE(wait_for([&] { return client_size(window, width, height) && width == 300 && height == 120; }))
      << width << " x " << height;
  int frame_width = 0;
  int frame_height = 0;
  ASSERT_TRUE(window_frame_size(window, frame_width, frame_height));
  EXPECT_GT(frame_height, 120) << "the title bar sits above the client area";
  int x = 0;
  int y = 0;
  ASSERT_TRUE(window_position(window, x, y));
  EXPECT_EQ(x, 100) << "the frame's top-left is where it was asked to be";
  EXPECT_EQ(y, 100);

  // The screen's own pixels, taken again until the title bar shows the colour (or time runs out).
  auto title_bar_shows = [&](const std::string& name, argb colour) {
    return wait_for([&] {
      // Every round writes over the same file, so the picture left behind is the last one judged.
      const std::string path = ui_test::artefact_path(name);
      int status = -1;
      ui_test::run_command("import -window " + std::to_string(native_window_id(window)) + " png:" + path, &status);
      image shot;
      std::string error;
      return status == 0 && load_png(path, shot, error) && shot.width > 150 &&
             ui_test::near_colour(shot.at(shot.width / 2 + 100, 8), colour, 6);
    });
  };
  EXPECT_TRUE(title_bar_shows("title-bar-blue.png", 0xFF0C3A80));
  set_title_bar_colors(window, {from_colorref(0x002A125C), from_colorref(0x007A5CC4), from_colorref(0x00DCECF4)});
  set_window_title(window, "Contacts");
  // Noted before the window is invalidated, so that the wait needs a fresh paint and an earlier
  // one cannot satisfy it.
  const int painted = paints;
  invalidate_window(window);
  ASSERT_TRUE(wait_for([&] { return paints > painted; }));
  EXPECT_TRUE(title_bar_shows("title-bar-rose.png", 0xFF5C122A));
  image shot;
  std::string error;
  // Reads back the shot that has just passed the colour check, taken after the title was changed.
  ASSERT_TRUE(load_png(ui_test::artefact_path("title-bar-rose.png"), shot, error)) << error;
  // The text colour 0x00DCECF4 reads as 0xFFF4ECDC here. A tolerance of 30 per channel also takes
  // in pixels slightly blended with the bar at the letters' edges.
  EXPECT_GT(ui_test::count_near(shot, {shot.width / 2 - 60, 0, 120, 40}, 0xFFF4ECDC, 30), 20) << "the title's text";
}

}  // namespace
