#pragma once
// Controls of a window, each placed absolutely by its own number: owner-drawn buttons (the window's draw_item
// handler paints them, a click reaches its command handler) and one-line edits. UI thread only.
#include <string>

#include "platform/gui/canvas.hpp"
#include "platform/gui/window.hpp"

namespace platform::gui {

struct edit_style {
  argb text_colour = 0xFF000000;
  argb background = 0xFFFFFFFF;
  argb cue_colour = 0xFF8C8C8C;
  std::string font_family = "Segoe UI";  // mapped to an installed family (fonts.hpp)
  int font_pixels = 16;
  int padding_left = 0;   // between the edge and the text
  int padding_right = 0;
  std::string cue;        // shown while the edit is empty, focused or not
  int max_chars = 0;      // in characters (code points); 0 for no limit
};

// False when the window does not exist, the number is taken or the size is negative. Controls are shown and
// enabled when added; a button shows the hand cursor while it is enabled.
bool add_button(ui_window_id window, int control_id, const ui_rect& place, const std::string& text);
bool add_edit(ui_window_id window, int control_id, const ui_rect& place, const edit_style& style);

bool control_exists(ui_window_id window, int control_id);
void move_control(ui_window_id window, int control_id, const ui_rect& place);
ui_rect control_rect(ui_window_id window, int control_id);
void show_control(ui_window_id window, int control_id, bool shown);
bool control_visible(ui_window_id window, int control_id);
void enable_control(ui_window_id window, int control_id, bool enabled);
bool control_enabled(ui_window_id window, int control_id);
void invalidate_control(ui_window_id window, int control_id);
// Whether the pointer shows the hand over a button now (it does while the button is enabled).
bool control_shows_hand(ui_window_id window, int control_id);

// A button's caption or an edit's text (UTF-8).
void set_control_text(ui_window_id window, int control_id, const std::string& text);
std::string control_text(ui_window_id window, int control_id);

void set_edit_style(ui_window_id window, int control_id, const edit_style& style);
// Recolours every edit (text and background) and every list (below its rows) of a window, as a theme change does;
// the rest of each edit's style stays.
void recolour_fields(ui_window_id window, argb edit_text, argb edit_background, argb list_background);
void focus_control(ui_window_id window, int control_id);
// The control has the keyboard focus and its window is the one the keyboard goes to.
bool control_has_focus(ui_window_id window, int control_id);

}  // namespace platform::gui
