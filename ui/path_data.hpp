#pragma once
// A reader of outline path data as vector icon sets publish it ("M20.01 15.38c-1.23 0..."): moves, lines
// (absolute, relative, horizontal, vertical), cubic and smooth cubic curves, and closes. Nothing else is needed by
// the glyphs drawn from it, so anything else is refused.
#include <string_view>

#include "platform/gui/canvas.hpp"

namespace ui {

// Appends the outline to `figure`; false (and `figure` untouched) for data it cannot read whole.
bool read_path_data(std::string_view data, platform::gui::path& figure);

}  // namespace ui
