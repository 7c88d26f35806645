/*
 * Paints small pictures in memory and reads their pixels back to check shapes, clipping, text
 * placement, image scaling and the refusal of unusable numbers. Expected results are given either
 * as single probes with a colour tolerance or as the bounding box of whatever differs from the
 * background. Drawing happens inside the callback handed to paint_image, and the finished picture
 * is inspected after that returns. The shape and text tests save their picture before probing it,
 * so a failed run leaves something to look at.
 */
#include "platform/gui/canvas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/snapshot.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;
using ui_test::near_colour;

struct probe {
  int x, y;
  argb colour;
};

void expect_probes(const image& picture, std::initializer_list<probe> probes, int tolerance = 3) {
  for (const probe& p : probes) {
    EXPECT_TRUE(near_colour(picture.at(p.x, p.y), p.colour, tolerance))
        << p.x << "," << p.y << " is " << std::hex << picture.at(p.x, p.y) << ", expected " << p.colour;
  }
}

// The bounding box of the pixels that are not the background.
ui_rect inked_area(const image& picture, argb background) {
  // The box starts inside out, with the left and top edges at the far side, so the first inked
  // pixel sets all four. If right is still -1 at the end, nothing was inked and an empty rectangle
  // is returned.
  int left = picture.width, top = picture.height, right = -1, bottom = -1;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (near_colour(picture.at(x, y), background, 8)) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

TEST(Canvas, ShapesGradientsAndClipsLandWhereTheyAreDrawn) {
  image picture;
  ASSERT_TRUE(paint_image(200, 120, [](canvas& c) {
    fill(c, path().rectangle({0, 0, 200, 120}), vertical_gradient(0, 120, 0xFF000000, 0xFF0000FF));
    // The colour is given with blue in the high byte; the probe expects 0xFF245CAA, which has red
    // and blue swapped and full opacity added.
    fill(c, path().rounded_rectangle({10, 10, 60, 40}, 12), solid(from_colorref(0x00AA5C24)));
    fill(c, path().ellipse({100, 10, 60, 40}), solid(0xFF00FF00));
    stroke(c, path().move_to(10, 80).bezier_to(40, 60, 70, 100, 100, 80), pen{0xFFFFFFFF, 3, true});
    draw_line(c, 110, 70, 190, 70, pen{0xFFFF0000, 2});
    // The clip must end with this save and restore pair, or the half-white box and the arc drawn
    // afterwards would be cut away as well.
    save(c);
    // The clip spans x 110 to 150 while the yellow fill spans 100 to 200, so the probes at 105 and
    // 155 must still show the gradient.
    clip_rect(c, {110, 80, 40, 30});
    fill_rect(c, 100, 75, 100, 45, 0xFFFFFF00);  // only the clipped part shows
    restore(c);
    fill_rect(c, 160, 100, 20, 10, 0x80FFFFFF);  // half white over the gradient
    stroke(c, path().arc({160, 0, 40, 40}, 0, 90), pen{0xFFFF00FF, 2});
  }, picture));
  std::string error;
  ASSERT_TRUE(save_png(picture, ui_test::artefact_path("canvas-shapes.png"), error)) << error;
  expect_probes(picture, {
                             {40, 30, 0xFF245CAA},   // inside the rounded rectangle
                             {11, 11, 0xFF000018},   // its cut corner shows the gradient (255 x 11.5 / 120)
                             {130, 30, 0xFF00FF00},  // the ellipse's centre
                             {101, 11, 0xFF000018},  // outside the ellipse, inside its box
                             {0, 0, 0xFF000000},     // gradient top ...
                             {0, 119, 0xFF0000FD},   // ... and bottom
                             {150, 70, 0xFFFF0000},  // the red line (rows 69 and 70)
                             {120, 90, 0xFFFFFF00},  // inside the clip
                             {105, 90, 0xFF0000C0},  // left of the clip: gradient only
                             {155, 90, 0xFF0000C0},  // right of the clip
                             {170, 105, 0xFF8080F0}, // half white over the gradient's 0xDF
                         },
                4);
  // The Bézier curve passes through its middle point and stays inside its control hull.
  const ui_rect curve = inked_area([&] {
    image part;
    part.width = 100;
    part.height = 50;
    // Keeps only what is close to white in x 0 to 99 and y 60 to 109, so that the gradient behind
    // the curve is not counted as ink.
    for (int y = 60; y < 110; ++y)
      for (int x = 0; x < 100; ++x) part.pixels.push_back(near_colour(picture.at(x, y), 0xFFFFFFFF, 30) ? 0xFFFFFFFF : 0);
    return part;
  }(), 0);
  // The curve starts at x 10 and its pen reaches 1.5 pixels to either side. An empty area would
  // report x as 0, so a curve that was not drawn fails here too.
  EXPECT_GE(curve.x, 7);
  EXPECT_LE(curve.x + curve.width, 103);
  // The quarter arc from 0 to 90 degrees: it reaches the box's right middle and bottom middle, not the top.
  expect_probes(picture, {{199, 20, 0xFFFF00FF}, {180, 39, 0xFFFF00FF}}, 90);
  // This point is the top middle of the arc's box: a full ellipse would pass through it, a quarter
  // from right to bottom does not.
  EXPECT_FALSE(near_colour(picture.at(180, 1), 0xFFFF00FF, 90));
}

TEST(Canvas, TextIsMeasuredAlignedAndKeptInsideItsBox) {
  text_style style;
  style.family = "Segoe UI";
  style.pixel_size = 16;
  style.colour = 0xFFFFFFFF;
  const text_size hello = measure_text("Hello", style);
  EXPECT_GT(hello.width, 30);
  EXPECT_LT(hello.width, 50);
  EXPECT_GE(hello.height, 16);
  EXPECT_LT(hello.height, 24);
  text_style bold = style;
  bold.weight = 700;
  EXPECT_GT(measure_text("Hello", bold).width, hello.width);
  text_style big = style;
  big.pixel_size = 32;
  // Twice the pixel size should give twice the width; two pixels are allowed for rounding.
  EXPECT_GE(measure_text("Hello", big).width, 2 * hello.width - 2);
  text_style wrapping = style;
  wrapping.wrap = true;
  const text_size wrapped = measure_text("one two three four five six", wrapping, 80);
  EXPECT_LE(wrapped.width, 80);
  // At least three lines are expected within a width of 80, with three pixels of slack for line
  // spacing.
  EXPECT_GE(wrapped.height, 3 * hello.height - 3) << "wrapped onto several lines";

  const std::string long_text("a long line of text that cannot fit in the box");
  image picture;
  ASSERT_TRUE(paint_image(300, 100, [&](canvas& c) {
    fill_rect(c, 0, 0, 300, 100, 0xFF000000);
    text_style centred = style;
    centred.horizontal = text_align::centre;
    centred.vertical = text_align::centre;
    draw_text(c, "Hello", {0, 0, 300, 40}, centred);
    text_style cut = style;
    cut.ellipsis = true;
    draw_text(c, long_text, {20, 50, 120, 30}, cut);
    text_style right = style;
    right.horizontal = text_align::end;
    draw_text(c, "End", {150, 50, 140, 30}, right);
  }, picture));
  std::string error;
  ASSERT_TRUE(save_png(picture, ui_test::artefact_path("canvas-text.png"), error)) << error;

  // Cuts a box out of the picture, finds the ink in it against black and moves the result back
  // into picture coordinates, so that it can be compared with the boxes the text was drawn into.
  auto area_in = [&](ui_rect box) {
    image part;
    part.width = box.width;
    part.height = box.height;
    for (int y = box.y; y < box.y + box.height; ++y)
      for (int x = box.x; x < box.x + box.width; ++x) part.pixels.push_back(picture.at(x, y));
    ui_rect inked = inked_area(part, 0xFF000000);
    inked.x += box.x;
    inked.y += box.y;
    return inked;
  };
  const ui_rect centred = area_in({0, 0, 300, 40});
  EXPECT_NEAR(centred.x + centred.width / 2.0, 150, 3) << "centred across";
  EXPECT_NEAR(centred.y + centred.height / 2.0, 20, 4) << "centred down";
  // The search area runs to x 150 while the text box ends at 140, so text that ran past its box
  // would be seen.
  const ui_rect cut = area_in({0, 45, 150, 55});
  EXPECT_GE(cut.x, 20);
  EXPECT_LE(cut.x + cut.width, 140) << "the ellipsised text stays inside its box";
  EXPECT_GT(cut.width, 90) << "and fills most of it";
  const ui_rect end = area_in({150, 45, 150, 55});
  EXPECT_LE(end.x + end.width, 290);
  // The box ends at 150 + 140 = 290. Up to five pixels may stay free, since a letter's ink need
  // not touch the end of its advance.
  EXPECT_GE(end.x + end.width, 285) << "aligned to the box's end";
}

TEST(Canvas, ImagesAreScaledIntoTheirBox) {
  image source;
  source.width = 2;
  source.height = 2;
  // Row by row: red and green above, blue and white below. Each source pixel covers about 10 x 10,
  // and the probes sit near the outer corners because scaling may blend colours towards the
  // middle.
  source.pixels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  image picture;
  ASSERT_TRUE(paint_image(40, 40, [&](canvas& c) {
    fill_rect(c, 0, 0, 40, 40, 0xFF000000);
    draw_image(c, source, {10, 10, 20, 20});
  }, picture));
  // The box covers 10 to 29 in both directions, so the probes at 9 and 30 are the first pixels
  // outside it and must stay black.
  expect_probes(picture, {{12, 12, 0xFFFF0000}, {27, 12, 0xFF00FF00}, {12, 27, 0xFF0000FF}, {27, 27, 0xFFFFFFFF},
                          {9, 20, 0xFF000000}, {30, 20, 0xFF000000}});
}

// Cairo stops drawing for good once it is given a number it cannot take; such a call is left out instead.
TEST(Canvas, CallsWithNumbersCairoCannotTakeAreLeftOutAndThePaintGoesOn) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  // Each entry makes at least one call that has to be refused. In "scale past the end" both
  // factors are finite by themselves, but their product of 1e600 is beyond what a double can hold.
  const std::vector<std::pair<const char*, std::function<void(canvas&)>>> calls = {
      {"fill_rect", [&](canvas& c) { fill_rect(c, nan, 0, 10, 10, 0xFFFF0000); }},
      {"fill path", [&](canvas& c) { fill(c, path().rectangle({0, 0, inf, 10}), solid(0xFFFF0000)); }},
      {"fill gradient", [&](canvas& c) { fill(c, path().rectangle({0, 0, 10, 10}), vertical_gradient(nan, 10, 0, 0)); }},
      {"stroke", [&](canvas& c) { stroke(c, path().move_to(0, 0).line_to(10, 10), pen{0xFFFF0000, nan}); }},
      {"clip", [&](canvas& c) { clip(c, path().ellipse({0, 0, nan, 10})); }},
      {"clip_rect", [&](canvas& c) { clip_rect(c, {0, 0, inf, inf}); }},
      {"translate", [&](canvas& c) { translate(c, nan, 0); }},
      {"scale by zero", [&](canvas& c) { scale(c, 0, 1); }},
      {"scale past the end", [&](canvas& c) { scale(c, 1e300, 1); scale(c, 1e300, 1); }},
      {"draw_text", [&](canvas& c) { draw_text(c, "x", {0, 0, nan, 10}, text_style{}); }},
  };
  for (const auto& [name, call] : calls) {
    image picture;
    int refused = 0;
    ASSERT_TRUE(paint_image(20, 20, [&](canvas& c) {
      // The save and restore keep whatever part of a call did take effect, such as a first scale,
      // from reaching the green fill that follows.
      save(c);
      call(c);
      restore(c);
      fill_rect(c, 0, 0, 20, 20, 0xFF00FF00);
      // Read inside the callback, since the canvas is only at hand there.
      refused = refused_calls(c);
    }, picture));
    EXPECT_GT(refused, 0) << name;
    // The fill made after the refused call has to arrive, which shows that the drawing context did
    // not stop for good.
    EXPECT_EQ(picture.at(10, 10), 0xFF00FF00u) << name;
  }
}

}  // namespace
