/*
 * Checks the drawing helpers by painting into in-memory images and probing pixels, and the path
 * reader by comparing the steps it produces with expected ones. The pixel tests go through paint,
 * which runs a drawing callback on a square canvas; inked then reduces a picture to the box of its
 * visible pixels, and keep stores some pictures as PNG artefacts. The path tests need no canvas.
 * Expected positions are worked out from the sizes handed to the helpers, so a change to an icon's
 * proportions has to be carried into the factors here.
 */
#include "ui/draw_primitives.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/gui/snapshot.hpp"
#include "ui/main_layout.hpp"
#include "ui/material_icons.hpp"
#include "ui/path_data.hpp"
#include "ui_fixture.hpp"

namespace {

namespace gui = platform::gui;
using gui::path;

// A failed paint is recorded without stopping the test, and the picture is returned as it stands.
gui::image paint(int size, const std::function<void(gui::canvas&)>& painter) {
  gui::image picture;
  EXPECT_TRUE(gui::paint_image(size, size, painter, picture));
  return picture;
}

// The bounding box of the pixels with some ink (alpha above a quarter).
gui::ui_rect inked(const gui::image& picture) {
  // The start values lie beyond the opposite edges, so the first inked pixel sets all four. If
  // there is none, right stays -1 and the result is an empty rectangle.
  int left = picture.width, top = picture.height, right = -1, bottom = -1;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      // Alpha sits in the top eight bits. Dropping values below 64 keeps faint antialiased edges
      // from widening the box.
      if ((picture.at(x, y) >> 24) < 64) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  // The edges are inclusive, hence the + 1: columns 10 to 109 make a width of 100.
  return right < 0 ? gui::ui_rect{} : gui::ui_rect{left, top, right - left + 1, bottom - top + 1};
}

void keep(const gui::image& picture, const std::string& name) {
  std::string error;
  EXPECT_TRUE(gui::save_png(picture, ui_test::artefact_path(name), error)) << error;
}

TEST(Glyphs, RoundedRectangleFillsSkipSlivers) {
  // Too thin either way, empty, and negative: none of them may leave a pixel that inked would
  // count.
  for (auto [w, h] : {std::pair{1.5, 20.0}, std::pair{20.0, 1.5}, std::pair{0.0, 0.0}, std::pair{-5.0, 10.0}}) {
    const gui::image picture = paint(40, [&](gui::canvas& c) {
      ui::fill_rounded_rect(c, gui::solid(0xFFFFFFFF), 10, 10, w, h, 4);
    });
    EXPECT_EQ(inked(picture), gui::ui_rect{}) << w << " x " << h;
  }
}

TEST(Glyphs, OversizedRadiusGivesACapsule) {
  auto capsule = [](double radius) {
    return paint(120, [radius](gui::canvas& c) {
      ui::fill_rounded_rect(c, gui::solid(0xFFFFFFFF), 10, 50, 100, 20, radius);
    });
  };
  const gui::image huge = capsule(500);
  keep(huge, "glyph-capsule.png");
  EXPECT_EQ(huge.pixels, capsule(10).pixels);  // limited to half the height
  EXPECT_EQ(inked(huge), (gui::ui_rect{10, 50, 100, 20}));
  // The left end's circle has its centre at (20, 60) and a radius of 10. The middle of this pixel,
  // (11.5, 51.5), is about 12 away and so outside it.
  EXPECT_LT(huge.at(11, 51) >> 24, 16u);   // the rounded ends leave the corners empty
  EXPECT_EQ(huge.at(20, 51) >> 24, 255u);  // while the top runs straight from the end's centre
  EXPECT_EQ(huge.at(60, 60), 0xFFFFFFFFu);
}

TEST(Glyphs, RoundedRectPathMatchesTheLayersRoundedRectangle) {
  const gui::image ours = paint(80, [](gui::canvas& c) {
    path figure;
    // These are four edges, while the layer's call below takes a width and a height: both describe
    // 10 to 70 across and 10 to 50 down. The pictures must agree exactly, antialiased corners
    // included.
    ui::add_rounded_rect_path(figure, {10, 10, 70, 50}, 8);
    gui::fill(c, figure, gui::solid(0xFFFFFFFF));
  });
  const gui::image layers = paint(80, [](gui::canvas& c) {
    gui::fill(c, path().rounded_rectangle({10, 10, 60, 40}, 8), gui::solid(0xFFFFFFFF));
  });
  EXPECT_EQ(ours.pixels, layers.pixels);
}

TEST(Glyphs, HandsetsScaleWithTheButton) {
  struct row {
    bool hang_up;
    double size;
    double width_factor;   // of the size
    double height_factor;
  };
  // The call outline spans 18 of its 24 units both ways and is drawn at 0.58 x size / 18 a unit; the hang-up
  // outline spans 24 x 9.09 units at 0.72 x size / 24.
  const row rows[] = {{false, 90, 0.58, 0.58}, {false, 46, 0.58, 0.58}, {true, 90, 0.72, 0.2727},
                      {true, 138, 0.72, 0.2727}};
  for (const row& r : rows) {
    const gui::image picture = paint(160, [&](gui::canvas& c) { ui::draw_handset_icon(c, 80, 80, r.size, r.hang_up); });
    keep(picture, std::string("glyph-") + (r.hang_up ? "hang-up-" : "call-") + std::to_string(int(r.size)) + ".png");
    const gui::ui_rect box = inked(picture);
    // At size 90 the call glyph should come out about 52 pixels wide and high, the hang-up glyph
    // about 65 wide and 25 high. The slack of 2 allows for edges that fall between pixels.
    EXPECT_NEAR(box.width, r.width_factor * r.size, 2.0) << r.hang_up << " " << r.size;
    EXPECT_NEAR(box.height, r.height_factor * r.size, 2.0) << r.hang_up << " " << r.size;
    EXPECT_NEAR(box.x + box.width / 2.0, 80, 1.5) << r.hang_up << " " << r.size;
  }
}

TEST(Glyphs, MicrophoneShowsTheMuteStrokeOnlyWhenMuted) {
  // With these values the probes land at (80, 60) for the capsule, (80, 105) for the stem and
  // (101, 55) for the stroke. The face test places its stroke probe with the same factors, so the
  // two have to change together.
  const double s = 100, cx = 80, cy = 80;
  // A point of the stroke clear of the capsule and the cradle.
  const int sx = static_cast<int>(cx + 0.21 * s), sy = static_cast<int>(cy + 0.3 * s - 0.85 * 0.64 * s);
  for (bool muted : {false, true}) {
    const gui::image picture = paint(160, [&](gui::canvas& c) { ui::draw_microphone_icon(c, cx, cy, s, muted); });
    keep(picture, muted ? "glyph-microphone-muted.png" : "glyph-microphone.png");
    EXPECT_EQ(picture.at(static_cast<int>(cx), static_cast<int>(cy - 0.2 * s)), ui::handset_colour);  // capsule
    EXPECT_EQ(picture.at(static_cast<int>(cx), static_cast<int>(cy + 0.25 * s)), ui::handset_colour);  // stem
    if (muted) {
      EXPECT_TRUE(ui_test::near_colour(picture.at(sx, sy), ui::mute_stroke_colour, 3)) << std::hex << picture.at(sx, sy);
    } else {
      // Full transparency is required here, which also proves that no other part of the microphone
      // reaches the probe.
      EXPECT_EQ(picture.at(sx, sy) >> 24, 0u);
    }
  }
}

TEST(Glyphs, IconButtonsDrawThePersonAndTheDeviceWithKeysInTheKeyColour) {
  const gui::ui_rect button{4, 4, 72, 72};
  const gui::image person = paint(80, [&](gui::canvas& c) { ui::draw_button_icon(c, button, ui::id_contacts, 0xFFFF0000); });
  const gui::image device = paint(80, [&](gui::canvas& c) { ui::draw_button_icon(c, button, ui::id_answer_phone, 0xFFFF0000); });
  keep(person, "glyph-person.png");
  keep(device, "glyph-answer-phone.png");
  // The head sits above the centre, the shoulders' arc below it.
  EXPECT_EQ(person.at(40, 40 - static_cast<int>(1.2 * 0.18 * 72)), ui::device_colour);
  // The person is handed the same key colour as the device but must not use it.
  EXPECT_EQ(ui_test::count_near(person, button, 0xFFFF0000, 10), 0);
  const int keys = ui_test::count_near(device, button, 0xFFFF0000, 10);
  const int body = ui_test::count_near(device, button, ui::device_colour, 10);
  EXPECT_GT(keys, 150);  // the display and twelve keys
  EXPECT_GT(body, 600);
  // The device is wider than tall and centred.
  const gui::ui_rect box = inked(device);
  EXPECT_NEAR(box.x + box.width / 2.0, 40, 2);
  // About 53 of the button's 72 pixels.
  EXPECT_NEAR(box.width, 0.74 * 72, 3);
}

TEST(PathData, ReadsWhatTheIconsUse) {
  using kind = path::step::kind;
  struct row {
    const char* data;
    // Coordinates are expected as absolute, whatever the case of the command. In the second row l2
    // 0 from (1, 1) gives (3, 1), h3 gives (6, 1) and v4 gives (6, 5). A curve holds two control
    // points and then its end; a close holds nothing.
    std::vector<std::pair<kind, std::vector<double>>> steps;
  };
  const row rows[] = {
      {"M1 2L3 4 5 6z", {{kind::move, {1, 2}}, {kind::line, {3, 4}}, {kind::line, {5, 6}}, {kind::close, {}}}},
      {"m1 1l2 0h3v4H0V1", {{kind::move, {1, 1}}, {kind::line, {3, 1}}, {kind::line, {6, 1}}, {kind::line, {6, 5}},
                            {kind::line, {0, 5}}, {kind::line, {0, 1}}}},
      // Numbers that run into each other: a sign or a second point starts the next.
      {"M.5-.5l1.5.25", {{kind::move, {0.5, -0.5}}, {kind::line, {2, -0.25}}}},
      // A smooth curve mirrors the last control point; after a line its first control point is the current point.
      {"M0 0C0 10 10 10 10 0S20-10 20 0", {{kind::move, {0, 0}}, {kind::curve, {0, 10, 10, 10, 10, 0}},
                                           {kind::curve, {10, -10, 20, -10, 20, 0}}}},
      {"M0 0L5 0s5 5 10 0", {{kind::move, {0, 0}}, {kind::line, {5, 0}}, {kind::curve, {5, 0, 10, 5, 15, 0}}}},
      {"M0 0c1 1 2 2 3 3s1 1 2 2", {{kind::move, {0, 0}}, {kind::curve, {1, 1, 2, 2, 3, 3}},
                                    {kind::curve, {4, 4, 4, 4, 5, 5}}}},
      // After a close the next relative command starts from the figure's start.
      {"M2 2h4zl1 1", {{kind::move, {2, 2}}, {kind::line, {6, 2}}, {kind::close, {}}, {kind::line, {3, 3}}}},
  };
  for (const row& r : rows) {
    path figure;
    ASSERT_TRUE(ui::read_path_data(r.data, figure)) << r.data;
    // The sizes must agree before the steps are indexed side by side.
    ASSERT_EQ(figure.steps.size(), r.steps.size()) << r.data;
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
      EXPECT_EQ(figure.steps[i].what, r.steps[i].first) << r.data << " step " << i;
      // The expected values set how many are compared, so what v holds beyond them for a line or a
      // close does not matter.
      for (std::size_t j = 0; j < r.steps[i].second.size(); ++j) {
        EXPECT_NEAR(figure.steps[i].v[j], r.steps[i].second[j], 1e-9) << r.data << " step " << i << " value " << j;
      }
    }
  }
}

TEST(PathData, RefusesWhatItCannotReadWhole) {
  // In order: nothing at all, no opening move, a move without its numbers, an unknown letter, the
  // arc and quadratic commands, a curve with three of its six numbers, a number after a close, and
  // a lone point or sign.
  for (const char* data : {"", "L1 1", "M0", "M0 0 x", "M0 0A1 1 0 0 0 2 2", "M0 0Q1 1 2 2", "M0 0C1 2 3", "M0 0z 5",
                           "M0 0L.", "M0 0L-"}) {
    path figure;
    // The step put in beforehand shows that a refusal adds nothing, even where the data began
    // well, as in "M0 0C1 2 3".
    figure.move_to(7, 7);
    EXPECT_FALSE(ui::read_path_data(data, figure)) << data;
    EXPECT_EQ(figure.steps.size(), 1u) << data;  // untouched
  }
}

TEST(PathData, BothHandsetOutlinesReadOnTheirGrid) {
  for (std::string_view data : {ui::call_icon_path, ui::call_end_icon_path}) {
    path figure;
    ASSERT_TRUE(ui::read_path_data(data, figure));
    for (const path::step& s : figure.steps) {
      // A curve has six values to check, a close none, and a move or line two. A curve stays
      // within the hull of its points, so keeping the control points on the grid keeps the whole
      // outline on it.
      for (int i = 0; i < (s.what == path::step::curve ? 6 : s.what == path::step::close ? 0 : 2); ++i) {
        EXPECT_GE(s.v[i], 0);
        EXPECT_LE(s.v[i], 24);
      }
    }
  }
}

}  // namespace

namespace {

// Bad numbers make a glyph or a fill draw nothing, and what is drawn after them still shows.
TEST(Glyphs, ABadDrawingLeavesTheRestOfThePaintAlone) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const gui::image picture = paint(60, [&](gui::canvas& c) {
    ui::fill_rounded_rect(c, gui::solid(0xFFFF0000), nan, 10, 20, 20, 4);
    ui::fill_rounded_rect(c, gui::solid(0xFFFF0000), 10, 10, nan, 20, 4);
    ui::fill_rounded_rect(c, gui::solid(0xFFFF0000), 10, 10, 20, 20, nan);
    ui::fill_rounded_rect(c, gui::solid(0xFFFF0000), 10, 10, inf, 20, 4);
    ui::draw_handset_icon(c, nan, 30, 40, false);
    ui::draw_handset_icon(c, 30, 30, nan, true);
    ui::draw_handset_icon(c, 30, 30, inf, false);
    ui::draw_microphone_icon(c, 30, nan, 40, true);
    ui::draw_button_icon(c, {0, 0, 60, 60}, ui::id_answer_phone, 0);
    // An opaque fill over the whole canvas comes last: if an earlier call left the canvas failed,
    // clipped or shifted, part of it would be missing.
    gui::fill_rect(c, 0, 0, 60, 60, 0xFF00FF00);
    EXPECT_GT(gui::refused_calls(c), 0);
  });
  EXPECT_EQ(picture.at(1, 1), 0xFF00FF00u);
  EXPECT_EQ(picture.at(30, 30), 0xFF00FF00u);
}

}  // namespace
