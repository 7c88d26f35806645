/*
 * Runs the list control in a real window and checks it both through its functions and with pointer
 * and key input sent by xdotool. The fixture's list_window builds a list whose handlers set the
 * row heights, paint the rows in known colours and write double clicks and menu requests into a
 * seen record that the test reads. The window takes in input and repaints in its own time, so the
 * tests wait for a state before they probe it. The list starts at (20, 20) in the client area, and
 * that offset turns list coordinates into picture coordinates.
 */
#include "platform/gui/list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/canvas.hpp"
#include "platform/gui/snapshot.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;
using ui_test::run_command;

constexpr argb list_background = 0xFF101A2C;
constexpr argb row_colour = 0xFF2A180E;
constexpr argb selected_colour = 0xFF4E301C;

class Lists : public ui_test::UiTest {
 protected:
  // The window's handlers keep a reference to this record, so it has to outlive any message that
  // can still reach them.
  struct seen {
    std::vector<int> double_clicks;
    std::vector<std::pair<int, int>> menus;
  };

  // Rows 30, 50 and 40 pixels tall, then 30 each; the list is 100 pixels tall, so it scrolls.
  ui_window_id list_window(seen& s) {
    window_spec spec;
    spec.title = "list";
    spec.client_width = 260;
    spec.client_height = 160;
    spec.has_position = true;
    spec.x = 80;
    spec.y = 90;
    spec.handlers.measure_item = [](ui_window_id, int, int index) { return index == 0 ? 30 : index == 1 ? 50 : index == 2 ? 40 : 30; };
    spec.handlers.draw_list_item = [](ui_window_id, const list_draw_item& item) {
      fill_rect(item.target, 0, 0, item.width, item.height, item.selected ? selected_colour : row_colour);
      // The line fills the last pixel row of the item, so a probe can tell where a row ends.
      fill_rect(item.target, 0, item.height - 1, item.width, 1, 0xFFFFFFFF);  // a line under every row
    };
    spec.handlers.list_double_click = [&s](ui_window_id, int, int index) { s.double_clicks.push_back(index); };
    spec.handlers.list_context_menu = [&s](ui_window_id, int, int x, int y) { s.menus.emplace_back(x, y); };
    const ui_window_id window = make_window(spec);
    list_style style;
    style.background = list_background;
    EXPECT_TRUE(add_list(window, 2001, {20, 20, 200, 100}, style));
    return window;
  }

  void xdotool(const std::string& arguments) {
    int status = -1;
    run_command("xdotool " + arguments, &status);
    ASSERT_EQ(status, 0) << "xdotool " << arguments;
  }

  // Turns a point in the window into the "x y" text that xdotool expects. It starts from
  // window_position, so it suits a window whose client area begins at that very point.
  std::string screen_point(ui_window_id window, int x, int y) {
    int wx = 0;
    int wy = 0;
    EXPECT_TRUE(window_position(window, wx, wy));
    return std::to_string(wx + x) + " " + std::to_string(wy + y);
  }
};

TEST_F(Lists, RowsKeepTheirOwnHeightsAndAreFoundByPoint) {
  seen s;
  const ui_window_id window = list_window(s);
  show_and_wait(window);
  for (const char* title : {"alice", "bob", "carol"}) list_add(window, 2001, title);
  EXPECT_EQ(list_count(window, 2001), 3);
  EXPECT_EQ(list_text(window, 2001, 1), "bob");
  ASSERT_TRUE(wait_for([&] { return list_item_at(window, 2001, 5, 5) == 0; }));
  struct row {
    int y, expected;
  };
  // Both edges of each row are probed: the rows cover 0 to 29, 30 to 79 and 80 to 119, and the
  // list shows them down to 99.
  for (const row& r : {row{0, 0}, row{29, 0}, row{30, 1}, row{79, 1}, row{80, 2}, row{99, 2}}) {
    EXPECT_EQ(list_item_at(window, 2001, 10, r.y), r.expected) << r.y;
  }
  EXPECT_EQ(list_item_at(window, 2001, 10, 100), -1) << "below the list";
  EXPECT_EQ(list_item_at(window, 2001, -1, 10), -1);
  ui_rect rect;
  ASSERT_TRUE(list_item_rect(window, 2001, 1, rect));
  // A row's top is the sum of the heights above it, here the 30 of row 0.
  EXPECT_EQ(rect.y, 30);
  EXPECT_EQ(rect.height, 50);
  EXPECT_FALSE(list_item_rect(window, 2001, 3, rect));

  // More rows than fit: scrolled so that row 3 is on top, the point finds the rows below it.
  for (int i = 0; i < 5; ++i) list_add(window, 2001, "row " + std::to_string(i + 3));
  // The scroll is repeated on each try, so one that came before the new rows were laid out does no
  // harm. The rows now add up to 270 pixels, enough for row 3 to reach the top of a list 100 tall.
  ASSERT_TRUE(wait_for([&] {
    list_scroll_to(window, 2001, 3);
    return list_item_at(window, 2001, 10, 0) == 3;
  }));
  // Row 3 takes 0 to 29, so 35 falls in row 4.
  EXPECT_EQ(list_item_at(window, 2001, 10, 35), 4);
  ASSERT_TRUE(list_item_rect(window, 2001, 0, rect));
  // The three rows above the top one are 30 + 50 + 40 = 120 pixels tall.
  EXPECT_EQ(rect.y, -120) << "scrolled out above";

  list_select(window, 2001, 0);
  EXPECT_EQ(list_selection(window, 2001), 0);
  ASSERT_TRUE(wait_for([&] { return list_item_at(window, 2001, 10, 0) == 0; })) << "selecting scrolls it into view";
  // An index past the end clears the selection instead of keeping the old one.
  list_select(window, 2001, 42);
  EXPECT_EQ(list_selection(window, 2001), -1);
  list_reset(window, 2001);
  EXPECT_EQ(list_count(window, 2001), 0);
  EXPECT_EQ(list_item_at(window, 2001, 10, 5), -1);
}

TEST_F(Lists, ANewStyleRecoloursTheListWhereNoRowCovers) {
  seen s;
  const ui_window_id window = list_window(s);
  show_and_wait(window);
  list_add(window, 2001, "alice");
  constexpr argb recoloured = 0xFF3C0A50;
  auto below_rows = [&](argb colour) {
    image picture;
    // In the picture (100, 100) is 80 down the list, below its single row of 30, and (100, 30) is
    // inside that row. The row must keep its own colour while the background changes.
    std::string error;
    return render_window(window, picture, error) && ui_test::near_colour(picture.at(100, 100), colour, 4) &&
           ui_test::near_colour(picture.at(100, 30), row_colour, 4);
  };
  ASSERT_TRUE(wait_for([&] { return below_rows(list_background); }));
  set_list_style(window, 2001, list_style{recoloured, 28});
  EXPECT_EQ(current_list_style(window, 2001).background, recoloured);
  EXPECT_TRUE(wait_for([&] { return below_rows(recoloured); }));
  EXPECT_EQ(list_count(window, 2001), 1);
  set_list_style(window, 4242, list_style{});  // no such list: harmless
}

TEST_F(Lists, ClicksSelectDoubleClicksAndRightClicksReachTheirHandlers) {
  seen s;
  const ui_window_id window = list_window(s);
  for (const char* title : {"alice", "bob"}) list_add(window, 2001, title);
  show_and_wait(window);
  // The clicks go to whatever is on top at that place on the screen, so the window has to be in
  // front.
  restore_and_raise(window);

  xdotool("mousemove " + screen_point(window, 60, 20 + 45) + " click 1");
  ASSERT_TRUE(wait_for([&] { return list_selection(window, 2001) == 1; })) << "the click on bob never selected";
  image picture;
  std::string error;
  // The selection can change before the repaint, so the colour is awaited separately.
  ASSERT_TRUE(wait_for([&] { return render_window(window, picture, error) && picture.at(60, 65) == selected_colour; }));
  ASSERT_TRUE(save_png(picture, ui_test::artefact_path("list-selected.png"), error)) << error;
  EXPECT_EQ(picture.at(60, 35), row_colour) << "alice, not selected";
  // Row 0 covers 20 to 49 in the picture, so 49 is its bottom line.
  EXPECT_EQ(picture.at(60, 49), 0xFFFFFFFF) << "alice's last line";
  EXPECT_EQ(picture.at(60, 110), list_background) << "below the rows";
  EXPECT_NE(picture.at(60, 125), list_background) << "outside the list";

  xdotool("mousemove " + screen_point(window, 60, 20 + 10) + " click --repeat 2 --delay 40 1");
  ASSERT_TRUE(wait_for([&] { return !s.double_clicks.empty(); })) << "no double click";
  EXPECT_EQ(s.double_clicks.front(), 0);
  EXPECT_EQ(list_selection(window, 2001), 0);

  // The point is on bob while alice is selected, so a right click that selected its row would be
  // noticed.
  xdotool("mousemove " + screen_point(window, 20 + 50, 20 + 60) + " click 3");
  ASSERT_TRUE(wait_for([&] { return !s.menus.empty(); })) << "no context menu";
  EXPECT_EQ(s.menus.front(), std::make_pair(50, 60)) << "in the list's own coordinates";
  EXPECT_EQ(list_selection(window, 2001), 0) << "a right click selects nothing by itself";

  xdotool("key Down");
  ASSERT_TRUE(wait_for([&] { return list_selection(window, 2001) == 1; })) << "the arrow keys move the selection";
}

}  // namespace
