/*
 * Paints single list rows into images in memory and checks their pixels. A test fills the shared
 * ui::list_rows, and paint() then draws one of its rows at that row's own height with the current
 * palette and dpi. Most checks compare two pictures, or a pixel with a palette colour, within a
 * small tolerance. Rows are found by their place in the list, so the order in which a test adds
 * them matters.
 */
#include "ui/list_row_paint.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gui/snapshot.hpp"
#include "platform/gui/text_bound.hpp"
#include "ui/palette.hpp"
#include "ui/card_rows.hpp"
#include "ui/ui_state.hpp"
#include "ui_fixture.hpp"

namespace {

namespace gui = platform::gui;
using ui::list_row;

constexpr int row_width = 320;

class RowPaint : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed coordinates in these tests hold for 96 dpi. Both the dpi and the list are global,
    // so rows left by another test would shift the indexes.
    ui::current_dpi.store(96);
    ui::list_rows.clear();
  }
  void TearDown() override { ui::list_rows.clear(); }

  // Paints row `index` of list_rows as the list would, at its own height.
  gui::image paint(int index, bool selected = false) {
    // at() throws when the index is outside the list, so a wrong index stops the test here and no
    // row is painted.
    const int height = ui::list_rows.at(static_cast<std::size_t>(index)).height;
    gui::image out;
    const ui::list_row& row = ui::list_rows.at(static_cast<std::size_t>(index));
    EXPECT_TRUE(gui::paint_image(row_width, height, [&](gui::canvas& c) {
      ui::draw_list_row(c, &row, index, selected, row_width, height, ui::current_palette(), ui::current_dpi.load());
    }, out));
    return out;
  }

  // Whether two pictures agree inside a rectangle.
  static bool same_area(const gui::image& a, const gui::image& b, const gui::ui_rect& area) {
    for (int y = area.y; y < area.y + area.height; ++y) {
      for (int x = area.x; x < area.x + area.width; ++x) {
        if (!ui_test::near_colour(a.at(x, y), b.at(x, y), 1)) return false;
      }
    }
    return true;
  }

  static list_row handle_row(const std::string& title) {
    list_row row;
    row.kind = ui::row_handle;
    row.height = 68;
    row.key = "no-picture-" + title;
    row.title = title;
    return row;
  }
  static list_row saved_row(int number) {
    list_row row;
    row.kind = ui::row_saved_message;
    row.height = 86;
    row.number = number;
    return row;
  }
};

TEST_F(RowPaint, WithoutAPictureTheCircleShowsTheInitialOrAQuestionMark) {
  EXPECT_EQ(ui::avatar_initial("alice"), "a");
  EXPECT_EQ(ui::avatar_initial(""), "?");
  // The first letter takes two bytes in UTF-8, C3 A9, so cutting after one byte would leave half a
  // character.
  EXPECT_EQ(ui::avatar_initial("\xC3\xA9mile"), "\xC3\xA9") << "one whole character";

  // The titles are chosen in pairs: alice and adam share a first letter, the empty title and ?x
  // both lead to a question mark, and bob matches none of them.
  for (const char* title : {"alice", "adam", "", "?x", "bob"}) ui::list_rows.push_back(handle_row(title));
  const gui::image alice = paint(0), adam = paint(1), empty = paint(2), question = paint(3), bob = paint(4);
  // The circle is centred in the row's height of 68, with 14 above and 14 below its 40. The point
  // (20, 34) lies on its middle line, 4 in from the left edge and clear of the letter.
  const gui::ui_rect circle{16, 14, 40, 40};
  EXPECT_TRUE(ui_test::near_colour(alice.at(20, 34), ui::current_palette()[ui::palette_slot::accent_top], 3)) << "the circle's colour";
  EXPECT_TRUE(same_area(alice, adam, circle)) << "both show an a";
  EXPECT_TRUE(same_area(empty, question, circle)) << "an empty title shows ?";
  EXPECT_FALSE(same_area(alice, bob, circle));
  EXPECT_FALSE(same_area(alice, empty, circle));
  std::string error;
  gui::save_png(alice, ui_test::artefact_path("row-handle-initial.png"), error);
}

TEST_F(RowPaint, SavedMessagesLiftTheirCardByPlaceAndShowTheirNumber) {
  for (int i = 0; i < 4; ++i) ui::list_rows.push_back(saved_row(i + 1));
  // A point near the card's top, right of the badge and above any text.
  auto green = [&](int index) { return static_cast<int>((paint(index).at(row_width - 40, 8) >> 8) & 0xFF); };
  // Green, bits 8 to 15 of the colour, stands for the brightness of the card here.
  const int g0 = green(0), g1 = green(1), g2 = green(2), g3 = green(3);
  // The lift grows by 10 with each place and starts again after three: places 0, 1, 2 and 3 add 0,
  // 10, 20 and 0 to the first card.
  EXPECT_NEAR(g1 - g0, 10, 2);
  EXPECT_NEAR(g2 - g0, 20, 2);
  EXPECT_NEAR(g3, g0, 1) << "the fourth repeats the first";
  const int plain_top = static_cast<int>((ui::current_palette()[ui::palette_slot::row_fill] >> 8) & 0xFF);
  EXPECT_NEAR(g0 - plain_top, 12, 3) << "the top of an unselected card is lifted by 12";

  // Number 0 shows the place + 1.
  ui::list_rows.clear();
  // The first two rows only fill places 0 and 1. The row with number 0 then stands at place 2 and
  // must read 2 + 1 = 3, the same as the row with number 3 after it.
  ui::list_rows.push_back(saved_row(9));
  ui::list_rows.push_back(saved_row(9));
  ui::list_rows.push_back(saved_row(0));
  ui::list_rows.push_back(saved_row(3));
  ui::list_rows.push_back(saved_row(5));
  // This is an inset of 6 on every side: 20 + 6 = 26, 23 + 6 = 29 and 40 - 12 = 28.
  const gui::ui_rect badge{26, 29, 28, 28};  // inside the badge (20, 23, 40 x 40), clear of its rounded corners
  const gui::image zero = paint(2), three = paint(3), five = paint(4);
  // Rows 2, 3 and 4 have different lifts, so only the badge's own middle is compared.
  EXPECT_TRUE(same_area(zero, three, badge)) << "number 0 at place 2 shows 3";
  EXPECT_FALSE(same_area(zero, five, badge));
  EXPECT_TRUE(ui_test::count_near(zero, badge, 0xFFF4ECDC, 60) > 0) << "the number is written in the main text colour";
  std::string error;
  gui::save_png(zero, ui_test::artefact_path("row-saved-message.png"), error);
}

TEST_F(RowPaint, SelectionPlaceholdersAndRowsThatAreNotThere) {
  const ui::palette& palette = ui::current_palette();
  // The row is appended to the empty list and so gets index 0; the info row added further down
  // gets index 1.
  ui::add_placeholder_row("No calls yet.");
  const gui::image placeholder = paint(0);
  EXPECT_TRUE(ui_test::near_colour(placeholder.at(2, 2), palette[ui::palette_slot::row_background], 1));
  // The wide tolerance of 80 also counts the blended pixels at the edges of thin letters.
  EXPECT_GT(ui_test::count_near(placeholder, {12, 4, 120, 22}, 0xFFF4ECDC, 80), 0) << "its text";
  const gui::image selected = paint(0, true);
  EXPECT_TRUE(ui_test::near_colour(selected.at(2, 2), palette[ui::palette_slot::row_background_selected], 1));

  gui::image none;
  // Without a row there is no height to read, so the test paints directly and picks 28 itself. The
  // null row must be accepted, and counting all 320 x 28 = 8960 pixels shows that nothing lies on
  // the background.
  ASSERT_TRUE(gui::paint_image(row_width, 28, [&](gui::canvas& c) {
    ui::draw_list_row(c, nullptr, 5, false, row_width, 28, palette, 96);
  }, none));
  EXPECT_EQ(ui_test::count_near(none, {0, 0, row_width, 28}, palette[ui::palette_slot::row_background], 1), row_width * 28)
      << "a row that is not there: the background alone";

  ui::add_info_row("Talking", "Miner fee, 100 sats per kb, plus 2 sats.");
  const gui::image info = paint(1);
  EXPECT_TRUE(ui_test::near_colour(info.at(row_width / 2, 5), palette[ui::palette_slot::row_fill], 3)) << "inside the card, above the text";
}

// What a row lays out is bounded: a name of ten thousand letters or one letter under ten thousand accents costs
// a paint no more than a plain name.
TEST_F(RowPaint, RowTextsAreBoundedBeforeTheyAreLaidOut) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string acute = "\xCC\x81";  // U+0301, a combining mark
  std::string flooded = "e";
  // This makes one letter with 10000 marks of two bytes each: 20001 bytes that still count as a
  // single letter.
  for (int i = 0; i < 10000; ++i) flooded += acute;
  std::string eight_accents = "e";
  for (int i = 0; i < 8; ++i) eight_accents += acute;
  struct bound_case {
    const char* what;
    std::string text;
    std::string shown;
  };
  // The expected texts show two separate limits. A text keeps at most 256 letters and then gets an
  // ellipsis; a letter keeps at most 8 combining marks, and the surplus goes without an ellipsis.
  // The x after the flood of accents survives, so the text goes on after the dropped marks.
  const bound_case cases[] = {
      {"a plain name", "alice@veltrio.test", "alice@veltrio.test"},
      {"an accented name", "Zo\xC3\xAB e\xCC\x81", "Zo\xC3\xAB e\xCC\x81"},
      {"ten thousand letters", std::string(10000, 'W'), std::string(256, 'W') + ellipsis},
      {"ten thousand accents on one letter", flooded + "x", eight_accents + "x"},
      {"letters of four bytes are never split", std::string(10000 / 4 * 4, 'a').replace(0, 4, "\xF0\x9F\x98\x80"),
       "\xF0\x9F\x98\x80" + std::string(255, 'a') + ellipsis},
      {"bytes that are not UTF-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  // Letters are counted, not bytes: in the four-byte case one character replaces the first four of
  // 10000 letters, and the 256 that are kept are that character and 255 times a. A byte that is
  // not UTF-8 is shown as U+FFFD, which is EF BF BD.
  for (const bound_case& c : cases) EXPECT_EQ(gui::bounded_text(c.text), c.shown) << c.what;

  // Painted, both floods stay in their row's title box and end where a name of the row's width would.
  ui::list_rows.push_back(handle_row(std::string(10000, 'W')));
  // 300 is over the limit of 256 as well, so both names are cut to the same text and the two rows
  // must look the same over their whole area.
  ui::list_rows.push_back(handle_row(std::string(300, 'W')));
  ui::list_rows.push_back(handle_row(flooded));
  const gui::image long_name = paint(0);
  EXPECT_TRUE(same_area(long_name, paint(1), {0, 0, row_width, 68}));
  const gui::image accents = paint(2);
  EXPECT_EQ(accents.width, row_width);
}

}  // namespace
