#pragma once
// What paint and draw-item handlers draw on: the client area of a window or one owner-drawn control, in pixels
// with (0, 0) at its top-left. Colours are 0xAARRGGBB (argb) unless a function says COLORREF (0x00BBGGRR).
#include <cstdint>

namespace platform::gui {

struct canvas;  // lives only for the duration of one paint

using argb = std::uint32_t;
// A COLORREF (0x00BBGGRR) as an opaque argb colour.
constexpr argb from_colorref(std::uint32_t colorref) {
  return 0xFF000000u | ((colorref & 0xFFu) << 16) | (colorref & 0xFF00u) | ((colorref >> 16) & 0xFFu);
}

int canvas_width(const canvas& c);
int canvas_height(const canvas& c);

// Fills a rectangle with one colour (its alpha blends over what is there).
void fill_rect(canvas& c, double x, double y, double width, double height, argb colour);

}  // namespace platform::gui
