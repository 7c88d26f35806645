/*
 * Checks the card's titles, sizes, control places and captions as plain numbers, with no window
 * opened. Layout calls without a resolution work from the global ui::current_dpi, so a test stores
 * one before them; calls that are given a resolution must keep to it whatever the global says.
 * Exact rectangles pin down the button grid, the footer and the Contacts page, while the other
 * pages are held to general rules: the right controls, inside the client, none over another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "ui/card_captions.hpp"
#include "ui/card_layout.hpp"
#include "ui/ui_state.hpp"
#include "card_pages.hpp"

namespace {

using platform::gui::ui_rect;

// The resolution is shared by the whole process, so it goes back to 96 here, where it is reached
// even if an ASSERT leaves a test early.
class CardSizes : public ::testing::Test {
 protected:
  void TearDown() override { ui::current_dpi.store(96); }
};

TEST_F(CardSizes, EveryPageHasItsTitleAndClientSize) {
  ui::current_dpi.store(96);
  // The card window's test walks the same table, so the layout and the real window are held to one
  // set of sizes.
  for (const ui_test::card_page_case& c : ui_test::card_pages_at_96_dpi) {
    int w = 0, h = 0;
    ui::card_client_size(c.page, w, h);
    EXPECT_EQ(w, c.width) << c.title;
    EXPECT_EQ(h, c.height) << c.title;
    EXPECT_EQ(ui::card_page_title(c.page), c.title);
  }
  EXPECT_EQ(ui::card_page_title(ui::card_page::none), "");
  // A number that belongs to no page gives an empty title, just as none does.
  EXPECT_EQ(ui::card_page_title(static_cast<ui::card_page>(12)), "");

  ui::current_dpi.store(144);
  int w = 0, h = 0;
  ui::card_client_size(ui::card_page::themes, w, h);
  EXPECT_EQ(w, 420);
  EXPECT_EQ(h, 534) << "each term scaled on its own: 24 + 6 x (63 + 18) - 18 + 42";
}

TEST_F(CardSizes, TheButtonGridAndTheFooterTarget) {
  ui::current_dpi.store(96);
  const ui::button_rows three = ui::button_rows_layout(280, 3);
  ASSERT_EQ(three.rows.size(), 3u);
  // Rows are 42 high with 12 between them, so they start 54 apart: the third is at 16 + 2 x 54 =
  // 124 and ends at 166. The width is the client's 280 less 18 on each side.
  EXPECT_EQ(three.rows[0], (ui_rect{18, 16, 244, 42}));
  EXPECT_EQ(three.rows[2], (ui_rect{18, 124, 244, 42}));
  EXPECT_EQ(three.bottom, 166);
  // A count outside the range still gives a usable grid, so a caller cannot rely on getting as
  // many rows as it asked for.
  EXPECT_EQ(ui::button_rows_layout(280, 0).rows.size(), 1u) << "clamped to 1..6";
  EXPECT_EQ(ui::button_rows_layout(280, 9).rows.size(), 6u);
  EXPECT_EQ(ui::settings_rows_layout(280).rows, ui::button_rows_layout(280, 6).rows);

  // The six Settings rows end at 16 + 6 x 42 + 5 x 12 = 328, and the footer starts 14 below. With
  // an update it is 26 higher, 48 in place of 22.
  EXPECT_EQ(ui::card_footer_rect(280, false), (ui_rect{8, 342, 264, 22}));
  EXPECT_EQ(ui::card_footer_rect(280, true).height - ui::card_footer_rect(280, false).height, 26);

  ui::current_dpi.store(120);  // 1.25: 42 -> 53 (52.5 rounded up), 12 -> 15, 16 -> 20
  const ui::button_rows scaled = ui::button_rows_layout(350, 2);
  // Each length is rounded before it is added, which gives 88. Scaling the sum of 70 in one go
  // would give 87.5, so the order of rounding matters to the pixel.
  EXPECT_EQ(scaled.rows[1].y, 20 + 53 + 15);
  EXPECT_EQ(scaled.rows[1].height, 53);
}

TEST_F(CardSizes, CaptionsForStoredValuesOutsideTheirSteps) {
  struct caption_case {
    std::string got, expected;
  };
  // A stored 7 lies outside the four notification modes and reads as the first of them, while a
  // fee of 25 is shown as it stands.
  for (const caption_case& c :
       {caption_case{ui::notify_caption(0), "Notifications all"}, {ui::notify_caption(1), "Notifications sound"},
        {ui::notify_caption(2), "Notifications vibrate"}, {ui::notify_caption(3), "Notifications off"},
        {ui::notify_caption(7), "Notifications all"}, {ui::fee_caption(25), "Connection fee 25 sat/s"}}) {
    EXPECT_EQ(c.got, c.expected);
  }
}

// The places come from the arguments alone: a page laid out for 144 dpi while the windows are at 96.
TEST_F(CardSizes, EachPageShowsItsOwnControlsInsideItsClientWithoutOverlaps) {
  using enum ui::card_page;
  // What a page must show: whether it has a list and an edit field, and the exact set of its
  // buttons. A button added to or taken from a page has to be entered here as well.
  struct page_case {
    ui::card_page page;
    bool list, edit;
    std::set<int> buttons;
  };
  const page_case cases[] = {
      {contacts, true, true, {ui::id_add_contact, ui::id_remove_contact, ui::id_use_contact, ui::id_close_card}},
      {answer_phone, true, false,
       {ui::id_save_message, ui::id_delete_message, ui::id_play_message, ui::id_pause_playback, ui::id_stop_playback,
        ui::id_record_greeting, ui::id_play_greeting, ui::id_delete_greeting, ui::id_answer_phone_switch,
        ui::id_open_saved_messages}},
      {saved_messages, true, false,
       {ui::id_play_message, ui::id_pause_playback, ui::id_stop_playback, ui::id_delete_message,
        ui::id_answer_phone_switch}},
      {settings, false, false,
       {ui::id_open_call_history, ui::id_open_blocked, ui::id_open_sounds, ui::id_open_fees, ui::id_open_options,
        ui::id_open_themes}},
      {call_history, true, false,
       {ui::id_calls_to, ui::id_calls_from, ui::id_show_all_calls, ui::id_hide_call, ui::id_close_card}},
      {fee_list, true, false, {ui::id_close_card}},
      {blocked, true, true, {ui::id_block_handle, ui::id_unblock_handle, ui::id_close_card}},
      {sounds, false, false, {ui::id_output_device, ui::id_volume, ui::id_back_to_settings}},
      {fees, false, false, {ui::id_open_fee_list, ui::id_connection_fee, ui::id_back_to_settings}},
      {options, false, false,
       {ui::id_notifications, ui::id_display_unit, ui::id_startup_entry, ui::id_back_to_settings}},
      {themes, false, false,
       {ui::id_theme_blue, ui::id_theme_rose, ui::id_theme_gold, ui::id_theme_green, ui::id_theme_black_gold,
        ui::id_back_to_settings}},
  };
  ui::current_dpi.store(96);
  for (const int dpi : {96, 144}) {
    for (const page_case& c : cases) {
      const std::string what = ui::card_page_title(c.page) + " at " + std::to_string(dpi);
      int w = 0, h = 0;
      ui::card_client_size(c.page, w, h, dpi);
      // The size and the places have to be worked out at the same resolution, since the check for
      // the client's edges below compares the two.
      const ui::card_page_places places = ui::card_page_layout(c.page, w, h, dpi);
      EXPECT_EQ(places.list.has_value(), c.list) << what;
      EXPECT_EQ(places.edit.has_value(), c.edit) << what;
      std::set<int> shown;
      std::vector<ui_rect> taken;
      for (const ui::placed_control& b : places.buttons) {
        shown.insert(b.id);
        taken.push_back(b.place);
        // Buttons on pages with a list are 40 high and on menu pages 42, which makes 60 and 63 at
        // 144 dpi.
        EXPECT_EQ(b.place.height, platform::gui::scale(c.list ? 40 : 42, dpi)) << what << " " << b.id;
      }
      EXPECT_EQ(shown, c.buttons) << what;
      // A set keeps an id once, so it is smaller than the list of buttons if one was placed twice.
      EXPECT_EQ(shown.size(), places.buttons.size()) << what << ": a button placed twice";
      if (places.list) taken.push_back(*places.list);
      if (places.edit) taken.push_back(*places.edit);
      for (std::size_t i = 0; i < taken.size(); ++i) {
        const ui_rect& a = taken[i];
        EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.width > 0 && a.height > 0 && a.x + a.width <= w && a.y + a.height <= h)
            << what << ": control " << i << " outside the client";
        for (std::size_t j = i + 1; j < taken.size(); ++j) {
          const ui_rect& b = taken[j];
          // Two rectangles are apart when one ends before the other begins on either axis. Edges
          // that touch count as apart, as the right and bottom edges are not part of a rectangle.
          const bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y ||
                             b.y + b.height <= a.y;
          EXPECT_TRUE(apart) << what << ": controls " << i << " and " << j << " overlap";
        }
      }
    }
  }
  // Laying out for another resolution must leave the windows' own untouched.
  EXPECT_EQ(ui::current_dpi.load(), 96);
  // The page none gets no controls even with a real client size.
  const ui::card_page_places nothing = ui::card_page_layout(none, 460, 460, 96);
  EXPECT_FALSE(nothing.list || nothing.edit || !nothing.buttons.empty());
}

TEST_F(CardSizes, TheContactsPageAtItsSize) {
  const ui::card_page_places places = ui::card_page_layout(ui::card_page::contacts, 460, 460, 96);
  // Down the page: the list ends at 286, the edit field follows 16 below and ends at 338, the
  // button row starts at 354, and Close starts 10 under that row and ends 16 above the bottom
  // edge.
  EXPECT_EQ(places.list, (ui_rect{16, 16, 428, 270}));
  EXPECT_EQ(places.edit, (ui_rect{16, 302, 428, 36}));
  ASSERT_EQ(places.buttons.size(), 4u);
  // The three columns share 428 less two gaps of 16, so each is 132 wide and they start at 16, 164
  // and 312.
  const ui::placed_control expected[] = {{ui::id_add_contact, {16, 354, 132, 40}},
                                         {ui::id_remove_contact, {164, 354, 132, 40}},
                                         {ui::id_use_contact, {312, 354, 132, 40}},
                                         {ui::id_close_card, {16, 404, 428, 40}}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(places.buttons[i].id, expected[i].id) << i;
    EXPECT_EQ(places.buttons[i].place, expected[i].place) << i;
  }
}

}  // namespace
