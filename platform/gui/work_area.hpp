#pragma once
// Monitors and their work areas (the screen without panels and docks), for keeping a remembered window position
// on a screen that is still attached.
#include <optional>
#include <vector>

#include "platform/gui/window.hpp"

namespace platform::gui {

struct monitor_area {
  ui_rect bounds;  // the whole monitor, in screen coordinates
  ui_rect work;    // the part windows may use
};

// The monitors of the display now (UI thread); empty when the layer is not started.
std::vector<monitor_area> screen_monitors();

// The monitor nearest to a rectangle: the one it overlaps most, else the one closest to it; null when there is none.
const monitor_area* nearest_monitor(const ui_rect& area, const std::vector<monitor_area>& monitors);

// Where the pointer is now, in screen coordinates; false when the layer is not started.
bool pointer_position(int& x, int& y);
// The monitor under a point (else the nearest one), and the monitor under the pointer; nothing without monitors.
std::optional<monitor_area> monitor_at(int x, int y, const std::vector<monitor_area>& monitors);
std::optional<monitor_area> pointer_monitor();

// Moves a window's top-left (x, y) so that a window of width x height lies in the work area of the monitor
// nearest to it: sizes below 1 count as 1 and, for this only, as no more than the work area; x and y are raised to
// the work area's left and top, then lowered so that the window ends within its right and bottom. Without
// monitors x and y stay as they are.
void clamp_to_work_area(int& x, int& y, int width, int height, const std::vector<monitor_area>& monitors);
// The same with the monitors of the display.
void clamp_to_work_area(int& x, int& y, int width, int height);

}  // namespace platform::gui
