/*
 * Builds the shapes and glyphs the painters share, with nearly all measures given as fractions of
 * the button or icon size so that they scale with it. Rounded corners come from add_corner_arcs,
 * the handsets from outlines parsed out of path text, and the other glyphs from ellipses, arcs and
 * strokes. Minimum pen widths and key heights keep fine parts visible on small buttons.
 */
#include "ui/draw_primitives.hpp"

#include <algorithm>
#include <cmath>

#include "ui/main_layout.hpp"
#include "ui/material_icons.hpp"
#include "ui/path_data.hpp"

namespace ui {

platform::gui::text_style single_line_font(const char* family, int pixels, int weight, platform::gui::argb colour) {
  platform::gui::text_style style;
  style.family = family;
  style.pixel_size = pixels;
  style.weight = weight;
  style.colour = colour;
  return style;
}

platform::gui::text_style wrapping_font(const char* family, int pixels, int weight, platform::gui::argb colour) {
  platform::gui::text_style style = single_line_font(family, pixels, weight, colour);
  style.wrap = true;
  return style;
}
namespace gui = platform::gui;
namespace {

// The four corner arcs of a rounded rectangle, closed.
void add_corner_arcs(gui::path& figure, double left, double top, double right, double bottom, double r) {
  // Each arc turns 90 degrees clockwise, starting at the left edge, and the straight sides are the
  // joins between one arc's end and the next one's start. For a box 100 wide with r = 10, d is 20
  // and the right-hand arcs sit in squares starting at x = 80.
  const double d = 2 * r;
  figure.arc({left, top, d, d}, 180, 90);
  figure.arc({right - d, top, d, d}, 270, 90);
  figure.arc({right - d, bottom - d, d, d}, 0, 90);
  figure.arc({left, bottom - d, d, d}, 90, 90);
  figure.close();
}

// The handset outlines, read once; an outline that does not read stays empty and its glyph is left out.
const gui::path& handset_outline(bool hang_up) {
  static const gui::path outlines[2] = {
      [] {
        gui::path p;
        read_path_data(call_icon_path, p);
        return p;
      }(),
      [] {
        gui::path p;
        read_path_data(call_end_icon_path, p);
        return p;
      }(),
  };
  return outlines[hang_up ? 1 : 0];
}

void fill_ellipse(gui::canvas& c, double x, double y, double w, double h, gui::argb colour) {
  if (w <= 0 || h <= 0) return;
  gui::fill(c, gui::path().ellipse({x, y, w, h}), gui::solid(colour));
}

void draw_person(gui::canvas& c, const gui::ui_rect& button) {
  // The shorter side sets the scale, so the glyph fits a button that is not square: 100 x 60 gives
  // s = 60 and k = 10.8, and a head about 15.6 across.
  const double s = std::min(button.width, button.height);
  const double cx = button.x + button.width / 2.0, cy = button.y + button.height / 2.0;
  const double k = 0.18 * s;
  fill_ellipse(c, cx - 0.72 * k, cy - 1.85 * k, 1.44 * k, 1.44 * k, device_colour);
  // The shoulders are the top of an ellipse: 206 degrees plus half of 128 is 270, straight up, so
  // the arc is symmetrical about cx.
  gui::stroke(c, gui::path().arc({cx - 1.85 * k, cy - 0.15 * k, 3.7 * k, 3.1 * k}, 206, 128),
              gui::pen{device_colour, 0.055 * s, true});
}

void draw_answer_phone_device(gui::canvas& c, const gui::ui_rect& button, gui::argb key_colour) {
  const double s = std::min(button.width, button.height);
  const double cx = button.x + button.width / 2.0, cy = button.y + button.height / 2.0;
  const double l = 0.58 * s, m = 0.74 * s;
  const gui::brush body = gui::solid(device_colour);
  const gui::brush keys = gui::solid(key_colour);

  const double hx = cx - m / 2, hy = cy - 0.46 * l, hw = 0.22 * m, hh = 0.78 * l;
  fill_rounded_rect(c, body, hx, hy, hw, hh, 0.46 * hw);

  // The base takes what the handset (0.22 m) and the gap (0.07 m) leave of the width, which is
  // 0.71 m.
  const double bx = hx + hw + 0.07 * m, by = hy + 0.02 * l, bw = m - hw - 0.07 * m, bh = 0.8 * l;
  fill_rounded_rect(c, body, bx, by, bw, bh, 0.06 * s);

  const double dx = bx + 0.12 * bw, dy = by + 0.1 * bh, dw = 0.76 * bw, dh = 0.3 * bh;
  fill_rounded_rect(c, keys, dx, dy, dw, dh, 0.025 * s);

  // Three keys of 0.26 take 0.78 of the display's width, leaving two gaps of 0.11 each. The
  // minimum height of 2.2 stays above the limit of 2 below which fill_rounded_rect draws nothing.
  const double kw = 0.26 * dw, kh = std::max(0.075 * bh, 2.2);
  const double column_pitch = (dw - 3 * kw) / 2 + kw;
  const double ky = dy + dh + 0.08 * bh;
  // Spreads four rows so that the last one ends at 0.9 of the base's height: three pitches below
  // ky is that line less one key height.
  const double row_pitch = (0.9 * bh + by - ky - 4 * kh) / 3 + kh;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 3; ++column) {
      fill_rounded_rect(c, keys, dx + column * column_pitch, ky + row * row_pitch, kw, kh, 0.45 * kh);
    }
  }

  const double px = hx + hw / 2, py = hy + 0.78 * l;
  const double ex = bx + 0.55 * bw, ey = py + 0.055 * s;
  const double r = 0.055 * s;
  gui::path cord;
  // The cord starts slightly inside the handset's lower end, so no gap shows between them, and
  // finishes in a small open loop under the base.
  cord.move_to(px, py - 0.01 * s)
      .bezier_to(px - 0.02 * s, py + 0.1 * s, bx + 0.15 * bw, py + 0.11 * s, ex, ey)
      .arc({ex - r, ey - r, 2 * r, 2 * r}, 200, 220);
  gui::stroke(c, cord, gui::pen{device_colour, std::max(0.045 * s, 1.6), true});
}

}  // namespace

void add_rounded_rect_path(gui::path& figure, const rect_edges& r, int radius) {
  add_corner_arcs(figure, r.left, r.top, r.right, r.bottom, radius);
}

void fill_rounded_rect(gui::canvas& c, const gui::brush& paint, double x, double y, double width, double height,
                       double radius) {
  if (width < 2 || height < 2) return;
  // A negative radius becomes 0 and gives a plain rectangle. A 40 x 10 box with radius 8 gets
  // min(8, 20, 5) = 5, which rounds its ends completely.
  const double r = std::max(0.0, std::min({radius, width / 2, height / 2}));
  gui::path figure;
  if (r > 0) {
    add_corner_arcs(figure, x, y, x + width, y + height, r);
  } else {
    figure.rectangle({x, y, width, height});
  }
  gui::fill(c, figure, paint);
}

void draw_handset_icon(gui::canvas& c, double cx, double cy, double size, bool hang_up) {
  const gui::path& outline = handset_outline(hang_up);
  // Written as !(size > 0) so that NaN is turned away too, since any comparison with NaN is false.
  if (outline.steps.empty() || !(size > 0) || !std::isfinite(size) || !std::isfinite(cx) || !std::isfinite(cy)) {
    return;  // nothing sensible to draw; the rest of the paint goes on
  }
  const double f = hang_up ? 0.72 : 0.58;
  const double d = hang_up ? 24.0 : 18.0;
  const double centre_y = hang_up ? 11.4 : 12.0;
  // Scales so that d outline units cover f of the size: the call handset at size 90 gets 0.58 * 90
  // / 18 = 2.9 pixels per unit.
  const double k = f * size / d;
  gui::save(c);
  // The steps act on the outline in reverse order: its centre (12, centre_y) moves to the origin,
  // is scaled there, then moves to (cx, cy). Save and restore keep this from shifting whatever is
  // painted next.
  gui::translate(c, cx, cy);
  gui::scale(c, k, k);
  gui::translate(c, -12, -centre_y);
  gui::fill(c, outline, gui::solid(handset_colour));
  gui::restore(c);
}

void draw_microphone_icon(gui::canvas& c, double cx, double cy, double size, bool muted) {
  const double s = size;
  const gui::pen line{handset_colour, std::max(0.055 * s, 1.8), true};
  fill_ellipse(c, cx - 0.13 * s, cy - 0.4 * s, 0.26 * s, 0.4 * s, handset_colour);
  // The cradle's lowest point is at cy + 0.18 s, exactly where the stem below begins.
  gui::stroke(c, gui::path().arc({cx - 0.2 * s, cy - 0.16 * s, 0.4 * s, 0.34 * s}, 15, 150), line);
  gui::draw_line(c, cx, cy + 0.18 * s, cx, cy + 0.32 * s, line);
  gui::draw_line(c, cx - 0.14 * s, cy + 0.32 * s, cx + 0.14 * s, cy + 0.32 * s, line);
  if (muted) {
    // Drawn last so that the stroke lies over the microphone.
    gui::draw_line(c, cx - 0.3 * s, cy + 0.3 * s, cx + 0.3 * s, cy - 0.34 * s,
                   gui::pen{mute_stroke_colour, std::max(0.065 * s, 2.2), true});
  }
}

void draw_button_icon(gui::canvas& c, const gui::ui_rect& button, int control_id, gui::argb key_colour) {
  if (control_id == id_contacts) {
    draw_person(c, button);
  } else {
    draw_answer_phone_device(c, button, key_colour);
  }
}

}  // namespace ui
