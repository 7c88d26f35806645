#pragma once
// Painting one row of the card's list by its kind: a placeholder line, a handle or information card with the
// handle's avatar (or its initial), a saved message with its number badge and duration.
#include <string>

#include "platform/gui/canvas.hpp"
#include "ui/card_rows.hpp"
#include "ui/palette.hpp"

namespace ui {

// Paints a row into a canvas of the row's size in a theme's colours at a resolution; without a row, the background
// only. `index` is the row's place in its list: saved messages alternate their shade by it, and a saved message
// without a number shows index + 1.
void draw_list_row(platform::gui::canvas& c, const list_row* row, int index, bool selected, int width, int height,
                   const palette& colours, int dpi);

// The character an avatar circle shows without a picture: the title's first character, "?" for an empty title.
std::string avatar_initial(const std::string& title);

}  // namespace ui
