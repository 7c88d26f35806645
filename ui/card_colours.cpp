/*
 * Builds the styles of the card's list and edit from a palette and a resolution, and puts them on
 * a card that already exists. Both style functions depend only on their arguments and constants,
 * so the same pair can serve a new card and a change of theme.
 */
#include "ui/card_colours.hpp"

#include "phone/calling.hpp"
#include "platform/gui/dpi.hpp"
#include "ui/card_ids.hpp"
#include "ui/palette.hpp"
#include "ui/ui_state.hpp"

namespace ui {

namespace {
// The typed text keeps this one colour in whatever palette is passed; only its background and cue
// follow the theme.
constexpr platform::gui::argb edit_text = edit_text_colour;
}

platform::gui::list_style card_list_style(const palette& colours, int dpi) {
  platform::gui::list_style style;
  style.background = colours[palette_slot::list_background];
  style.default_row_height = platform::gui::scale(28, dpi);
  return style;
}

platform::gui::edit_style card_edit_style(const palette& colours, int dpi) {
  const auto px = [dpi](int value) { return platform::gui::scale(value, dpi); };
  platform::gui::edit_style style;
  style.text_colour = edit_text;
  style.background = colours[palette_slot::edit_background];
  style.cue_colour = colours[palette_slot::soft_text];
  style.font_family = "Segoe UI";
  style.font_pixels = px(15);
  style.padding_left = px(6);
  style.padding_right = px(6);
  style.cue = "handle";
  // The same limit that reading the edit applies when a handle is taken from it.
  style.max_chars = static_cast<int>(phone::typed_handle_limit);
  return style;
}

void recolour_card_controls(platform::gui::ui_window_id card) {
  const palette& colours = current_palette();
  const int dpi = current_dpi.load();
  platform::gui::set_list_style(card, card_list_id, card_list_style(colours, dpi));
  platform::gui::set_edit_style(card, card_edit_id, card_edit_style(colours, dpi));
}

}  // namespace ui
