/*
 * Checks which colours the owner-drawn buttons get and how card buttons come out when painted. The
 * first test calls rectangular_button_colours row by row and draws nothing. The second paints
 * through draw_button into an in-memory image and compares pixels with the card's gradient, the
 * ring and the caption. Both set a theme_scope before reading current_palette, because the palette
 * follows the theme in force at that moment, and the painting test sets its dpi_scope before any
 * size goes through ui::S.
 */
#include "ui/owner_button.hpp"

#include <gtest/gtest.h>

#include <string>

#include "phone/settings.hpp"
#include "platform/gui/snapshot.hpp"
#include "ui/main_layout.hpp"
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
  // Rows for buttons without colours of their own compare with these two palette entries, while
  // the literal rows pin exact values.
  const gui::argb top = t[ui::palette_slot::accent_top], bottom = t[ui::palette_slot::accent_bottom];
  // Button 2020 with filter 1 rests as {bottom, top}, and holding it down swaps that back to {top,
  // bottom}. Button 2021 goes with filter 2, and 2023 stands pressed at 0 and 3 alike. For the
  // flash, tick / 1100 gives 0, 1 and 2 for the three ticks, and the lit pair is expected at 0 and
  // 2.
  const row rows[] = {
      {1001, "Connect", false, false, false, 0, 0, {0xFF40B0BA, 0xFF185A78}},
      {1001, "Connect", true, false, false, 0, 0, {0xFF185A78, 0xFF40B0BA}},  // pressing swaps
      {1001, "Disconnect", false, false, false, 0, 0, {0xFF966030, 0xFF5C341C}},
      {1001, "Disconnect", true, false, false, 0, 0, {0xFF5C341C, 0xFF966030}},
      {2002, "Use", false, false, false, 0, 0, {0xFF40B0BA, 0xFF185A78}},
      {1014, "Close", false, false, false, 0, 0, {0xFFC44048, 0xFF781C28}},
      {2041, "Deleted Recording", false, false, false, 0, 0, {0xFFC44048, 0xFF781C28}},
      {2039, "Black-gold", false, false, false, 0, 0, {0xFFB88C24, 0xFF0C0A08}},
      {1007, "Settings", false, false, false, 0, 0, {top, bottom}},  // unlisted: the theme's own pair
      {1007, "Settings", false, true, false, 0, 0, {0xFF464E5A, 0xFF2E343E}},
      // The filter buttons stand pressed while their filter is on; pressing one shows it raised.
      {2020, "Calls to", false, false, false, 1, 0, {bottom, top}},
      {2020, "Calls to", true, false, false, 1, 0, {top, bottom}},
      {2020, "Calls to", false, false, false, 2, 0, {top, bottom}},
      {2021, "Calls from", false, false, false, 2, 0, {bottom, top}},
      {2023, "Show all", false, false, false, 0, 0, {bottom, top}},
      {2023, "Show all", false, false, false, 3, 0, {bottom, top}},
      {2023, "Show all", false, false, false, 1, 0, {top, bottom}},
      // The Answer-phone button flashes while a message waits: lit in the even 1.1 s phases.
      {1005, "Answer-phone", false, false, true, 0, 0, {0xFF96DCFF, 0xFF2878D2}},
      {1005, "Answer-phone", false, false, true, 0, 1100, {top, bottom}},
      {1005, "Answer-phone", false, false, true, 0, 2200, {0xFF96DCFF, 0xFF2878D2}},
      {1005, "Answer-phone", false, false, false, 0, 0, {top, bottom}},
  };
  for (const row& r : rows) {
    // A fresh state per row keeps one row's filter, message flag or tick out of the next.
    ui::button_state state;
    state.new_message = r.new_message;
    state.call_filter = static_cast<ui::call_filter_mode>(r.call_filter);
    // The colour function receives no caption, so the row's text is turned into the connection
    // flag. Both captions of 1001 share one id and are told apart by this flag alone.
    state.wallet_connected = std::string(r.text) == "Disconnect";
    state.tick_ms = r.tick;
    const ui::colour_pair got = ui::rectangular_button_colours(r.id, r.pressed, r.disabled, state, t);
    EXPECT_EQ(got.top, r.expected.top) << r.id << " " << r.text << " pressed " << r.pressed << " filter "
                                       << r.call_filter << " tick " << r.tick;
    EXPECT_EQ(got.bottom, r.expected.bottom) << r.id << " " << r.text << " pressed " << r.pressed;
  }
  // Connect takes its colours from the connection it stands for, and only Connect does.
  ui::button_state connected;
  connected.wallet_connected = true;
  EXPECT_EQ(ui::rectangular_button_colours(ui::id_connect, false, false, connected, t).top, 0xFF966030u);
  EXPECT_EQ(ui::rectangular_button_colours(ui::id_settings, false, false, connected, t).top, top);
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
      ASSERT_TRUE(gui::paint_image(
          place.width, place.height,
          [&](gui::canvas& c) {
            const std::string text = id == 2012 ? "Gold" : "Green";
            const gui::draw_item item{id, c, place.width, place.height, false, false, text};
            // The picture is only as big as the button and starts at 0,0. The button's place and
            // the card's size are passed along so that the part of the card's background behind it
            // can be painted in the corners.
            ui::draw_button(item, {ui::button_parent::card_window, place, card_w, card_h}, ui::read_button_state(), t,
                            dpi);
          },
          picture));
      std::string error;
      // Saved before the pixel checks, so there is a picture to look at when one of them fails. Id
      // and dpi in the name keep the four pictures apart.
      EXPECT_TRUE(gui::save_png(
          picture, ui_test::artefact_path("button-" + std::to_string(id) + "-" + std::to_string(dpi) + ".png"), error));
      // The corner outside the rounded rectangle shows the card's gradient at that height.
      const double u = (place.y + 0.5) / card_h;
      // u is taken at the centre of the button's top pixel row: with a top of 150 on a card 300
      // high it is 150.5 / 300, about 0.502.
      const gui::argb corner = picture.at(0, 0);
      gui::argb expected = 0xFF000000;
      // Each colour channel is blended by itself and put back at its shift, with alpha fixed at
      // 0xFF. A channel running from 10 to 30 at u = 0.5 gives 20.
      for (int shift : {16, 8, 0}) {
        const int a = (t[ui::palette_slot::card_top] >> shift) & 0xFF;
        const int b = (t[ui::palette_slot::card_bottom] >> shift) & 0xFF;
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
