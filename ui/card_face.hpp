#pragma once
// What the card takes from the phone's face: the theme's colour slots, the owner-drawn buttons and the title bar.
#include <array>
#include <cstdint>

#include "platform/gui/window.hpp"

namespace ui {

// The 21 slots of the theme in force: 0 to 12 argb, 13 to 20 COLORREF (0x00BBGGRR).
const std::array<std::uint32_t, 21>& card_palette();
void card_draw_button(const platform::gui::draw_item& item);
platform::gui::title_bar_colors card_title_colors();

}  // namespace ui
