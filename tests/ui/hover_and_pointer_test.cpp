// The window layer's parts that the setup window needs: button hover, underlined text, the folder chooser's
// script, the pointer and its monitor, disabled edit colours, the client area's place under a drawn title bar,
// the window class, and handling what is waiting in the middle of long work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/canvas.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/dialogs.hpp"
#include "platform/gui/loop.hpp"
#include "platform/gui/snapshot.hpp"
#include "platform/gui/work_area.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;
using ui_test::run_command;

TEST(Canvas, UnderlinedTextHasALineBelowItsLetters) {
  // Ink per row of "mmmm" (no descenders): the underline is a row below the letters inked across the text.
  auto rows_of_ink = [](bool underline) {
    image out;
    EXPECT_TRUE(paint_image(200, 40, [&](canvas& c) {
      text_style style;
      style.pixel_size = 20;
      style.colour = 0xFFFFFFFF;
      style.underline = underline;
      draw_text(c, "mmmm", {0, 0, 200, 40}, style);
    }, out));
    std::vector<int> rows;
    // Each strip is one pixel high. The wide tolerance lets partly covered edge pixels count as
    // ink too.
    for (int y = 0; y < 40; ++y) rows.push_back(ui_test::count_near(out, {0, y, 200, 1}, 0xFFFFFFFF, 120));
    return rows;
  };
  const std::vector<int> plain = rows_of_ink(false);
  const std::vector<int> underlined = rows_of_ink(true);
  int last_letter_row = 0;
  // The letters' last row is taken from the plain picture, since in the underlined one the line
  // itself would be found.
  for (int y = 0; y < 40; ++y) {
    if (plain[y] > 0) last_letter_row = y;
  }
  const int text_width = measure_text("mmmm", text_style{.pixel_size = 20}).width;
  int line_rows = 0;
  for (int y = last_letter_row + 1; y < 40; ++y) {
    // A row counts as underline when its ink spans the measured width of the text, less 4 pixels
    // for soft ends.
    if (underlined[y] >= text_width - 4) ++line_rows;
  }
  EXPECT_GE(line_rows, 1) << "a row below the letters inked across the text";
}

TEST(WorkArea, TheMonitorAtAPointIsTheOneHoldingIt) {
  // The bounds come first in each entry, as x, y, width and height: the first monitor covers
  // columns 0 to 1279, the second 1280 to 3199.
  const std::vector<monitor_area> monitors = {{{0, 0, 1280, 1024}, {0, 30, 1280, 994}},
                                              {{1280, 0, 1920, 1080}, {1280, 0, 1920, 1040}}};
  struct row {
    int x, y;
    int monitor;
  };
  // Columns 1279 and 1280 test the shared edge. The point at -50 is on neither monitor and still
  // gets an answer, the first one.
  for (const row& r : {row{10, 10, 0}, row{1279, 500, 0}, row{1280, 500, 1}, row{3000, 100, 1}, row{-50, 10, 0}}) {
    const auto found = monitor_at(r.x, r.y, monitors);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->bounds, monitors[r.monitor].bounds) << r.x << "," << r.y;
  }
  EXPECT_FALSE(monitor_at(0, 0, {}).has_value());
}

class Hover : public ui_test::UiTest {
 protected:
  void TearDown() override {
    // The script is handed over by pointer and lives in the test's own body, so it is taken away
    // here, which also happens after a test that stopped early.
    set_dialog_script(nullptr);
    UiTest::TearDown();
  }
  void xdotool(const std::string& arguments) {
    int status = -1;
    run_command("xdotool " + arguments, &status);
    // A fatal assertion in a helper leaves the helper alone; the calling test carries on and fails
    // at its next wait.
    ASSERT_EQ(status, 0) << arguments;
  }
};

TEST_F(Hover, AButtonKnowsWhenThePointerIsOverIt) {
  int hovered_draws = 0;
  window_spec spec;
  spec.client_width = 300;
  spec.client_height = 120;
  spec.has_position = true;
  spec.x = 100;
  spec.y = 100;
  // The fill shows the hover state as a colour, so the rendered window tells what the handler was
  // given. The counter proves that the hover caused a repaint.
  spec.handlers.draw_item = [&](ui_window_id, const draw_item& item) {
    if (item.hovered) ++hovered_draws;
    fill_rect(item.target, 0, 0, item.width, item.height, item.hovered ? 0xFF20C040 : 0xFFC03020);
  };
  const ui_window_id window = make_window(spec);
  ASSERT_TRUE(add_button(window, 7, {20, 20, 100, 40}, "Browse"));
  show_and_wait(window);
  int x = 0;
  int y = 0;
  ASSERT_TRUE(client_origin(window, x, y));
  // The button covers 20 to 119 across and 20 to 59 down in the client area, so (200, 90) is clear
  // of it and (60, 40), used later, is inside.
  xdotool("mousemove " + std::to_string(x + 200) + " " + std::to_string(y + 90));
  // The pointer moves through the display server, so the test waits until the new position can be
  // read back before it relies on it.
  ASSERT_TRUE(wait_for([&] {
    int px = 0;
    int py = 0;
    return pointer_position(px, py) && px == x + 200 && py == y + 90;
  }));
  const auto monitor = pointer_monitor();
  ASSERT_TRUE(monitor.has_value());
  EXPECT_TRUE(monitor->bounds.contains(x + 200, y + 90));
  EXPECT_FALSE(control_hovered(window, 7));

  xdotool("mousemove " + std::to_string(x + 60) + " " + std::to_string(y + 40));
  // The hover flag and the repaint may not come at the same moment, so both are awaited.
  ASSERT_TRUE(wait_for([&] { return control_hovered(window, 7) && hovered_draws > 0; }));
  image shown;
  std::string error;
  ASSERT_TRUE(render_window(window, shown, error)) << error;
  EXPECT_EQ(shown.at(30, 30), 0xFF20C040u);
  xdotool("mousemove " + std::to_string(x + 200) + " " + std::to_string(y + 90));
  ASSERT_TRUE(wait_for([&] { return !control_hovered(window, 7); }));
  ASSERT_TRUE(render_window(window, shown, error)) << error;
  EXPECT_EQ(shown.at(30, 30), 0xFFC03020u);
}

TEST_F(Hover, ADrawnTitleBarMovesTheClientAreaAndTheClassIsNamed) {
  window_spec spec;
  spec.title = "classed";
  spec.class_name = "QuorvaneTestClass";
  spec.client_width = 200;
  spec.client_height = 100;
  spec.themed_title_bar = true;
  spec.has_position = true;
  spec.x = 50;
  spec.y = 60;
  const ui_window_id window = make_window(spec);
  show_and_wait(window);
  int fx = 0;
  int fy = 0;
  int cx = 0;
  int cy = 0;
  ASSERT_TRUE(window_position(window, fx, fy));
  ASSERT_TRUE(client_origin(window, cx, cy));
  // The margin of 10 asks for a real bar and not merely a thin border.
  EXPECT_GT(cy, fy + 10) << "the client area starts under the title bar";
  EXPECT_GE(cx, fx);
  // The class is read back with xprop, as other programs see it. Searching with the quotes
  // included makes the whole name match and not a longer one that contains it.
  const std::string wm_class =
      run_command("xprop -id " + std::to_string(native_window_id(window)) + " WM_CLASS");
  EXPECT_NE(wm_class.find("\"QuorvaneTestClass\""), std::string::npos) << wm_class;
}

TEST_F(Hover, ADisabledEditTakesItsOwnColours) {
  window_spec spec;
  spec.client_width = 200;
  spec.client_height = 60;
  const ui_window_id window = make_window(spec);
  edit_style style;
  style.background = 0xFF101C30;
  style.disabled_background = 0xFF0A101E;
  style.disabled_text_colour = 0xFF96B0C6;
  ASSERT_TRUE(add_edit(window, 1, {10, 10, 180, 40}, style));
  show_and_wait(window);
  image shown;
  std::string error;
  ASSERT_TRUE(render_window(window, shown, error)) << error;
  // This point is near the right end of the empty edit, so it shows plain background.
  EXPECT_EQ(shown.at(170, 30), 0xFF101C30u);
  enable_control(window, 1, false);
  // Rendering is repeated inside the wait, because the new colours may show only after the control
  // has been repainted.
  ASSERT_TRUE(wait_for([&] { return render_window(window, shown, error) && shown.at(170, 30) == 0xFF0A101Eu; }));
  style.disabled_background.reset();
  set_edit_style(window, 1, style);
  ASSERT_TRUE(wait_for([&] { return render_window(window, shown, error) && shown.at(170, 30) == 0xFF101C30u; }))
      << "without its own colours a disabled edit keeps the enabled ones";
}

TEST_F(Hover, TheFolderChoosersScriptAnswersInOrderAndAnEmptyQueueCancels) {
  dialog_script script;
  // An empty answer stands for a cancelled choice. The third call finds the queue used up and gets
  // the same result.
  script.folder_answers = {std::string("/srv/apps"), std::nullopt};
  set_dialog_script(&script);
  EXPECT_EQ(choose_folder(0, "Choose install folder"), std::optional<std::string>("/srv/apps"));
  EXPECT_EQ(choose_folder(0, "Choose install folder"), std::nullopt);
  EXPECT_EQ(choose_folder(0, "Again"), std::nullopt);
  // Titles are recorded for cancelled choices as well, in the order of the calls.
  EXPECT_EQ(script.folder_titles_shown, (std::vector<std::string>{"Choose install folder", "Choose install folder", "Again"}));
}

TEST_F(Hover, LongWorkOnTheUiThreadLetsWaitingMessagesRunAndStopsOnceTheLoopHasEnded) {
  std::vector<int> seen;
  window_spec spec;
  spec.client_width = 20;
  spec.client_height = 20;
  spec.handlers.message = [&](ui_window_id self, unsigned message, std::uintptr_t value) {
    seen.push_back(static_cast<int>(value));
    // The nested message ends here after recording its value; without this check it would post and
    // pump again from inside itself.
    if (message != wm_app) return;
    // Work in steps: what was posted meanwhile runs between them, inside this handler.
    ui_post(self, wm_app + 1, 2);
    ui_pump_pending();
    seen.push_back(3);
    ui_end_loop();
    ui_post(self, wm_app + 1, 4);  // refused: the loop has ended
    ui_pump_pending();
  };
  const ui_window_id window = make_window(spec);
  ASSERT_TRUE(ui_post(window, wm_app, 1));
  wait_for([&] { return seen.size() >= 3; });
  // The first message records 1, the pump inside it runs the second, which records 2, and then the
  // first goes on to record 3. A 4 would mean that a message ran after the loop had ended.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

}  // namespace
