// The card's background and Settings footer painted from explicit values: the theme and the resolution given,
// whatever the windows are at.
#include "ui/card_paint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/gui/snapshot.hpp"
#include "ui/card_layout.hpp"
#include "ui/palette.hpp"
#include "ui/ui_state.hpp"
#include "ui_fixture.hpp"

namespace {

namespace gui = platform::gui;

// The windows' resolution stays at 96 while the painter is handed 144, so a size taken from the
// global instead of the argument would put the footer outside the rectangle searched below.
TEST(CardPaint, TheGivenThemeAndResolutionAndTheFooterOnlyOnSettings) {
  ui::current_dpi.store(96);
  const ui::palette rose = ui::theme_palette(1);
  const int dpi = 144;
  struct face_case {
    ui::card_page page;
    bool update_available;
    gui::argb footer_colour;  // 0: no footer
  };
  int painted = 0;
  for (const face_case& c : {face_case{ui::card_page::settings, false, rose[ui::palette_slot::bright_text]},
                             {ui::card_page::settings, true, 0xFFFF5C48},
                             {ui::card_page::contacts, false, 0}}) {
    int w = 0, h = 0;
    // The Settings size serves for the Contacts face too, so the same footer rectangle lies inside
    // each picture and can be searched for text that should not be there.
    ui::card_client_size(ui::card_page::settings, w, h, dpi);
    ui::card_face face;
    face.page = c.page;
    face.update_available = c.update_available;
    face.footer_lines = {"example.com", "Version 0.005"};
    gui::image picture;
    ASSERT_TRUE(gui::paint_image(w, h, [&](gui::canvas& c2) { ui::paint_card_face(c2, w, h, face, rose, dpi); },
                                 picture));
    const std::string what = ui::card_page_title(c.page) + (c.update_available ? " with an update" : "");
    // Column 4 lies left of the footer, which starts at 8 at 96 dpi, so the samples meet the bare
    // gradient at its two ends.
    EXPECT_TRUE(ui_test::near_colour(picture.at(4, 0), rose[ui::palette_slot::card_top], 3)) << what;
    EXPECT_TRUE(ui_test::near_colour(picture.at(4, h - 1), rose[ui::palette_slot::card_bottom], 3)) << what;
    // The first line sits in the footer's target at this resolution.
    const gui::ui_rect footer = ui::card_footer_rect(w, false, dpi);
    if (c.footer_colour != 0) {
      EXPECT_GT(ui_test::count_near(picture, footer, c.footer_colour, 30), 20) << what;
    } else {
      // With no colour of its own to look for, the case without a footer is searched for the
      // bright text colour, and not one near pixel is allowed.
      EXPECT_EQ(ui_test::count_near(picture, footer, rose[ui::palette_slot::bright_text], 30), 0) << what;
    }
    std::string error;
    gui::save_png(picture, ui_test::artefact_path("card-face-" + std::to_string(++painted) + ".png"), error);
  }
  EXPECT_EQ(ui::current_dpi.load(), 96);
}

}  // namespace
