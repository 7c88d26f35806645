#pragma once
// The card's pages as places: each page's client size, the grid of full-width buttons of the menu pages, the
// controls every page is made of (created once with the card) and which of them a page shows where. All sizes are
// written for 96 dpi and scaled one value at a time (ui::S).
#include <array>
#include <string>
#include <vector>

#include "platform/gui/window.hpp"

namespace ui {

inline constexpr int card_first_page = 1;
inline constexpr int card_last_page = 11;
inline bool is_card_page(int page) { return page >= card_first_page && page <= card_last_page; }
// Pages 1 to 3 and 5 to 7 show the list; 4 and 8 to 11 are menus of buttons.
inline bool is_list_page(int page) { return (page >= 1 && page <= 3) || (page >= 5 && page <= 7); }

inline constexpr int card_list_id = 2001;
inline constexpr int card_edit_id = 2100;  // a number no button or command uses: typing selects no command

// The page's title ("Contacts", ...), empty for a number that is not a page.
std::string card_page_title(int page);

// The first `count` rows (clamped to 1..6) of the button grid for a client of the given width, and the bottom of
// the last of them.
struct button_rows {
  std::vector<platform::gui::ui_rect> rows;
  int bottom = 0;
};
button_rows button_rows_layout(int client_width, int count);
button_rows settings_rows_layout(int client_width);

// The client size of a page at the current resolution.
void card_client_size(int page, int& width, int& height);

// The Settings footer's clickable rectangle: taller by two lines' worth when an update is offered.
platform::gui::ui_rect card_footer_rect(int client_width, bool update_available);

// The buttons in creation order with their captions now (from the settings and the phone's state).
struct card_button {
  int id = 0;
  std::string caption;
};
std::vector<card_button> card_buttons();
// The caption of the notification, volume and connection-fee buttons for a value.
std::string notify_caption(int mode);
std::string fee_caption(int fee);

// Creates the list, the buttons and the handle edit on the card (each at (0, 0), 10 x 10: the layout places them).
bool create_card_controls(platform::gui::ui_window_id card);

// Shows, hides and places every control for the page and the card's client size.
void layout_card_page(platform::gui::ui_window_id card, int page, int client_width, int client_height);

}  // namespace ui
