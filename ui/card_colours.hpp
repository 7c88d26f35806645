#pragma once
// The card's colours from the theme in force: its list and its edit (made with them, and given them again when
// the theme changes).
#include "platform/gui/controls.hpp"
#include "platform/gui/list.hpp"

namespace ui {

platform::gui::list_style card_list_style();
platform::gui::edit_style card_edit_style();
// Gives the card's list and edit the colours of the theme in force now.
void recolour_card_controls(platform::gui::ui_window_id card);

}  // namespace ui
