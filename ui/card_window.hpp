#pragma once
// The card: the phone's second window, a small tool window owned by the main window that shows one of eleven
// pages at a time. There is at most one; opening a page while it is open switches the page in place, gives the
// window that page's client size and moves it where that page was last. UI thread only; workers reach it only by
// posting to phone::card_hwnd.
#include <cstdint>
#include <string>

#include "platform/gui/window.hpp"
#include "ui/card_ids.hpp"

namespace ui {

// The page shown; none before the first page is opened. It keeps its value after the card is closed.
extern card_page current_page;
inline constexpr const char* card_window_class = "VPhoneCard";
inline constexpr int card_relayout_timer = 3;
// A change of the store's lists refills the list once this timer ends: a message of many parts posts one change
// per part.
inline constexpr int card_lists_timer = 4;
inline constexpr int card_lists_delay_ms = 60;

// Shows a page (card_page::none does nothing), creating the card when it is closed.
void open_card_page(card_page page);

// The card window now, 0 when it is closed.
platform::gui::ui_window_id card_window();

// How many times a change of the store's lists has refilled the card's list (tests).
int card_list_refills();

// Gives the card the page's client size, keeping its top-left corner.
void size_card_for_page(platform::gui::ui_window_id card, card_page page);

// The resolution changed while the card is open: new sizes at once and a second layout pass 50 ms later.
void card_dpi_changed(int dpi, bool has_position = false, int x = 0, int y = 0);

// Gives the main window its way to the card (its Contacts, Answer-phone and Settings buttons).
void install_card_window();

// The Settings footer's two lines and where a click on it leads.
std::string card_footer_line(int line);
std::string card_footer_address();

// What the card does with its buttons, with Enter in its edit, with a double-click on its list and with a context
// menu of its list: the moves between pages are carried out here, the rest is handed to the commands.
void card_command(platform::gui::ui_window_id card, int command);
void card_list_double_click(platform::gui::ui_window_id card, int index);
void card_context_menu(platform::gui::ui_window_id card, int x, int y);

}  // namespace ui
