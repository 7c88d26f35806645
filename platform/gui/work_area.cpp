/*
 * Works out which monitor a rectangle or point belongs to and shifts window positions into that
 * monitor's usable area. Every choice goes through nearest_monitor, which compares whole monitor
 * bounds; the work area only matters afterwards, when clamping. The overloads taking a monitor
 * list make no GDK calls, while the others take a fresh snapshot from the default display on each
 * call and keep nothing between calls.
 */
#include "platform/gui/work_area.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/gui/gtk_internal.hpp"

namespace platform::gui {
namespace {

std::int64_t overlap(const ui_rect& a, const ui_rect& b) {
  // Widened before adding, since x + width can exceed int for a far-off position.
  const std::int64_t w = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
                         std::max<std::int64_t>(a.x, b.x);
  const std::int64_t h = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
                         std::max<std::int64_t>(a.y, b.y);
  // Both sides are tested because two negative extents would multiply to a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between two rectangles (0 when they touch or overlap).
std::int64_t distance_squared(const ui_rect& a, const ui_rect& b) {
  auto gap = [](std::int64_t a_start, std::int64_t a_end, std::int64_t b_start, std::int64_t b_end) -> std::int64_t {
    if (a_end < b_start) return b_start - a_end;
    if (b_end < a_start) return a_start - b_end;
    return 0;
  };
  const std::int64_t dx = gap(a.x, std::int64_t{a.x} + a.width, b.x, std::int64_t{b.x} + b.width);
  const std::int64_t dy = gap(a.y, std::int64_t{a.y} + a.height, b.y, std::int64_t{b.y} + b.height);
  return dx * dx + dy * dy;
}

}  // namespace

std::vector<monitor_area> screen_monitors() {
  std::vector<monitor_area> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle bounds{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    out.push_back({{bounds.x, bounds.y, bounds.width, bounds.height}, {work.x, work.y, work.width, work.height}});
  }
  return out;
}

// The result points into monitors, so it is valid only while that vector lives unchanged. Ties
// keep the earlier entry, as both loops compare strictly.
const monitor_area* nearest_monitor(const ui_rect& area, const std::vector<monitor_area>& monitors) {
  const monitor_area* best = nullptr;
  std::int64_t best_overlap = 0;
  for (const monitor_area& m : monitors) {
    const std::int64_t o = overlap(area, m.bounds);
    if (o > best_overlap) {
      best_overlap = o;
      best = &m;
    }
  }
  if (best != nullptr) return best;
  // Reached only when nothing overlaps, which includes an area of zero width or height.
  std::int64_t best_distance = 0;
  for (const monitor_area& m : monitors) {
    const std::int64_t d = distance_squared(area, m.bounds);
    if (best == nullptr || d < best_distance) {
      best_distance = d;
      best = &m;
    }
  }
  return best;
}

void clamp_to_work_area(int& x, int& y, int width, int height, const std::vector<monitor_area>& monitors) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  const monitor_area* monitor = nearest_monitor({x, y, width, height}, monitors);
  if (monitor == nullptr) return;
  const ui_rect& work = monitor->work;
  // Without this cap, a 3000 wide window on a 1920 wide work area at 0 would be pushed to x =
  // -1080; capped, it lands at 0 with its left edge visible.
  width = std::min(width, work.width);
  height = std::min(height, work.height);
  std::int64_t nx = std::max(x, work.x);
  std::int64_t ny = std::max(y, work.y);
  // With a work area 1920 wide at 0, an 800 wide window at x = 1500 would end at 2300, so it moves
  // to 1120.
  if (nx + width > std::int64_t{work.x} + work.width) nx = std::int64_t{work.x} + work.width - width;
  if (ny + height > std::int64_t{work.y} + work.height) ny = std::int64_t{work.y} + work.height - height;
  x = static_cast<int>(nx);
  y = static_cast<int>(ny);
}

void clamp_to_work_area(int& x, int& y, int width, int height) {
  clamp_to_work_area(x, y, width, height, screen_monitors());
}

bool pointer_position(int& x, int& y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return true;
}

std::optional<monitor_area> monitor_at(int x, int y, const std::vector<monitor_area>& monitors) {
  // One pixel rather than an empty rectangle, so that on a shared edge the monitor containing the
  // point wins: x = 1920 overlaps a monitor starting there, not one ending there.
  const monitor_area* found = nearest_monitor(ui_rect{x, y, 1, 1}, monitors);
  if (found == nullptr) return std::nullopt;
  // Copied out, because pointer_monitor passes a temporary list that is gone once it returns.
  return *found;
}

std::optional<monitor_area> pointer_monitor() {
  int x = 0;
  int y = 0;
  if (!pointer_position(x, y)) return std::nullopt;
  return monitor_at(x, y, screen_monitors());
}

}  // namespace platform::gui
