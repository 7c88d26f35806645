#pragma once
// The card's colours: its list and its edit, made in a palette at a resolution, and given those of the theme in
// force again when the theme changes.
#include "platform/gui/controls.hpp"
#include "platform/gui/list.hpp"
#include "ui/palette.hpp"

namespace ui {

platform::gui::list_style card_list_style(const palette& colours, int dpi);
platform::gui::edit_style card_edit_style(const palette& colours, int dpi);
// Gives the card's list and edit the colours of the theme in force now.
void recolour_card_controls(platform::gui::ui_window_id card);

}  // namespace ui
