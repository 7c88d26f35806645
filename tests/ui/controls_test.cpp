/*
 * Exercises buttons and edit fields in a live window: mouse and keys come from the xdotool
 * program, and results come back through the window's handlers or as pixels of a rendered picture.
 * The tests share one window recipe whose handlers write into a record local to the test, then add
 * controls by number. Injected input arrives asynchronously, so the tests wait on recorded or
 * queried state before the checks that depend on it.
 */
#include "platform/gui/controls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/canvas.hpp"
#include "platform/gui/snapshot.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;
using ui_test::run_command;

constexpr argb window_colour = 0xFF102030;
constexpr argb button_up = 0xFFC03020;
constexpr argb button_down = 0xFF20C040;
constexpr argb button_off = 0xFF5A4E46;

class Controls : public ui_test::UiTest {
 protected:
  // The handlers hold this record by reference, so a test declares it before the window and it has
  // to outlive the last event delivered there.
  struct seen {
    std::vector<int> commands;
    std::vector<int> enters;
    int pressed_draws = 0;
    int disabled_draws = 0;
  };

  ui_window_id test_window(seen& s) {
    window_spec spec;
    spec.title = "controls";
    spec.client_width = 320;
    spec.client_height = 200;
    spec.has_position = true;
    spec.x = 60;
    spec.y = 50;
    spec.handlers.paint = [](ui_window_id, canvas& c) {
      fill_rect(c, 0, 0, canvas_width(c), canvas_height(c), window_colour);
    };
    spec.handlers.draw_item = [&s](ui_window_id, const draw_item& item) {
      if (item.pressed) ++s.pressed_draws;
      if (item.disabled) ++s.disabled_draws;
      // Drawing starts at 0, 0 of the item's own target, not at the button's place in the window.
      // Disabled is tested before pressed, so a button that is both gets the disabled colour.
      fill_rect(item.target, 0, 0, item.width, item.height,
                item.disabled ? button_off : item.pressed ? button_down : button_up);
    };
    spec.handlers.command = [&s](ui_window_id, int id) { s.commands.push_back(id); };
    spec.handlers.edit_enter = [&s](ui_window_id, int id) { s.enters.push_back(id); };
    return make_window(spec);
  }

  // Screen coordinates of a point of the client area.
  std::string screen_point(ui_window_id window, int x, int y) {
    int wx = 0;
    int wy = 0;
    // The position is asked for on each call because the window may not sit where the spec put it.
    // With the window reported at 60, 50, client point 80, 40 becomes "140 90", the form xdotool
    // takes.
    EXPECT_TRUE(window_position(window, wx, wy));
    return std::to_string(wx + x) + " " + std::to_string(wy + y);
  }

  void xdotool(const std::string& arguments) {
    // Starting at -1 makes a command that never reports a status count as failed. The assertion
    // leaves only this helper, so the calling test records the failure and carries on.
    int status = -1;
    run_command("xdotool " + arguments, &status);
    ASSERT_EQ(status, 0) << "xdotool " << arguments;
  }
};

TEST_F(Controls, ASynthesisedClickReachesTheCommandOfAnEnabledButtonOnly) {
  seen s;
  const ui_window_id window = test_window(s);
  // Button 1001 covers x 20 to 139 and y 20 to 59, and 1002 the same columns at y 80 to 119. The
  // clicks below use their centres, 80, 40 and 80, 100; the point 250, 150 lies on neither.
  ASSERT_TRUE(add_button(window, 1001, {20, 20, 120, 40}, "Connect"));
  ASSERT_TRUE(add_button(window, 1002, {20, 80, 120, 40}, "Call"));
  EXPECT_FALSE(add_button(window, 1001, {0, 0, 5, 5}, "again")) << "a number is taken";
  enable_control(window, 1002, false);
  show_and_wait(window);

  // Press: the button paints pressed while the pointer stays on it; release on it: one command.
  xdotool("mousemove " + screen_point(window, 80, 40) + " mousedown 1");
  // The release waits until the pressed state has been painted; sent at once, it could overtake
  // the repaint and the pressed look would never be seen.
  ASSERT_TRUE(wait_for([&] { return s.pressed_draws > 0; })) << "never painted pressed";
  xdotool("mouseup 1");
  ASSERT_TRUE(wait_for([&] { return !s.commands.empty(); })) << "the click never arrived";
  EXPECT_EQ(s.commands, std::vector<int>{1001});

  // A press that leaves the button before the release is no click; neither is a click on a disabled button.
  xdotool("mousemove " + screen_point(window, 80, 40) + " mousedown 1");
  xdotool("mousemove " + screen_point(window, 250, 150) + " mouseup 1");
  xdotool("mousemove " + screen_point(window, 80, 100) + " click 1");
  EXPECT_GT(s.disabled_draws, 0);
  // A last good click shows that everything before it has been handled.
  xdotool("mousemove " + screen_point(window, 80, 40) + " click 1");
  // A command from the disabled button would put 1002 into the list ahead of this click's 1001 and
  // break the comparison.
  ASSERT_TRUE(wait_for([&] { return s.commands.size() >= 2; }));
  EXPECT_EQ(s.commands, (std::vector<int>{1001, 1001}));

  // Hidden, it takes no clicks either.
  show_control(window, 1001, false);
  // Enabling 1002 gives the hidden button's silence something to be measured against. Its click is
  // sent last, so a command from hidden 1001 would take the third place that 1002 must have.
  enable_control(window, 1002, true);
  xdotool("mousemove " + screen_point(window, 80, 40) + " click 1");
  xdotool("mousemove " + screen_point(window, 80, 100) + " click 1");
  ASSERT_TRUE(wait_for([&] { return s.commands.size() >= 3; }));
  EXPECT_EQ(s.commands, (std::vector<int>{1001, 1001, 1002}));
}

TEST_F(Controls, TheCueShowsWhileTheEditIsFocusedAndEmptyAndEnterIsMapped) {
  seen s;
  const ui_window_id window = test_window(s);
  edit_style style;
  // A COLORREF keeps red in its lowest byte, so this is red F4, green EC, blue DC; the other
  // colours here are written alpha first, then red, green, blue.
  style.text_colour = from_colorref(0x00DCECF4);
  style.background = 0xFF121C2E;
  style.cue_colour = 0xFFFFD000;
  style.font_family = "Segoe UI";
  style.font_pixels = 16;
  style.padding_left = 10;
  style.padding_right = 8;
  style.cue = "name";
  // Left, top, width, height: the last column inside is 20 + 260 - 1 = 279 and the last row 30 +
  // 40 - 1 = 69. The corner checks below use these, and 19, 280, 29 and 70 for the pixels just
  // outside.
  const ui_rect place{20, 30, 260, 40};
  ASSERT_TRUE(add_edit(window, 1008, place, style));
  show_and_wait(window);
  restore_and_raise(window);
  focus_control(window, 1008);
  // Focus has to be settled before the picture is taken and before any typing, since xdotool sends
  // its keys to whatever holds the keyboard.
  ASSERT_TRUE(wait_for([&] { return control_has_focus(window, 1008); })) << "the edit never got the keyboard";

  image picture;
  std::string error;
  ASSERT_TRUE(render_window(window, picture, error)) << error;
  ASSERT_TRUE(save_png(picture, ui_test::artefact_path("edit-focused-empty.png"), error)) << error;
  // The edit fills exactly its place: its own colour at its corners, the window's just outside them.
  for (auto [x, y] : {std::pair{20, 30}, std::pair{279, 30}, std::pair{20, 69}, std::pair{279, 69}}) {
    EXPECT_EQ(picture.at(x, y), style.background) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{19, 30}, std::pair{280, 30}, std::pair{20, 29}, std::pair{20, 70}}) {
    EXPECT_EQ(picture.at(x, y), window_colour) << x << "," << y;
  }
  // A lower bound rather than an exact count, because the number of pixels in the cue's own colour
  // depends on how the font is drawn.
  EXPECT_GT(ui_test::count_near(picture, place, style.cue_colour), 20) << "no cue while focused and empty";
  // This strip is the left padding, x 20 to 29, where no part of the cue may be drawn.
  EXPECT_EQ(ui_test::count_near(picture, {20, 30, 10, 40}, style.cue_colour), 0) << "the cue ignores the padding";

  xdotool("type --delay 1 ab");
  ASSERT_TRUE(wait_for([&] { return control_text(window, 1008) == "ab"; })) << control_text(window, 1008);
  ASSERT_TRUE(render_window(window, picture, error)) << error;
  ASSERT_TRUE(save_png(picture, ui_test::artefact_path("edit-focused-text.png"), error)) << error;
  EXPECT_EQ(ui_test::count_near(picture, place, style.cue_colour), 0) << "the cue stays over typed text";
  EXPECT_GT(ui_test::count_near(picture, place, style.text_colour), 10);

  xdotool("key Return");
  ASSERT_TRUE(wait_for([&] { return !s.enters.empty(); })) << "Enter never arrived";
  // Enter is reported through its own handler with the edit's number, and it leaves the text as it
  // was: no line break is added.
  EXPECT_EQ(s.enters, std::vector<int>{1008});
  EXPECT_TRUE(s.commands.empty()) << "typing and Enter start no command by themselves";
  EXPECT_EQ(control_text(window, 1008), "ab");

  set_control_text(window, 1008, "");
  ASSERT_TRUE(render_window(window, picture, error)) << error;
  EXPECT_GT(ui_test::count_near(picture, place, style.cue_colour), 20) << "the cue is back once emptied";
}

TEST_F(Controls, PlacesTextsAndLimitsAreKept) {
  seen s;
  const ui_window_id window = test_window(s);
  // Both controls lie below and reach beyond the 320 by 200 client area, and the window is not
  // shown here: places and texts must be kept without either mattering.
  ASSERT_TRUE(add_button(window, 2017, {16, 404, 428, 40}, "Close"));
  edit_style style;
  style.max_chars = 5;
  ASSERT_TRUE(add_edit(window, 2050, {16, 302, 428, 36}, style));
  move_control(window, 2017, {0, 0, 0, 0});
  EXPECT_EQ(control_rect(window, 2017), (ui_rect{0, 0, 0, 0}));
  set_control_text(window, 2017, "Answer");
  EXPECT_EQ(control_text(window, 2017), "Answer");
  // The limit of 5 also applies to text set by the program. The kept part is five characters in
  // six bytes; a limit in bytes would have stopped one letter earlier, after the second l.
  set_control_text(window, 2050, "h\xC3\xA9llo world");  // counted in characters, not bytes
  EXPECT_EQ(control_text(window, 2050), "h\xC3\xA9llo");
  // An unknown number is answered with false or an empty text, so an empty text alone does not
  // prove that the control exists.
  EXPECT_FALSE(control_exists(window, 9999));
  EXPECT_EQ(control_text(window, 9999), "");
}

}  // namespace
