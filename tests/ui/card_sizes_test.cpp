#include <gtest/gtest.h>

#include <string>

#include "ui/card_layout.hpp"
#include "ui/ui_state.hpp"
#include "card_pages.hpp"

namespace {

using platform::gui::ui_rect;

class CardSizes : public ::testing::Test {
 protected:
  void TearDown() override { ui::current_dpi.store(96); }
};

TEST_F(CardSizes, EveryPageHasItsTitleAndClientSize) {
  ui::current_dpi.store(96);
  for (const ui_test::card_page_case& c : ui_test::card_pages_at_96_dpi) {
    int w = 0, h = 0;
    ui::card_client_size(c.page, w, h);
    EXPECT_EQ(w, c.width) << c.page;
    EXPECT_EQ(h, c.height) << c.page;
    EXPECT_EQ(ui::card_page_title(c.page), c.title);
  }
  EXPECT_EQ(ui::card_page_title(0), "");
  EXPECT_EQ(ui::card_page_title(12), "");

  ui::current_dpi.store(144);
  int w = 0, h = 0;
  ui::card_client_size(11, w, h);
  EXPECT_EQ(w, 420);
  EXPECT_EQ(h, 534) << "each term scaled on its own: 24 + 6 x (63 + 18) - 18 + 42";
}

TEST_F(CardSizes, TheButtonGridAndTheFooterTarget) {
  ui::current_dpi.store(96);
  const ui::button_rows three = ui::button_rows_layout(280, 3);
  ASSERT_EQ(three.rows.size(), 3u);
  EXPECT_EQ(three.rows[0], (ui_rect{18, 16, 244, 42}));
  EXPECT_EQ(three.rows[2], (ui_rect{18, 124, 244, 42}));
  EXPECT_EQ(three.bottom, 166);
  EXPECT_EQ(ui::button_rows_layout(280, 0).rows.size(), 1u) << "clamped to 1..6";
  EXPECT_EQ(ui::button_rows_layout(280, 9).rows.size(), 6u);
  EXPECT_EQ(ui::settings_rows_layout(280).rows, ui::button_rows_layout(280, 6).rows);

  EXPECT_EQ(ui::card_footer_rect(280, false), (ui_rect{8, 342, 264, 22}));
  EXPECT_EQ(ui::card_footer_rect(280, true).height - ui::card_footer_rect(280, false).height, 26);

  ui::current_dpi.store(120);  // 1.25: 42 -> 53 (52.5 rounded up), 12 -> 15, 16 -> 20
  const ui::button_rows scaled = ui::button_rows_layout(350, 2);
  EXPECT_EQ(scaled.rows[1].y, 20 + 53 + 15);
  EXPECT_EQ(scaled.rows[1].height, 53);
}

TEST_F(CardSizes, CaptionsForStoredValuesOutsideTheirSteps) {
  struct caption_case {
    std::string got, expected;
  };
  for (const caption_case& c :
       {caption_case{ui::notify_caption(0), "Notifications all"}, {ui::notify_caption(1), "Notifications sound"},
        {ui::notify_caption(2), "Notifications vibrate"}, {ui::notify_caption(3), "Notifications off"},
        {ui::notify_caption(7), "Notifications all"}, {ui::fee_caption(25), "Connection fee 25 sat/s"}}) {
    EXPECT_EQ(c.got, c.expected);
  }
}

}  // namespace
