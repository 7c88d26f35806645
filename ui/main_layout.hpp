#pragma once
// Where everything of the main window sits, for a client width at a resolution (ui::current_dpi unless given). Pure
// arithmetic: the window moves its controls with it, and the painter and the tests derive their coordinates from it.
#include <cstdint>

#include "platform/gui/window.hpp"
#include "ui/ui_state.hpp"

namespace ui {

// The main window's controls.
enum main_control : int {
  id_connect = 1001,
  id_call = 1002,
  id_hang_up = 1003,
  id_contacts = 1004,
  id_answer_phone = 1005,
  id_settings = 1007,
  id_handle_edit = 1008,
  id_close = 1014,
  id_mute = 1015,
  id_lamp = 1016,
};

struct main_metrics {
  std::int32_t face_top = 0;
  std::int32_t round_y = 0;
  std::int32_t round_size = 0;
  std::int32_t edit_y = 0;
  std::int32_t call_y = 0;
  std::int32_t call_size = 0;
  std::int32_t client_height = 0;
};

main_metrics main_layout_metrics(int dpi = current_dpi.load());

// The fixed client width, S(460).
int main_client_width(int dpi = current_dpi.load());

struct main_layout {
  platform::gui::ui_rect connect, call, hang_up, mute, contacts, answer_phone, lamp, settings, close, handle_edit;
};

// Every control's place for a client width (the Call button at its resting place; the ring pulse scales it around
// its centre).
main_layout main_control_layout(int client_width, int dpi = current_dpi.load());
// One control's place from a layout; an empty rectangle for a number that is not a main-window control.
platform::gui::ui_rect main_control_rect(const main_layout& layout, int control_id);

// The Call button while an incoming call pulses it: step 0..15 of the 1.28 s cycle, scaled up to 1.16 at step 8
// around the resting place's centre.
platform::gui::ui_rect ring_pulse_rect(const platform::gui::ui_rect& resting, int step);

// The Voice slider's track, and the larger area a press or the hand cursor answers to.
platform::gui::ui_rect voice_slider_rect(int client_width, int dpi = current_dpi.load());
platform::gui::ui_rect voice_slider_hit_rect(int client_width, int dpi = current_dpi.load());
// The level (1 to 5) a pointer at x picks on the track.
int voice_level_at(int x, int client_width, int dpi = current_dpi.load());

}  // namespace ui
