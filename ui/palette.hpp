#pragma once
// The five colour themes. A palette holds the 21 colours, all argb (0xAARRGGBB), that the painters of both windows
// draw with, each in a slot named for what it paints. UI thread only.
#include <array>
#include <cstdint>

#include "platform/gui/canvas.hpp"
#include "platform/gui/window.hpp"

namespace ui {

inline constexpr int theme_count = 5;  // 0 Blue, 1 Rose, 2 Gold, 3 Green, 4 Black-gold

enum class palette_slot : int {
  window_top,  // the main window's background gradient
  window_bottom,
  band_top,  // the band behind the logo and the lines
  band_bottom,
  face_panel,    // the panel around the controls (translucent)
  face_outline,  // its outline, and the Voice slider's
  card_top,      // the card's background gradient
  card_bottom,
  row_fill,  // a list row's card
  row_outline,
  row_outline_selected,
  bright_text,  // the identity line, the Settings footer's first line
  soft_text,    // the info line, row details, the edit's cue
  list_background,
  edit_background,  // also the Voice slider's track
  row_background,   // around a row's card
  row_background_selected,
  accent_top,  // the buttons' own colours, avatar circles, number badges, the slider's fill
  accent_bottom,
  title_bar,
  title_border,  // also the slider knob's outline
};
inline constexpr int palette_slots = 21;

struct palette {
  std::array<platform::gui::argb, palette_slots> colours{};
  // A slot's colour; opaque black for a number that is no slot.
  platform::gui::argb operator[](palette_slot slot) const;
  bool operator==(const palette&) const = default;
};

// The table column of a theme; any index but 1 to 4 gives Blue.
palette theme_palette(int index);

// The palette of phone::theme_index (outside 0..4 counts as 0), rebuilt only when that index changed since the
// last call. Every painter calls it at the start of a paint.
const palette& current_palette();
// How many times current_palette rebuilt its copy (tests).
int palette_rebuilds();

// The title-bar colours of the current theme (its title_bar and title_border slots, light text).
platform::gui::title_bar_colors theme_title_bar_colors();
// Recolours a window's themed title bar to the current theme.
void apply_title_bar_colors(platform::gui::ui_window_id window);

// Recolours the open windows to the current theme: title bars, every edit's and list's background, and a repaint
// of each window with all of its controls. A window id of 0 is skipped.
void apply_theme(platform::gui::ui_window_id main_window, platform::gui::ui_window_id card_window);
// The same for the windows the phone knows as its main and card windows (phone::main_hwnd, phone::card_hwnd).
void apply_theme();

// The edits' text colour in every theme.
inline constexpr platform::gui::argb edit_text_colour = platform::gui::cream_text;

}  // namespace ui
