/*
 * Supplies the card's colours, the face of its owner-drawn buttons and its title bar colours. The
 * palette is one fixed table, while the button carries its own fill and text colours.
 */
#include "ui/card_face.hpp"

namespace ui {

namespace gui = platform::gui;

// The table is a function static, so the returned reference stays valid for the rest of the
// program.
const std::array<std::uint32_t, 21>& card_palette() {
  static const std::array<std::uint32_t, 21> blue = {
      0xFF0C1830, 0xFF10203C, 0xFF16284A, 0xFF1C3058, 0xFF2496BA, 0xFF3A0C80, 0xFF0E1A34, 0xFF060C1C,
      0xFF1A2A4C, 0xFF2A3C66, 0xFF2496BA, 0xFF9CB4D8, 0xFF8CA0C4, 0x00301810, 0x00281810, 0x00341C10,
      0x00603820, 0x00A05A24, 0x00603010, 0x00C07830, 0x00F0C080};
  return blue;
}

void card_draw_button(const gui::draw_item& item) {
  gui::path face;
  // Inset by one pixel on each side: a button 100 wide gets a face from 1 to 99, which leaves its
  // outline room inside the target.
  face.rounded_rectangle({1, 1, item.width - 2.0, item.height - 2.0}, 10);
  gui::fill(item.target, face, gui::solid(item.pressed ? 0xFF2A3C66 : 0xFF1A2A4C));
  gui::text_style style;
  style.colour = 0xFFF4ECDC;
  style.pixel_size = 14;
  style.horizontal = gui::text_align::centre;
  style.vertical = gui::text_align::centre;
  gui::draw_text(item.target, item.text, {0, 0, static_cast<double>(item.width), static_cast<double>(item.height)}, style);
}

gui::title_bar_colors card_title_colors() { return {}; }

}  // namespace ui
