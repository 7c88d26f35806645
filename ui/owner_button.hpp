#pragma once
// The painter of every owner-drawn button of the main window and the card window: the circular Call, Hang up,
// Mute and lamp buttons, and the rectangular ones in their colour pairs with a glyph or a caption. UI thread only.
#include <cstdint>
#include <string>

#include "platform/gui/canvas.hpp"
#include "platform/gui/window.hpp"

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
  bool new_message = false;    // the Answer-phone button flashes
  int theme_index = 0;         // the theme button of the current theme gets a second outline
  int call_filter = 0;         // the card's call-history filter: its active filter button is drawn pressed
  std::uint64_t tick_ms = 0;   // steady milliseconds, for the 1.1 s flashing
};

// Reads mute_on, answer_phone_on (under phone::state_mutex), new_message_flag, theme_index and the clock.
button_state read_button_state(int call_filter = 0);

// The colour pair (0x00BBGGRR, gradient top and bottom) a rectangular button is drawn in: its own pair, the
// disabled or flashing one, swapped while pressed or while it stands for the card's active filter.
struct colour_pair {
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
};
colour_pair rectangular_button_colours(int control_id, const std::string& text, bool pressed, bool disabled,
                                       const button_state& state);

// Paints one button from explicit state (image surfaces in tests).
void draw_button(const platform::gui::draw_item& item, const button_scene& scene, const button_state& state);

// A window's draw_item handler: finds the button's place and the window's size, reads the state and paints.
// call_filter is the card's current filter (0 for the main window).
void draw_owner_button(platform::gui::ui_window_id window, button_parent parent, const platform::gui::draw_item& item,
                       int call_filter = 0);

}  // namespace ui
