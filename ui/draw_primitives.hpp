#pragma once
// Drawing routines the painters of both windows share: rounded rectangles and the vector glyphs of the main
// window's buttons, scaled to the button. None of them stops on a fault: a glyph whose outline cannot be read is
// left out and the rest of the paint goes on.
#include <cstdint>

#include "platform/gui/canvas.hpp"
#include "platform/gui/window.hpp"

namespace ui {

// A rectangle by its edges, as the layouts compute them.
struct rect_edges {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Glyph colours (argb), the same in every theme.
inline constexpr platform::gui::argb handset_colour = 0xFFF8F6F0;  // both handsets and the microphone
inline constexpr platform::gui::argb device_colour = 0xFFF8F4E8;   // the person and the answer-phone device
inline constexpr platform::gui::argb mute_stroke_colour = 0xFFFFF4EC;

// A text style of a font family, a pixel size, a weight and a colour, on one line (the main face's texts).
platform::gui::text_style single_line_font(const char* family, int pixels, int weight, platform::gui::argb colour);
// The same, wrapping at words where the box is too narrow (the list rows' texts).
platform::gui::text_style wrapping_font(const char* family, int pixels, int weight, platform::gui::argb colour);

// Adds a closed rounded rectangle: four arcs in 2r squares at the corners. The radius is taken as given.
void add_rounded_rect_path(platform::gui::path& figure, const rect_edges& r, int radius);

// Fills a rounded rectangle; nothing when the width or height is below 2. The radius is limited to half the width
// and half the height (a larger one gives a capsule).
void fill_rounded_rect(platform::gui::canvas& c, const platform::gui::brush& paint, double x, double y, double width,
                       double height, double radius);

// The call handset (hang_up false) or the hang-up handset, centred at (cx, cy), scaled to a button of `size`.
void draw_handset_icon(platform::gui::canvas& c, double cx, double cy, double size, bool hang_up);

// The microphone centred at (cx, cy), with the mute stroke across it when muted.
void draw_microphone_icon(platform::gui::canvas& c, double cx, double cy, double size, bool muted);

// The glyph of an icon button: the person for the Contacts button, the answer-phone device for any other; its
// keys and display take key_colour, the button's own bottom colour, so that they read as openings.
void draw_button_icon(platform::gui::canvas& c, const platform::gui::ui_rect& button, int control_id,
                      platform::gui::argb key_colour);

}  // namespace ui
