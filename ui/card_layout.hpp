#pragma once
// The card's pages as places: each page's client size, the grid of full-width buttons of the menu pages, and where
// a page shows the list, the handle edit and each of its buttons. All sizes are written for 96 dpi and scaled one
// value at a time to the resolution given (the card's own by default).
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/window.hpp"
#include "ui/card_ids.hpp"
#include "ui/ui_state.hpp"

namespace ui {

// The page's title ("Contacts", ...), empty for a number that is not a page.
std::string card_page_title(card_page page);

// The first `count` rows (clamped to 1..6) of the button grid for a client of the given width, and the bottom of
// the last of them.
struct button_rows {
  std::vector<platform::gui::ui_rect> rows;
  int bottom = 0;
};
button_rows button_rows_layout(int client_width, int count, int dpi = current_dpi.load());
button_rows settings_rows_layout(int client_width, int dpi = current_dpi.load());

// The client size of a page.
void card_client_size(card_page page, int& width, int& height, int dpi = current_dpi.load());

// The Settings footer's clickable rectangle: taller by two lines' worth when an update is offered.
platform::gui::ui_rect card_footer_rect(int client_width, bool update_available, int dpi = current_dpi.load());

// Where a page shows its controls in a client of width x height. No list: the list is hidden where it last was; no
// edit: the edit is hidden. Only the buttons listed are shown.
struct placed_control {
  int id = 0;
  platform::gui::ui_rect place;
};
struct card_page_places {
  std::optional<platform::gui::ui_rect> list;
  std::optional<platform::gui::ui_rect> edit;
  std::vector<placed_control> buttons;
};
card_page_places card_page_layout(card_page page, int width, int height, int dpi);

// Shows, hides and places every control of the card as card_page_layout has them.
void layout_card_page(platform::gui::ui_window_id card, card_page page, int client_width, int client_height);

}  // namespace ui
