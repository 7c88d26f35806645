/*
 * Checks the main window's layout arithmetic against literal pixel values, without creating a
 * window. The layout functions take no resolution argument, so a dpi_scope has to be in place
 * before they are called. Control positions are computed for a client width and then looked up by
 * control id. The ring pulse test sets no dpi because it scales a rectangle it supplies itself.
 */
#include "ui/main_layout.hpp"

#include <gtest/gtest.h>

#include "ui/ui_state.hpp"
#include "ui_scopes.hpp"

namespace {

using platform::gui::ui_rect;
using ui_test::dpi_scope;

// At 120 and 144 dpi each expected value is an exact multiple, such as 164 x 1.25 = 205, so only
// the 97 dpi row can expose a change in rounding.
TEST(MainLayout, MetricsScaleTermByTerm) {
  struct row {
    int dpi;
    ui::main_metrics expected;
    int width;
  };
  const row rows[] = {
      {96, {164, 180, 72, 372, 428, 92, 552}, 460},
      {144, {246, 270, 108, 558, 642, 138, 828}, 690},
      {120, {205, 225, 90, 465, 535, 115, 690}, 575},
      // Terms rounded one by one: the height is 557 where a scaled sum, S(552), would give 558.
      {97, {166, 182, 73, 376, 432, 93, 557}, 465},
  };
  for (const row& r : rows) {
    dpi_scope scope(r.dpi);
    const ui::main_metrics m = ui::main_layout_metrics();
    EXPECT_EQ(m.face_top, r.expected.face_top) << r.dpi;
    EXPECT_EQ(m.round_y, r.expected.round_y) << r.dpi;
    EXPECT_EQ(m.round_size, r.expected.round_size) << r.dpi;
    EXPECT_EQ(m.edit_y, r.expected.edit_y) << r.dpi;
    EXPECT_EQ(m.call_y, r.expected.call_y) << r.dpi;
    EXPECT_EQ(m.call_size, r.expected.call_size) << r.dpi;
    EXPECT_EQ(m.client_height, r.expected.client_height) << r.dpi;
    EXPECT_EQ(ui::main_client_width(), r.width) << r.dpi;
  }
}

// Buttons in a column share a centre: at 96 dpi Contacts (83 + 36) and Call (73 + 46) both centre
// on x 119.
TEST(MainLayout, ControlsAt96And144Dpi) {
  struct row {
    int dpi;
    int id;
    ui_rect expected;
  };
  const row rows[] = {
      {96, ui::id_contacts, {83, 180, 72, 72}},       {96, ui::id_answer_phone, {304, 180, 72, 72}},
      {96, ui::id_lamp, {384, 201, 30, 30}},          {96, ui::id_handle_edit, {18, 372, 424, 40}},
      {96, ui::id_call, {73, 428, 92, 92}},           {96, ui::id_hang_up, {294, 428, 92, 92}},
      {96, ui::id_mute, {202, 446, 56, 56}},          {96, ui::id_connect, {266, 12, 176, 32}},
      {96, ui::id_settings, {266, 50, 176, 32}},      {96, ui::id_close, {266, 88, 176, 32}},
      {144, ui::id_contacts, {125, 270, 108, 108}},   {144, ui::id_answer_phone, {456, 270, 108, 108}},
      {144, ui::id_lamp, {576, 301, 45, 45}},         {144, ui::id_handle_edit, {27, 558, 636, 60}},
      {144, ui::id_call, {110, 642, 138, 138}},       {144, ui::id_hang_up, {441, 642, 138, 138}},
      {144, ui::id_mute, {303, 669, 84, 84}},         {144, ui::id_close, {399, 132, 264, 48}},
      {96, 1006, {}},
  };
  for (const row& r : rows) {
    dpi_scope scope(r.dpi);
    // An id without a rectangle in the layout, here 1006, must give a default ui_rect.
    const ui_rect got = ui::main_control_rect(ui::main_control_layout(ui::main_client_width()), r.id);
    EXPECT_EQ(got, r.expected) << r.dpi << " dpi, control " << r.id << ": " << got.x << "," << got.y << " "
                               << got.width << "x" << got.height;
  }
}

TEST(MainLayout, LampIsPulledLeftOnANarrowWindow) {
  dpi_scope scope(96);
  // At 300 pixels the lamp beside the Answer-phone button would pass the right margin.
  const ui::main_layout l = ui::main_control_layout(300);
  // The result is 256, so the lamp ends at 286. At 460 pixels it ends at 384 + 30 = 414, short of
  // the margin, and stays put.
  EXPECT_EQ(l.lamp.x, 300 - 30 - 14);
}

TEST(MainLayout, VoiceSliderTrackAndLevels) {
  dpi_scope scope(96);
  EXPECT_EQ(ui::voice_slider_rect(460), (ui_rect{115, 322, 230, 18}));
  // The hit area extends the track by 6 pixels at each side and 12 above and below.
  EXPECT_EQ(ui::voice_slider_hit_rect(460), (ui_rect{109, 310, 242, 42}));
  EXPECT_EQ(ui::voice_slider_rect(200).width, 140);  // never narrower than S(140)
  // Five levels lie 230 / 4 = 57.5 pixels apart and the nearest wins: the first boundary is 115 +
  // 28.75 = 143.75, between 143 and 144. Positions past either end clamp.
  const std::pair<int, int> levels[] = {{0, 1},    {115, 1}, {143, 1}, {144, 2}, {201, 2}, {202, 3},
                                        {258, 3},  {259, 4}, {316, 4}, {317, 5}, {345, 5}, {900, 5}};
  for (auto [x, level] : levels) EXPECT_EQ(ui::voice_level_at(x, 460), level) << "x " << x;
}

TEST(MainLayout, RingPulseGrowsAroundTheCentre) {
  const ui_rect rest{73, 428, 92, 92};
  struct row {
    int step;
    int size;
  };
  // k = 1 + 0.16 x step / 8 up to step 7, then 1 + 0.16 x (15 - step) / 7: 1.16 at step 8, back to 1 at 15.
  const row rows[] = {{0, 92}, {4, 99}, {7, 105}, {8, 107}, {12, 98}, {15, 92}, {16, 92}};
  // Step 4 gives 92 x 1.08 = 99.36, rounded to 99. Step 16 lies past the cycle and must stay at
  // rest size.
  for (const row& r : rows) {
    const ui_rect got = ui::ring_pulse_rect(rest, r.step);
    EXPECT_EQ(got.width, r.size) << "step " << r.step;
    EXPECT_EQ(got.height, r.size) << "step " << r.step;
    // The centre is 73 + 46 = 119; halving an odd size truncates, so 107 starts at 119 - 53 = 66.
    EXPECT_EQ(got.x, 119 - r.size / 2) << "step " << r.step;
    EXPECT_EQ(got.y, 474 - r.size / 2) << "step " << r.step;
  }
}

}  // namespace
