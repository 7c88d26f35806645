#pragma once
// The five colour themes. A palette holds 21 colours that every painter of both windows reads: slots 0 to 12 are
// argb (0xAARRGGBB), slots 13 to 20 are the older 0x00BBGGRR form and become argb only where they are drawn
// (slot_argb). UI thread only.
#include <array>
#include <cstdint>

#include "platform/gui/canvas.hpp"
#include "platform/gui/window.hpp"

namespace ui {

inline constexpr int palette_slots = 21;
inline constexpr int first_colorref_slot = 13;
inline constexpr int theme_count = 5;  // 0 Blue, 1 Rose, 2 Gold, 3 Green, 4 Black-gold

using palette = std::array<std::uint32_t, palette_slots>;

// The table column of a theme; any index but 1 to 4 gives Blue.
palette theme_palette(int index);

// The palette of phone::theme_index (outside 0..4 counts as 0), rebuilt only when that index changed since the
// last call. Every painter calls it at the start of a paint.
const palette& current_palette();
// How many times current_palette rebuilt its copy (tests).
int palette_rebuilds();

// A slot as a colour to draw with: argb slots as they are, colorref slots made opaque argb.
platform::gui::argb slot_argb(const palette& colours, int slot);

// The title-bar colours of the current theme (caption slot 19, border slot 20, light text).
platform::gui::title_bar_colors theme_title_bar_colors();
// Recolours a window's themed title bar to the current theme.
void apply_title_bar_colors(platform::gui::ui_window_id window);

// Recolours the open windows to the current theme: title bars, every edit's and list's background (slots 14 and
// 13), and a repaint of each window with all of its controls. A window id of 0 is skipped.
void apply_theme(platform::gui::ui_window_id main_window, platform::gui::ui_window_id card_window);
// The same for the windows the phone knows as its main and card windows (phone::main_hwnd, phone::card_hwnd).
void apply_theme();

// The edits' text colour in every theme.
inline constexpr platform::gui::argb edit_text_colour = platform::gui::cream_text;

}  // namespace ui
