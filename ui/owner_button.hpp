#pragma once
// The painter of every owner-drawn button of the main window and the card window: the circular Call, Hang up,
// Mute and lamp buttons, and the rectangular ones in their colour pairs with a glyph or a caption. UI thread only.
#include <cstdint>
#include <string>

#include "platform/gui/canvas.hpp"
#include "platform/gui/window.hpp"
#include "ui/card_ids.hpp"
#include "ui/palette.hpp"

namespace ui {

// Which window a button sits on decides what is painted under its rounded corners.
enum class button_parent { main_window, card_window };

// Where a button is: its place in the parent's client coordinates and the parent's client size.
struct button_scene {
  button_parent parent = button_parent::main_window;
  platform::gui::ui_rect place;
  int parent_width = 0;
  int parent_height = 0;
};

// The phone's state a button's look depends on.
struct button_state {
  bool mute_on = false;
  bool answer_phone_on = false;
  bool new_message = false;       // the Answer-phone button flashes
  int theme_index = 0;            // the theme button of the current theme gets a second outline
  bool wallet_connected = false;  // the Connect button reads Disconnect
  // The card's call-history filter: its active filter button is drawn pressed.
  call_filter_mode call_filter = call_filter_mode::all;
  std::uint64_t tick_ms = 0;  // steady milliseconds, for the 1.1 s flashing
};

// Reads mute_on, answer_phone_on (under phone::state_mutex), new_message_flag, theme_index and the clock; the
// wallet's connection is the main window's to give (it is what its Connect button shows).
button_state read_button_state(call_filter_mode call_filter = call_filter_mode::all);

// The colour pair (gradient top and bottom) a rectangular button is drawn in: its own pair, the disabled or
// flashing one, swapped while pressed or while it stands for the card's active filter.
struct colour_pair {
  platform::gui::argb top = 0;
  platform::gui::argb bottom = 0;
};
// `colours` gives the pair of the buttons without one of their own.
colour_pair rectangular_button_colours(int control_id, bool pressed, bool disabled, const button_state& state,
                                       const palette& colours);

// Paints one button from explicit state, in the colours and at the resolution given (image surfaces in tests).
void draw_button(const platform::gui::draw_item& item, const button_scene& scene, const button_state& state,
                 const palette& colours, int dpi);

// A window's draw_item handler: finds the button's place and the window's size and paints in the state given, in
// the theme and at the resolution in force.
void draw_owner_button(platform::gui::ui_window_id window, button_parent parent, const platform::gui::draw_item& item,
                       const button_state& state);

}  // namespace ui
