#pragma once
// What paint and draw-item handlers draw on: the client area of a window or one owner-drawn control, in pixels
// with (0, 0) at its top-left, always antialiased. Colours are 0xAARRGGBB (argb); from_colorref turns the
// 0x00BBGGRR colours of the older drawing calls into argb. Angles are in degrees, clockwise from the x axis.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::gui {

struct canvas;  // lives only for the duration of one paint
struct image;   // snapshot.hpp

using argb = std::uint32_t;
// A COLORREF (0x00BBGGRR) as an opaque argb colour.
constexpr argb from_colorref(std::uint32_t colorref) {
  return 0xFF000000u | ((colorref & 0xFFu) << 16) | (colorref & 0xFF00u) | ((colorref >> 16) & 0xFFu);
}

struct rect_f {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A solid colour, or a vertical gradient between two heights (colours outside them are the end colours).
struct gradient_stop {
  double offset = 0;  // 0 at the top height, 1 at the bottom one
  argb colour = 0;
};
struct brush {
  argb colour = 0xFF000000;
  bool gradient = false;
  double top = 0;
  double bottom = 0;
  std::vector<gradient_stop> stops;
};
brush solid(argb colour);
brush vertical_gradient(double top, double bottom, argb top_colour, argb bottom_colour);
brush vertical_gradient(double top, double bottom, std::vector<gradient_stop> stops);

struct pen {
  argb colour = 0xFF000000;
  double width = 1;
  bool round_caps = false;  // round ends and joins (flat and mitred otherwise)
};

// A figure to fill, stroke or clip to, built up in order.
struct path {
  struct step {
    enum kind { move, line, curve, arc, close } what = move;
    double v[6] = {0, 0, 0, 0, 0, 0};
  };
  std::vector<step> steps;

  path& move_to(double x, double y);
  path& line_to(double x, double y);
  path& bezier_to(double x1, double y1, double x2, double y2, double x, double y);
  // The arc of the ellipse inscribed in `box`, from `start` sweeping `sweep` degrees (negative: anticlockwise),
  // joined by a line to the current point when there is one.
  path& arc(const rect_f& box, double start, double sweep);
  path& close();
  path& rectangle(const rect_f& box);
  path& rounded_rectangle(const rect_f& box, double radius);
  path& ellipse(const rect_f& box);
};

int canvas_width(const canvas& c);
int canvas_height(const canvas& c);
// A call given numbers that are not finite (or a transformation that cannot be undone) draws nothing and is
// counted here; the paint goes on, since a Cairo context that took one would draw nothing more.
int refused_calls(const canvas& c);

void fill_rect(canvas& c, double x, double y, double width, double height, argb colour);
void fill(canvas& c, const path& figure, const brush& paint);
void stroke(canvas& c, const path& figure, const pen& line);
void draw_line(canvas& c, double x1, double y1, double x2, double y2, const pen& line);

// Save and restore the clip and the transformation; every clip or transform between them is undone by restore.
void save(canvas& c);
void restore(canvas& c);
void clip(canvas& c, const path& figure);
void clip_rect(canvas& c, const rect_f& box);
// The box the current clip lies in: for a window's paint, what the desktop asked to have drawn again.
rect_f clip_box(canvas& c);
void translate(canvas& c, double dx, double dy);
void scale(canvas& c, double sx, double sy);

// Draws a picture scaled into a box (bilinear).
void draw_image(canvas& c, const image& picture, const rect_f& box, double opacity = 1.0);

enum class text_align { start, centre, end };

struct text_style {
  std::string family = "Segoe UI";  // mapped to an installed family (fonts.hpp)
  double pixel_size = 16;           // the em size in pixels
  int weight = 400;                 // 400 regular, 600 semibold, 700 bold
  bool italic = false;
  argb colour = 0xFF000000;
  text_align horizontal = text_align::start;
  text_align vertical = text_align::start;
  bool wrap = false;      // break lines at word ends to fit the width (else one line)
  bool ellipsis = false;  // end a text that does not fit with "…"
  bool underline = false;  // a single line under the text, as links are shown
};

struct text_size {
  int width = 0;  // in pixels, rounded up
  int height = 0;
};

// Draws UTF-8 text into a box with the style's alignment; nothing is drawn outside the box.
void draw_text(canvas& c, const std::string& text, const rect_f& box, const text_style& style);
// The size the text takes: on one line, or wrapped to max_width when the style wraps and max_width > 0. Any thread
// that is the UI thread; needs no canvas.
text_size measure_text(const std::string& text, const text_style& style, double max_width = 0);

}  // namespace platform::gui
