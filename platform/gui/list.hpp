#pragma once
// An owner-drawn list with rows of their own heights: the window's measure_item handler gives each row's height
// when it is added, draw_list_item paints it, a click selects a row (one at most), a double click and the context
// menu reach their handlers, and a scroll bar appears when the rows do not fit. The hand cursor shows over rows.
// Coordinates are the list's own: (0, 0) is the top-left of its visible area. UI thread only.
#include <string>

#include "platform/gui/canvas.hpp"
#include "platform/gui/window.hpp"

namespace platform::gui {

struct list_style {
  argb background = 0xFF000000;  // below the last row
  int default_row_height = 28;   // when the window has no measure_item handler or it answers below 1
};

bool add_list(ui_window_id window, int control_id, const ui_rect& place, const list_style& style);
// Restyles a list after it is made (a theme change recolours the area below the last row); the rows keep their
// heights.
void set_list_style(ui_window_id window, int control_id, const list_style& style);

// Empties the list (no selection, scrolled to the top).
void list_reset(ui_window_id window, int control_id);
// Adds a row at the end and gives its index (-1 when there is no such list).
int list_add(ui_window_id window, int control_id, const std::string& text);
int list_count(ui_window_id window, int control_id);
std::string list_text(ui_window_id window, int control_id, int index);

// The selected row, or -1.
int list_selection(ui_window_id window, int control_id);
// Selects a row and scrolls it into view; -1 (or any index that is not a row) clears the selection.
void list_select(ui_window_id window, int control_id, int index);

// The row at a point, or -1 when the point lies on no row (below the last one, or outside the list).
int list_item_at(ui_window_id window, int control_id, int x, int y);
// A row's rectangle (its top is negative when scrolled out above); false for an index that is not a row.
bool list_item_rect(ui_window_id window, int control_id, int index, ui_rect& out);
// Scrolls so that the given row is the top one (clamped to what can be scrolled).
void list_scroll_to(ui_window_id window, int control_id, int index);

}  // namespace platform::gui
