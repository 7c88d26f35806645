/*
 * Paints the card's background gradient and, on Settings alone, two centred footer lines below the
 * button grid. Everything comes in as arguments, the dpi included, so the result doesn't depend on
 * the window's state.
 */
#include "ui/card_paint.hpp"

#include <algorithm>

#include "platform/gui/dpi.hpp"
#include "ui/card_layout.hpp"

namespace ui {

namespace gui = platform::gui;

namespace {
constexpr gui::argb update_colour = 0xFFFF5C48;
}

void paint_card_face(gui::canvas& c, int width, int height, const card_face& face, const palette& colours, int dpi) {
  const auto px = [dpi](int value) { return gui::scale(value, dpi); };
  const int w = width, h = height;
  gui::path whole;
  whole.rectangle({0, 0, static_cast<double>(w), static_cast<double>(h)});
  gui::fill(c, whole,
            gui::vertical_gradient(0, h, colours[palette_slot::card_top], colours[palette_slot::card_bottom]));
  if (face.page != card_page::settings) return;
  gui::text_style style;
  style.family = "Segoe UI";
  style.pixel_size = px(13);
  // Starts from the same grid bottom as card_footer_rect, two units below that rectangle's top;
  // move them together or clicks will miss the text.
  const int y = settings_rows_layout(w, dpi).bottom + px(16);
  for (int line = 0; line < 2; ++line) {
    const std::string& text = face.footer_lines[static_cast<std::size_t>(line)];
    style.colour = face.update_available ? update_colour
                                         : colours[line == 0 ? palette_slot::bright_text : palette_slot::soft_text];
    const int text_width = gui::measure_text(text, style).width;
    // Centres by measured width: in 280 pixels a text of 200 starts at 40. One of 300 would start
    // at -10, so it is held at the left margin instead.
    const int x = std::max(px(6), (w - text_width) / 2);
    gui::draw_text(c, text,
                   {static_cast<double>(x), static_cast<double>(y + (line ? px(22) : 0)), static_cast<double>(w - x),
                    static_cast<double>(px(22))},
                   style);
  }
}

}  // namespace ui
