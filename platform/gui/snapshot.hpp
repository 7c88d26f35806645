#pragma once
// Pictures of windows in memory and as PNG files: tests check them with pixel probes and keep them for people
// to look at.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/canvas.hpp"
#include "platform/gui/window.hpp"

namespace platform::gui {

struct image {
  int width = 0;
  int height = 0;
  std::vector<argb> pixels;  // rows top to bottom, 0xAARRGGBB, not premultiplied
  argb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Draws a shown window's client area (its painting and every visible control) into an image, as the screen shows
// it, after letting the loop bring it up to date (handlers may run meanwhile). False with an error text for a window
// that is gone or not yet on the screen.
bool render_window(ui_window_id window, image& out, std::string& error);

// Runs a painter on a transparent canvas of the given size and gives the picture (icons made at run time, tests).
// Needs no display.
bool paint_image(int width, int height, const std::function<void(canvas&)>& painter, image& out);

bool save_png(const image& picture, const std::string& path, std::string& error);
bool load_png(const std::string& path, image& out, std::string& error);

}  // namespace platform::gui
