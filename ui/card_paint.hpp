#pragma once
// What the card paints under its controls: its background, and on the Settings page the footer's two lines under
// the buttons. Painted from explicit values onto any canvas (image surfaces in tests).
#include <array>
#include <string>

#include "platform/gui/canvas.hpp"
#include "ui/card_ids.hpp"
#include "ui/palette.hpp"

namespace ui {

struct card_face {
  card_page page = card_page::none;
  std::array<std::string, 2> footer_lines;  // shown on the Settings page only
  bool update_available = false;            // the footer offers the download, in its warning colour
};

void paint_card_face(platform::gui::canvas& c, int width, int height, const card_face& face, const palette& colours,
                     int dpi);

}  // namespace ui
