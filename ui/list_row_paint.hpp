#pragma once
// Painting one row of the card's list by its kind: a placeholder line, a handle or information card with the
// handle's avatar (or its initial), a saved message with its number badge and duration.
#include <string>

#include "platform/gui/canvas.hpp"

namespace ui {

// Paints row `item_id` of list_rows into a canvas of the row's size; an id that is no row gets the background only.
void draw_list_row(platform::gui::canvas& c, int item_id, bool selected, int width, int height);

// The character an avatar circle shows without a picture: the title's first character, "?" for an empty title.
std::string avatar_initial(const std::string& title);

}  // namespace ui
