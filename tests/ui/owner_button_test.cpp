#include "ui/owner_button.hpp"

#include <gtest/gtest.h>

#include <string>

#include "phone/settings.hpp"
#include "platform/gui/snapshot.hpp"
#include "ui/palette.hpp"
#include "ui/ui_state.hpp"
#include "ui_fixture.hpp"
#include "ui_scopes.hpp"

namespace {

namespace gui = platform::gui;
using ui_test::dpi_scope;
using ui_test::theme_scope;

TEST(OwnerButton, ColourPairs) {
  const theme_scope rose(1);
  const ui::palette& t = ui::current_palette();
  struct row {
    int id;
    const char* text;
    bool pressed, disabled, new_message;
    int call_filter;
    std::uint64_t tick;
    ui::colour_pair expected;
  };
  const row rows[] = {
      {1001, "Connect", false, false, false, 0, 0, {0x00BAB040, 0x00785A18}},
      {1001, "Connect", true, false, false, 0, 0, {0x00785A18, 0x00BAB040}},  // pressing swaps
      {1001, "Disconnect", false, false, false, 0, 0, {0x00306096, 0x001C345C}},
      {1001, "Disconnect", true, false, false, 0, 0, {0x001C345C, 0x00306096}},
      {2002, "Use", false, false, false, 0, 0, {0x00BAB040, 0x00785A18}},
      {1014, "Close", false, false, false, 0, 0, {0x004840C4, 0x00281C78}},
      {2041, "Deleted Recording", false, false, false, 0, 0, {0x004840C4, 0x00281C78}},
      {2039, "Black-gold", false, false, false, 0, 0, {0x00248CB8, 0x00080A0C}},
      {1007, "Settings", false, false, false, 0, 0, {t[17], t[18]}},  // unlisted: the theme's own pair
      {1007, "Settings", false, true, false, 0, 0, {0x005A4E46, 0x003E342E}},
      // The filter buttons stand pressed while their filter is on; pressing one shows it raised.
      {2020, "Calls to", false, false, false, 1, 0, {t[18], t[17]}},
      {2020, "Calls to", true, false, false, 1, 0, {t[17], t[18]}},
      {2020, "Calls to", false, false, false, 2, 0, {t[17], t[18]}},
      {2021, "Calls from", false, false, false, 2, 0, {t[18], t[17]}},
      {2023, "Show all", false, false, false, 0, 0, {t[18], t[17]}},
      {2023, "Show all", false, false, false, 3, 0, {t[18], t[17]}},
      {2023, "Show all", false, false, false, 1, 0, {t[17], t[18]}},
      // The Answer-phone button flashes while a message waits: lit in the even 1.1 s phases.
      {1005, "Answer-phone", false, false, true, 0, 0, {0x00FFDC96, 0x00D27828}},
      {1005, "Answer-phone", false, false, true, 0, 1100, {t[17], t[18]}},
      {1005, "Answer-phone", false, false, true, 0, 2200, {0x00FFDC96, 0x00D27828}},
      {1005, "Answer-phone", false, false, false, 0, 0, {t[17], t[18]}},
  };
  for (const row& r : rows) {
    ui::button_state state;
    state.new_message = r.new_message;
    state.call_filter = r.call_filter;
    state.tick_ms = r.tick;
    const ui::colour_pair got = ui::rectangular_button_colours(r.id, r.text, r.pressed, r.disabled, state);
    EXPECT_EQ(got.top, r.expected.top) << r.id << " " << r.text << " pressed " << r.pressed << " filter " << r.call_filter
                                       << " tick " << r.tick;
    EXPECT_EQ(got.bottom, r.expected.bottom) << r.id << " " << r.text << " pressed " << r.pressed;
  }
}

// A card button on the card's background; the current theme's button gets a light outer ring.
TEST(OwnerButton, CardButtonsOverTheCardBackgroundWithTheCurrentThemeRinged) {
  for (int dpi : {96, 144}) {
    const dpi_scope at(dpi);
    const theme_scope gold(2);
    const ui::palette& t = ui::current_palette();
    const int card_w = ui::S(400), card_h = ui::S(300);
    for (int id : {2012, 2013}) {
      const gui::ui_rect place{ui::S(100), ui::S(150), ui::S(120), ui::S(36)};
      gui::image picture;
      ASSERT_TRUE(gui::paint_image(place.width, place.height, [&](gui::canvas& c) {
        const std::string text = id == 2012 ? "Gold" : "Green";
        const gui::draw_item item{id, c, place.width, place.height, false, false, text};
        ui::draw_button(item, {ui::button_parent::card_window, place, card_w, card_h}, ui::read_button_state());
      }, picture));
      std::string error;
      EXPECT_TRUE(gui::save_png(picture, ui_test::artefact_path("button-" + std::to_string(id) + "-" +
                                                                std::to_string(dpi) + ".png"), error));
      // The corner outside the rounded rectangle shows the card's gradient at that height.
      const double u = (place.y + 0.5) / card_h;
      const gui::argb corner = picture.at(0, 0);
      gui::argb expected = 0xFF000000;
      for (int shift : {16, 8, 0}) {
        const int a = (t[6] >> shift) & 0xFF, b = (t[7] >> shift) & 0xFF;
        expected |= static_cast<gui::argb>(std::lround(a + (b - a) * u)) << shift;
      }
      EXPECT_TRUE(ui_test::near_colour(corner, expected, 3)) << std::hex << corner << " " << expected;
      // The ring: light along the top edge's middle only on the current theme's button.
      const int ringed = ui_test::count_near(picture, {place.width / 4, 0, place.width / 2, 2}, 0xFFF8F4E6, 60);
      if (id == 2012) {
        EXPECT_GT(ringed, place.width / 4) << dpi;
      } else {
        EXPECT_EQ(ringed, 0) << dpi;
      }
      // The caption, centred.
      EXPECT_GT(ui_test::count_near(picture, {0, 0, place.width, place.height}, 0xFFF6F2E6, 20), 20);
    }
  }
}

}  // namespace
