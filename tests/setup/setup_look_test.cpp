/*
 * Checks the look of the setup window without opening one: layouts are compared as plain numbers,
 * and the window or a single button is painted into an image in memory whose pixels are compared
 * with the setup's named colours. The painting tests fill a setup_picture and pass it to paint,
 * which adds fonts and a layout and hands back the image, the hit rectangles filled in by the
 * painter and the layout used, so sample points can be derived from that layout. The fixed pixel
 * numbers in those tests hold for 96 dpi, where the client area is 800 by 820.
 */
#include "setup/setup_look.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/logo.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;
using setup::setup_layout;
using setup::setup_picture;

// The 120 dpi row is not simply the 96 dpi row times 1.25. The field width would be 707.5, rounded
// to 708, but it is what BROWSE leaves over: BROWSE starts at 1000 - 175 - 50 = 775, and 775 less
// a gap of 18 and a margin of 50 is 707. In the same way the button starts at (1000 - 325) / 2 =
// 337, not at 338. At 144 dpi such differences cannot show, because the 96 dpi figures are even
// and scale by 1.5 without a fraction.
TEST(SetupLayout, TheDesignAtThreeResolutions) {
  struct row {
    int dpi;
    // Filled by position in the rows below, so a member added to setup_layout or moved within it
    // has to be added or moved there too.
    setup_layout want;
  };
  // margin logo_size logo_top text_left field_top field_height field_width browse_left browse_width note_top
  // check_top check_step status_top footer_top progress_top button_left button_top button_width button_height
  // client_width client_height
  const std::vector<row> rows = {
      {96, {40, 128, 28, 190, 300, 44, 566, 620, 140, 366, 402, 38, 704, 576, 730, 270, 744, 260, 56, 800, 820}},
      {120, {50, 160, 35, 238, 375, 55, 707, 775, 175, 458, 503, 48, 879, 719, 912, 337, 930, 325, 70, 1000, 1025}},
      {144, {60, 192, 42, 285, 450, 66, 849, 930, 210, 549, 603, 57, 1056, 864, 1095, 405, 1116, 390, 84, 1200, 1230}},
  };
  for (const row& r : rows) EXPECT_EQ(setup::compute_layout(r.dpi), r.want) << r.dpi << " dpi";
}

TEST(SetupLayout, ALargerClientAreaKeepsTheLeftTopAndBottomDistances) {
  const setup_layout base = setup::compute_layout(96);
  struct row {
    int dpi, width, height;
  };
  // In the first row the button leaves 1001 - 260 = 741 pixels, so it starts at 370 and the odd
  // pixel falls to its right. The field takes the 201 extra pixels and grows from 566 to 767.
  for (const row& r : {row{96, 1001, 1000}, row{120, 1301, 1100}}) {
    const setup_layout standard = setup::compute_layout(r.dpi);
    const setup_layout big = setup::compute_layout(r.dpi, r.width, r.height);
    SCOPED_TRACE(r.dpi);
    EXPECT_EQ(big.client_width, r.width);
    EXPECT_EQ(big.client_height, r.height);
    // From the left and the top: unchanged.
    EXPECT_EQ(big.margin, standard.margin);
    EXPECT_EQ(big.text_left, standard.text_left);
    EXPECT_EQ(big.field_top, standard.field_top);
    EXPECT_EQ(big.check_top, standard.check_top);
    // BROWSE keeps its margin from the right edge; the field takes the rest.
    EXPECT_EQ(big.browse_left + big.browse_width + big.margin, r.width);
    EXPECT_EQ(big.field_width - standard.field_width, r.width - standard.client_width);
    // Centred in integer division (an odd width rounds down).
    EXPECT_EQ(big.button_left, (r.width - big.button_width) / 2);
    // From the bottom: unchanged.
    for (auto field : {&setup_layout::button_top, &setup_layout::progress_top, &setup_layout::status_top,
                       &setup_layout::footer_top}) {
      // Compared as distances from the bottom edge: at 96 dpi the button's top stays 820 - 744 =
      // 76 pixels above it, which puts it at 924 in a client area 1000 high.
      EXPECT_EQ(r.height - big.*field, standard.client_height - standard.*field);
    }
  }
  // A width or height of 0 stands for the standard size at that dpi, so 0 with 900 keeps the width
  // at 800 and changes the height alone.
  EXPECT_EQ(setup::compute_layout(96, 0, 900).client_width, base.client_width) << "each dimension on its own";
  EXPECT_EQ(setup::compute_layout(96, 0, 900).client_height, 900);
  // Every term rounds on its own: at 120 dpi 22 and 14 scale to 28 and 18 (27.5 and 17.5 rounded up).
  EXPECT_EQ(setup::s(22, 120), 28);
  EXPECT_EQ(setup::s(14, 120), 18);
}

TEST(SetupFonts, LinesAreAsHighAsTheDesignsCellHeights) {
  for (int dpi : {96, 144}) {
    const setup::setup_fonts fonts = setup::create_setup_fonts(dpi);
    struct row {
      const text_style& style;
      int cell;
    };
    // The rows hold references into fonts, which therefore has to live as long as this loop. At
    // 144 dpi a cell of 22 becomes 33, and the measured line may miss that by one pixel.
    for (const row& r : {row{fonts.body_font, 22}, row{fonts.heading_font, 42}, row{fonts.label_font, 18},
                         row{fonts.address_font, 22}}) {
      EXPECT_NEAR(measure_text("Ag", r.style).height, setup::s(r.cell, dpi), 1) << dpi << " dpi, " << r.cell;
    }
    EXPECT_TRUE(fonts.address_font.underline);
    EXPECT_EQ(fonts.heading_font.weight, 700);
    EXPECT_EQ(fonts.label_font.family, "Consolas");
  }
}

// What one paint leaves for the checks. The pixels and the hit rectangles come from the same call,
// so both can be held against the one layout.
struct painted {
  image picture;
  setup::setup_hit_rects hits;
  setup_layout layout;
};

// The picture is taken by value: the fonts, layout and home page set here do not reach the
// caller's copy, so a test can paint the same picture again at another dpi or in another mode.
painted paint(setup_picture in, int dpi = 96) {
  static std::vector<setup::setup_fonts> kept;  // the picture holds a pointer to them
  kept.reserve(8);
  kept.push_back(setup::create_setup_fonts(dpi));
  // Taken after the push_back, which may move the stored fonts once there are more than eight. The
  // pointer is used only until paint_image returns, so a move in a later call concerns no picture
  // that is still being painted.
  in.fonts = &kept.back();
  in.layout = setup::compute_layout(dpi);
  if (in.home_page.empty()) in.home_page = "https://quorvane.example/";
  painted out;
  out.layout = in.layout;
  // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
  EXPECT_TRUE(paint_image(in.layout.client_width, in.layout.client_height,
                          [&](canvas& c) { setup::paint_setup_window(c, in, out.hits); }, out.picture));
  return out;
}

TEST(SetupPainting, BackgroundFrameSeparatorAndAddresses) {
  image logo;
  ASSERT_TRUE(logo_image(128, logo));
  setup_picture in;
  in.logo = &logo;
  const painted p = paint(in);
  const setup_layout& l = p.layout;
  ASSERT_EQ(p.picture.width, 800);
  ASSERT_EQ(p.picture.height, 820);
  for (auto [x, y] : {std::pair{3, 3}, {790, 500}, {400, 260}, {l.margin + 3, l.footer_top - 10}}) {
    EXPECT_EQ(p.picture.at(x, y), setup::colour_background) << x << "," << y;
  }
  EXPECT_EQ(p.picture.at(400, 28 + 128 + 34), setup::colour_line) << "the separator";
  EXPECT_EQ(p.picture.at(l.margin, l.field_top + 20), setup::colour_line) << "the field frame";
  // The frame lies inside the field's width: with a margin of 40 and a width of 566 its right
  // border is column 605, and column 606 is background again.
  EXPECT_EQ(p.picture.at(l.margin + l.field_width - 1, l.field_top + 20), setup::colour_line);
  EXPECT_EQ(p.picture.at(l.margin + 3, l.field_top + 3), setup::colour_field);
  EXPECT_EQ(p.picture.at(l.margin + l.field_width, l.field_top + 20), setup::colour_background);
  // The two counts work as a pair. More than 0 background pixels show that the corners let the
  // background through, and fewer than 128 * 128 / 2 = 8192 show that a logo was drawn at all.
  EXPECT_GT(ui_test::count_near(p.picture, {l.margin, l.logo_top, l.logo_size, l.logo_size}, setup::colour_background,
                                2),
            0)
      << "the logo's transparent corners";
  EXPECT_LT(ui_test::count_near(p.picture, {l.margin, l.logo_top, l.logo_size, l.logo_size}, setup::colour_background,
                                2),
            l.logo_size * l.logo_size / 2);
  // The addresses' hit rectangles are their drawn lines narrowed to the text.
  EXPECT_EQ(p.hits.home_page_rect.x, l.margin);
  EXPECT_EQ(p.hits.home_page_rect.y, l.footer_top + 44);
  EXPECT_EQ(p.hits.home_page_rect.height, 24);
  EXPECT_EQ(p.hits.wallet_page_rect.y, l.footer_top + 66);
  EXPECT_GT(p.hits.home_page_rect.width, 100);
  EXPECT_GT(p.hits.wallet_page_rect.width, p.hits.home_page_rect.width) << "the wallet page is longer";
  // A rectangle covering the whole line between the margins would be 720 wide, so this fails if
  // the width is not cut down to the text.
  EXPECT_LT(p.hits.wallet_page_rect.width, 800 - 2 * l.margin);
  EXPECT_GT(ui_test::count_near(p.picture, p.hits.home_page_rect, setup::colour_mint), 20);
  EXPECT_EQ(setup::wallet_page_address("https://quorvane.example/"), "https://quorvane.example/keldra/");
}

TEST(SetupPainting, TheProgressTrackAndItsFill) {
  struct row {
    int percent;
    int filled;  // pixels of the 720-pixel track
  };
  for (const row& r : {row{0, 0}, row{20, 144}, row{100, 720}}) {
    setup_picture in;
    in.progress_percent = r.percent;
    const painted p = paint(in);
    const setup_layout& l = p.layout;
    const int y = l.progress_top + 5;
    SCOPED_TRACE(r.percent);
    // Each end of the range skips the checks it has no pixel for: at 0 percent margin + filled - 1
    // would lie left of the track, at 100 percent margin + filled would lie right of it. At 20
    // percent the fill covers columns 40 to 183 and the bare track starts at 184.
    if (r.filled > 0) {
      EXPECT_EQ(p.picture.at(l.margin, y), setup::colour_primary);
      EXPECT_EQ(p.picture.at(l.margin + r.filled - 1, y), setup::colour_primary);
    }
    if (r.filled < 720) {
      EXPECT_EQ(p.picture.at(l.margin + r.filled, y), setup::colour_field);
      EXPECT_EQ(p.picture.at(l.margin + 719, y), setup::colour_field);
    }
    EXPECT_EQ(p.picture.at(l.margin + 720, y), setup::colour_background) << "the track ends a margin from the edge";
    EXPECT_EQ(p.picture.at(l.margin + 10, l.progress_top + 10), setup::colour_background) << "ten pixels high";
  }
}

// Pixels of each check row's box: its fill away from the mark, and how many pixels of the mark's colour it holds.
struct box_look {
  argb fill = 0;
  int mark_pixels = 0;
};
// Rows count from 0. The fill is read 4 pixels in from the left and the top, past the border and
// one line above the area in which the mark's pixels are counted.
box_look look_of_box(const painted& p, int row) {
  const int left = p.layout.margin;
  const int top = p.layout.check_top + row * p.layout.check_step;
  return {p.picture.at(left + 4, top + 4), ui_test::count_near(p.picture, {left + 4, top + 5, 14, 13}, setup::colour_mint)};
}

TEST(SetupPainting, CheckRowsShowTheirFlagsAndRemovalShowsNone) {
  setup_picture in;
  in.want_desktop_shortcut = true;
  in.want_start_menu = false;
  in.launch_when_done = true;
  const painted install = paint(in);
  EXPECT_EQ(look_of_box(install, 0).fill, setup::colour_raised);
  EXPECT_GT(look_of_box(install, 0).mark_pixels, 10);
  EXPECT_EQ(look_of_box(install, 1).fill, setup::colour_field);
  EXPECT_EQ(look_of_box(install, 1).mark_pixels, 0);
  EXPECT_EQ(install.picture.at(install.layout.margin, install.layout.check_top + install.layout.check_step + 11),
            setup::colour_line)
      << "an empty box's border";
  EXPECT_EQ(look_of_box(install, 2).fill, setup::colour_raised);
  const setup_layout& l = install.layout;
  const ui_rect labels{l.margin + 32, l.check_top, 300, 3 * l.check_step};
  EXPECT_GT(ui_test::count_near(install.picture, labels, setup::colour_cream), 30);
  const ui_rect note{l.margin, l.note_top, 400, 26};
  EXPECT_GT(ui_test::count_near(install.picture, note, setup::colour_mint, 20), 10) << "the install note";

  // Only the mode changes. The flags keep the values that drew two marks above, so rows that are
  // now bare can only come from removal mode.
  in.uninstall_mode = true;
  const painted removal = paint(in);
  EXPECT_EQ(look_of_box(removal, 0).fill, setup::colour_background);
  // With a tolerance of 0 and a count equal to the whole area, 600 * 114 = 68400, not one pixel
  // may differ from the background.
  EXPECT_EQ(ui_test::count_near(removal.picture, {l.margin, l.check_top - 2, 600, 3 * l.check_step}, setup::colour_background, 0),
            600 * 3 * l.check_step)
      << "no boxes and no labels";
  EXPECT_EQ(ui_test::count_near(removal.picture, note, setup::colour_mint, 20), 0);
  EXPECT_GT(ui_test::count_near(removal.picture, note, setup::colour_muted, 20), 10) << "the removal note is muted";
  // The removal subtitle wraps onto a second line within its box; the install's stays on one.
  const ui_rect second_line{l.text_left, l.logo_top + 117, 800 - l.text_left - l.margin, 25};
  EXPECT_EQ(ui_test::count_near(install.picture, second_line, setup::colour_muted, 20), 0);
  EXPECT_GT(ui_test::count_near(removal.picture, second_line, setup::colour_muted, 20), 0);

  std::string error;
  image logo;
  ASSERT_TRUE(logo_image(128, logo));
  in.logo = &logo;
  in.progress_percent = 40;
  // These pictures are for looking at; the test itself checks only that they could be saved.
  EXPECT_TRUE(save_png(paint(in).picture, ui_test::artefact_path("setup-removal.png"), error)) << error;
  in.uninstall_mode = false;
  EXPECT_TRUE(save_png(paint(in).picture, ui_test::artefact_path("setup-install.png"), error)) << error;
  EXPECT_TRUE(save_png(paint(in, 144).picture, ui_test::artefact_path("setup-install-144dpi.png"), error)) << error;
}

TEST(SetupPainting, FlatButtonsAtRestAndActive) {
  struct row {
    bool primary;
    bool hovered;
    bool pressed;
    argb fill;
    argb border;
  };
  const setup::setup_fonts fonts = setup::create_setup_fonts(96);
  for (const row& r : {row{true, false, false, setup::colour_primary, setup::colour_mint},
                       row{true, true, false, setup::colour_line, setup::colour_mint},
                       row{true, false, true, setup::colour_line, setup::colour_mint},
                       row{false, false, false, setup::colour_field, setup::colour_line},
                       row{false, true, false, setup::colour_raised, setup::colour_mint},
                       row{false, false, true, setup::colour_raised, setup::colour_mint}}) {
    const int width = r.primary ? 260 : 140;
    const std::string caption = r.primary ? "INSTALL" : "BROWSE";
    image out;
    ASSERT_TRUE(paint_image(width, 56, [&](canvas& c) {
      draw_item item{r.primary ? 303 : 302, c, width, 56, r.pressed, false, caption, r.hovered};
      setup::draw_flat_button(item, r.primary, fonts);
    }, out));
    SCOPED_TRACE(caption + (r.hovered ? " hovered" : r.pressed ? " pressed" : " at rest"));
    // Column 8 at half height lies inside the border and left of the caption. The caption is
    // looked for in the 80 columns around the middle: 90 to 169 on the wide button, 30 to 109 on
    // the narrow one.
    EXPECT_EQ(out.at(8, 28), r.fill);
    EXPECT_TRUE(ui_test::near_colour(out.at(width / 2, 0), r.border, 60)) << std::hex << out.at(width / 2, 0);
    EXPECT_EQ(out.at(0, 0), setup::colour_background) << "outside the rounded corner";
    // The primary button keeps its cream caption in all three states and shows activity by its
    // fill alone; the other one also turns its caption and border mint.
    const argb caption_colour = !r.primary && (r.hovered || r.pressed) ? setup::colour_mint : setup::colour_cream;
    EXPECT_GT(ui_test::count_near(out, {width / 2 - 40, 18, 80, 20}, caption_colour, 20), 10);
    if (r.hovered && !r.primary) {
      std::string error;
      EXPECT_TRUE(save_png(out, ui_test::artefact_path("setup-browse-hovered.png"), error));
    }
  }
}

}  // namespace
