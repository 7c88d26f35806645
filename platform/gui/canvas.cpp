/*
 * Turns calls on a canvas into Cairo and Pango calls on the context it holds. Drawing, clipping
 * and transforming calls check their numbers first; a refused one only raises the canvas's
 * counter, because an error sticks to a Cairo context and silences all later drawing. Figures and
 * brushes are plain data built without a context, and are replayed into Cairo when used. Drawing
 * calls wrap their changes in Cairo's save and restore, while clips and transformations last until
 * the caller's own restore. One routine lays out text for both drawing and measuring.
 */
#include "platform/gui/canvas.hpp"

#include <algorithm>
#include <cmath>

#include "platform/gui/fonts.hpp"
#include "platform/gui/gtk_internal.hpp"
#include "platform/gui/snapshot.hpp"

namespace platform::gui {
namespace {

// Cairo takes angles in radians: 90 degrees times this is about 1.571.
constexpr double degrees = M_PI / 180.0;

bool finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// All six numbers of a step are checked whatever its kind. The builders leave unused ones at zero,
// so a move, which sets two, passes on those two alone.
bool usable(const path& figure) {
  for (const path::step& s : figure.steps) {
    if (!finite({s.v[0], s.v[1], s.v[2], s.v[3], s.v[4], s.v[5]})) return false;
  }
  return true;
}

// A solid brush passes whatever its heights and stops hold, since set_source does not read them
// then.
bool usable(const brush& paint) {
  if (!paint.gradient) return true;
  if (!finite({paint.top, paint.bottom})) return false;
  return std::all_of(paint.stops.begin(), paint.stops.end(),
                     [](const gradient_stop& stop) { return std::isfinite(stop.offset); });
}

bool usable(const rect_f& box) { return finite({box.x, box.y, box.width, box.height}); }

// Counts a refused call; true when the call may go on.
bool accept(canvas& c, bool ok) {
  // Callers test for empty sizes after this call, so a box of zero width draws nothing but is not
  // counted as refused.
  if (!ok) ++c.refused;
  return ok;
}

// Applies a transformation only when the result can still be undone, as Cairo requires of every matrix.
void transform(canvas& c, const cairo_matrix_t& change) {
  cairo_matrix_t current;
  cairo_get_matrix(c.cr, &current);
  cairo_matrix_t result;
  // The change applies before the current matrix, as in Cairo's own calls: after a scale by 2, a
  // translation by 10 moves the drawing by 20 pixels.
  cairo_matrix_multiply(&result, &change, &current);
  // Inverting overwrites its argument, so the test runs on a copy. A scale by 0 has no inverse and
  // is refused here, before the context sees it.
  cairo_matrix_t check = result;
  if (!accept(c, finite({result.xx, result.yx, result.xy, result.yy, result.x0, result.y0}) &&
                     cairo_matrix_invert(&check) == CAIRO_STATUS_SUCCESS)) {
    return;
  }
  cairo_set_matrix(c.cr, &result);
}

// The shift picks the channel: 24 opacity, 16 red, 8 green, 0 blue. For 0x80FF0000, shift 24 gives
// 128 / 255, about 0.502.
double channel(argb colour, int shift) { return ((colour >> shift) & 0xFF) / 255.0; }

void set_source(cairo_t* cr, argb colour) {
  cairo_set_source_rgba(cr, channel(colour, 16), channel(colour, 8), channel(colour, 0), channel(colour, 24));
}

// A gradient without stops would paint nothing in Cairo, so it falls back to the brush's plain
// colour.
void set_source(cairo_t* cr, const brush& paint) {
  if (!paint.gradient || paint.stops.empty()) {
    set_source(cr, paint.colour);
    return;
  }
  // The gradient line runs straight down at x = 0, so the colour depends on the height alone.
  cairo_pattern_t* pattern = cairo_pattern_create_linear(0, paint.top, 0, paint.bottom);
  for (const gradient_stop& stop : paint.stops) {
    cairo_pattern_add_color_stop_rgba(pattern, std::clamp(stop.offset, 0.0, 1.0), channel(stop.colour, 16),
                                      channel(stop.colour, 8), channel(stop.colour, 0), channel(stop.colour, 24));
  }
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, pattern);
  // The context holds its own reference to the pattern, so this gives up only ours.
  cairo_pattern_destroy(pattern);
}

// Draws part of a unit circle under a matrix that stretches it to the box. Cairo stores path
// points already transformed, so the ellipse survives the restore and a later stroke keeps an even
// width. For a box of 100 by 50 at the origin, angle 90 lands on (50, 50). An empty box is left
// out, because scaling by zero would put the context into an error state.
void elliptic_arc(cairo_t* cr, const rect_f& box, double start, double sweep) {
  if (box.width <= 0 || box.height <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, box.x + box.width / 2, box.y + box.height / 2);
  cairo_scale(cr, box.width / 2, box.height / 2);
  // cairo_arc raises an end angle below the start by full turns, so a sweep of -90 would come out
  // as 270 clockwise; the negative variant runs the other way.
  if (sweep >= 0) {
    cairo_arc(cr, 0, 0, 1, start * degrees, (start + sweep) * degrees);
  } else {
    cairo_arc_negative(cr, 0, 0, 1, start * degrees, (start + sweep) * degrees);
  }
  cairo_restore(cr);
}

void trace(cairo_t* cr, const path& figure) {
  // The current path is not part of what save and restore keep, so points left by an earlier call
  // would otherwise join this figure.
  cairo_new_path(cr);
  for (const path::step& s : figure.steps) {
    switch (s.what) {
      case path::step::move: cairo_move_to(cr, s.v[0], s.v[1]); break;
      case path::step::line: cairo_line_to(cr, s.v[0], s.v[1]); break;
      case path::step::curve: cairo_curve_to(cr, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4], s.v[5]); break;
      case path::step::arc: elliptic_arc(cr, {s.v[0], s.v[1], s.v[2], s.v[3]}, s.v[4], s.v[5]); break;
      case path::step::close: cairo_close_path(cr); break;
    }
  }
}

void apply_pen(cairo_t* cr, const pen& line) {
  set_source(cr, line.colour);
  // The width is measured under the transformation in force at the stroke: a width of 2 under a
  // scale of 3 covers 6 pixels.
  cairo_set_line_width(cr, std::max(line.width, 0.0));
  cairo_set_line_cap(cr, line.round_caps ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, line.round_caps ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
}

// The same font options for drawing and for measuring, so that a measured text fits where it is drawn.
cairo_font_options_t* text_font_options() {
  // Built on the first call and kept for the life of the process; callers share it and must not
  // free it.
  static cairo_font_options_t* options = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    // Glyph advances stay unrounded, so a text's width does not jump by whole pixels per glyph.
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    return o;
  }();
  return options;
}

// The caller frees the result. The size is absolute, in pixels rather than points, so the screen's
// resolution does not change it: 16 pixels become 16384 Pango units. Sizes below 1 count as 1, and
// weights are held between 100 and 1000.
PangoFontDescription* font_of(const text_style& style) {
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, map_font_family(style.family).c_str());
  pango_font_description_set_absolute_size(font, std::max(style.pixel_size, 1.0) * PANGO_SCALE);
  pango_font_description_set_weight(font, static_cast<PangoWeight>(std::clamp(style.weight, 100, 1000)));
  pango_font_description_set_style(font, style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return font;
}

// Lays the text out for a box width (<= 0: unbounded) and height (<= 0: unbounded).
void shape_layout(PangoLayout* layout, const std::string& text, const text_style& style, double width, double height) {
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), text_font_options());
  // A layout caches what it derives from its context, so it must be told that the font options
  // changed.
  pango_layout_context_changed(layout);
  PangoFontDescription* font = font_of(style);
  pango_layout_set_font_description(layout, font);
  // The layout has taken a copy of the description.
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  if (style.underline) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
  }
  // Width and alignment go to Pango only for text that wraps or is cut short. Other text keeps its
  // natural width, and draw_text places it.
  const bool bounded = width > 0 && (style.wrap || style.ellipsis);
  if (bounded) {
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    // A word wider than the box is broken between characters instead of running past the edge.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (style.ellipsis) {
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      // Without wrapping every paragraph is one line; with it, as many lines as the height holds.
      pango_layout_set_height(layout, style.wrap && height > 0 ? static_cast<int>(height * PANGO_SCALE) : -1);
    }
    const PangoAlignment align = style.horizontal == text_align::centre ? PANGO_ALIGN_CENTER
                                 : style.horizontal == text_align::end  ? PANGO_ALIGN_RIGHT
                                                                        : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(layout, align);
  }
}

// With start 10 and room 100, a centred size of 40 begins at 40. A size of 120 begins at 0, before
// the box, and the clip in draw_text then trims both sides equally.
double aligned(text_align align, double start, double room, double size) {
  switch (align) {
    case text_align::centre: return start + (room - size) / 2;
    case text_align::end: return start + room - size;
    case text_align::start: break;
  }
  return start;
}

}  // namespace

brush solid(argb colour) {
  brush b;
  b.colour = colour;
  return b;
}

brush vertical_gradient(double top, double bottom, argb top_colour, argb bottom_colour) {
  return vertical_gradient(top, bottom, {{0.0, top_colour}, {1.0, bottom_colour}});
}

brush vertical_gradient(double top, double bottom, std::vector<gradient_stop> stops) {
  brush b;
  b.gradient = true;
  b.top = top;
  b.bottom = bottom;
  b.stops = std::move(stops);
  // Taken from b.stops, since the parameter has been moved from by now. This is the colour used
  // when there is no stop to draw a gradient with.
  b.colour = b.stops.empty() ? 0xFF000000 : b.stops.front().colour;
  return b;
}

path& path::move_to(double x, double y) {
  steps.push_back({step::move, {x, y}});
  return *this;
}
path& path::line_to(double x, double y) {
  steps.push_back({step::line, {x, y}});
  return *this;
}
path& path::bezier_to(double x1, double y1, double x2, double y2, double x, double y) {
  steps.push_back({step::curve, {x1, y1, x2, y2, x, y}});
  return *this;
}
path& path::arc(const rect_f& box, double start, double sweep) {
  // What the six numbers mean depends on the kind: here the box, then start and sweep, in the
  // order trace reads them back.
  steps.push_back({step::arc, {box.x, box.y, box.width, box.height, start, sweep}});
  return *this;
}
path& path::close() {
  steps.push_back({step::close, {}});
  return *this;
}
path& path::rectangle(const rect_f& box) {
  return move_to(box.x, box.y)
      .line_to(box.x + box.width, box.y)
      .line_to(box.x + box.width, box.y + box.height)
      .line_to(box.x, box.y + box.height)
      .close();
}
path& path::rounded_rectangle(const rect_f& box, double radius) {
  // The radius is at most half the shorter side, so corners cannot overlap: a box of 100 by 20
  // asked for 30 gets 10.
  const double r = std::clamp(radius, 0.0, std::min(box.width, box.height) / 2);
  if (r <= 0) return rectangle(box);
  const double d = 2 * r;
  const double right = box.x + box.width;
  const double bottom = box.y + box.height;
  move_to(box.x + r, box.y);
  // The corners follow clockwise from the top right. No straight edges are added, because Cairo
  // joins each arc to the point before it with a line.
  arc({right - d, box.y, d, d}, 270, 90);
  arc({right - d, bottom - d, d, d}, 0, 90);
  arc({box.x, bottom - d, d, d}, 90, 90);
  arc({box.x, box.y, d, d}, 180, 90);
  return close();
}
path& path::ellipse(const rect_f& box) {
  // Starts where angle 0 lies, at (40, 10) for a box of 40 by 20 at the origin. Without this move,
  // the arc would be tied by a line to the end of an earlier part of the path.
  move_to(box.x + box.width, box.y + box.height / 2);
  arc(box, 0, 360);
  return close();
}

int canvas_width(const canvas& c) { return c.width; }
int canvas_height(const canvas& c) { return c.height; }
int refused_calls(const canvas& c) { return c.refused; }

void fill_rect(canvas& c, double x, double y, double width, double height, argb colour) {
  if (!accept(c, finite({x, y, width, height})) || width <= 0 || height <= 0) return;
  cairo_save(c.cr);
  set_source(c.cr, colour);
  cairo_rectangle(c.cr, x, y, width, height);
  cairo_fill(c.cr);
  cairo_restore(c.cr);
}

void fill(canvas& c, const path& figure, const brush& paint) {
  if (!accept(c, usable(figure) && usable(paint))) return;
  cairo_save(c.cr);
  trace(c.cr, figure);
  set_source(c.cr, paint);
  // Overlapping parts drawn in the same direction fill solid; an inner part drawn in the opposite
  // direction leaves a hole.
  cairo_set_fill_rule(c.cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(c.cr);
  cairo_restore(c.cr);
}

void stroke(canvas& c, const path& figure, const pen& line) {
  if (!accept(c, usable(figure) && std::isfinite(line.width)) || line.width <= 0) return;
  cairo_save(c.cr);
  trace(c.cr, figure);
  apply_pen(c.cr, line);
  cairo_stroke(c.cr);
  cairo_restore(c.cr);
}

void draw_line(canvas& c, double x1, double y1, double x2, double y2, const pen& line) {
  stroke(c, path().move_to(x1, y1).line_to(x2, y2), line);
}

// Saves nest, and each needs its restore: one restore too many puts the Cairo context into an
// error state.
void save(canvas& c) { cairo_save(c.cr); }
void restore(canvas& c) { cairo_restore(c.cr); }

void clip(canvas& c, const path& figure) {
  if (!accept(c, usable(figure))) return;
  trace(c.cr, figure);
  // The new clip is the overlap with the old one, so clips only shrink until a restore. Clipping
  // also clears the path.
  cairo_clip(c.cr);
}

void clip_rect(canvas& c, const rect_f& box) {
  if (!accept(c, usable(box))) return;
  cairo_new_path(c.cr);
  // Cairo would take a negative width as a box reaching left of x. Held at zero, it gives an empty
  // clip that hides what is drawn until the restore.
  cairo_rectangle(c.cr, box.x, box.y, std::max(box.width, 0.0), std::max(box.height, 0.0));
  cairo_clip(c.cr);
}

// The result is in the current coordinates: under a scale of 2, a clip 100 pixels wide reads as
// 50.
rect_f clip_box(canvas& c) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(c.cr, &x1, &y1, &x2, &y2);
  return {x1, y1, x2 - x1, y2 - y1};
}

void translate(canvas& c, double dx, double dy) {
  cairo_matrix_t change;
  cairo_matrix_init_translate(&change, dx, dy);
  transform(c, change);
}
void scale(canvas& c, double sx, double sy) {
  cairo_matrix_t change;
  cairo_matrix_init_scale(&change, sx, sy);
  transform(c, change);
}

void detail::draw_surface(canvas& c, cairo_surface_t* surface, int width, int height, const rect_f& box,
                          double opacity) {
  if (!accept(c, usable(box) && std::isfinite(opacity))) return;
  if (width <= 0 || height <= 0 || box.width <= 0 || box.height <= 0) return;
  cairo_save(c.cr);
  // The clip is set before the scale, while the box's numbers still mean what the caller gave.
  cairo_rectangle(c.cr, box.x, box.y, box.width, box.height);
  cairo_clip(c.cr);
  cairo_translate(c.cr, box.x, box.y);
  // A picture 200 pixels wide in a box of 50 is scaled by 0.25, with its top-left pixel at the
  // box's corner.
  cairo_scale(c.cr, box.width / width, box.height / height);
  cairo_set_source_surface(c.cr, surface, 0, 0);
  // Filter and extend belong to the pattern the line above has just created, so they must follow
  // it.
  cairo_pattern_set_filter(cairo_get_source(c.cr), CAIRO_FILTER_GOOD);
  // Repeats the edge pixels, so that smoothing does not fade the borders into transparency; the
  // clip keeps the repeats inside the box.
  cairo_pattern_set_extend(cairo_get_source(c.cr), CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(c.cr, std::clamp(opacity, 0.0, 1.0));
  cairo_restore(c.cr);
}

void draw_image(canvas& c, const image& picture, const rect_f& box, double opacity) {
  // Repeats the checks of draw_surface so that no surface is built for nothing; returning here
  // also counts a refused call once.
  if (!accept(c, usable(box) && std::isfinite(opacity))) return;
  if (picture.width <= 0 || picture.height <= 0 || box.width <= 0 || box.height <= 0) return;
  cairo_surface_t* surface = detail::surface_of_image(picture);
  detail::draw_surface(c, surface, picture.width, picture.height, box, opacity);
  cairo_surface_destroy(surface);
}

void draw_text(canvas& c, const std::string& text, const rect_f& box, const text_style& style) {
  if (!accept(c, usable(box) && std::isfinite(style.pixel_size))) return;
  if (text.empty() || box.width <= 0 || box.height <= 0) return;
  cairo_save(c.cr);
  cairo_new_path(c.cr);
  cairo_rectangle(c.cr, box.x, box.y, box.width, box.height);
  cairo_clip(c.cr);
  PangoLayout* layout = pango_cairo_create_layout(c.cr);
  shape_layout(layout, text, style, box.width, box.height);
  PangoRectangle ink{};
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  // The box has a width by now, so this agrees with the test in shape_layout. The two must stay
  // alike, or alignment would be applied twice or not at all.
  const bool bounded = style.wrap || style.ellipsis;
  // A bounded layout aligns itself within the width; an unbounded one is placed by its own width.
  const double x = bounded ? box.x : aligned(style.horizontal, box.x, box.width, logical.width);
  // Uses the logical height, which covers the full line and not just the inked part, so texts with
  // and without descenders sit on the same baseline.
  const double y = aligned(style.vertical, box.y, box.height, logical.height);
  set_source(c.cr, style.colour);
  cairo_move_to(c.cr, x, y);
  pango_cairo_show_layout(c.cr, layout);
  g_object_unref(layout);
  cairo_restore(c.cr);
}

text_size measure_text(const std::string& text, const text_style& style, double max_width) {
  // One context serves every measurement and is never released.
  static PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  PangoLayout* layout = pango_layout_new(context);
  text_style one_box = style;
  if (max_width <= 0) one_box.wrap = one_box.ellipsis = false;
  shape_layout(layout, text, one_box, max_width, 0);
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  // Rounding up keeps a box made from this size large enough: 10300 Pango units are 10.06 pixels
  // and give 11.
  return {static_cast<int>(std::ceil(static_cast<double>(logical.width) / PANGO_SCALE)),
          static_cast<int>(std::ceil(static_cast<double>(logical.height) / PANGO_SCALE))};
}

}  // namespace platform::gui
