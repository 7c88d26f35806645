#pragma once
// What the main window paints under its controls: background, face panel, logo and title, identity and caption
// lines, the hint, the icon buttons' captions, the info line (status, ringing notice or elapsed time) and the Voice
// slider. The phone's state is copied under its locks first and drawn from the copy. UI thread only.
#include <cstdint>
#include <string>

#include "platform/gui/canvas.hpp"
#include "platform/gui/window.hpp"
#include "ui/palette.hpp"
#include "ui/ui_state.hpp"

namespace ui {

// What one paint shows, copied from the phone.
struct main_face_state {
  std::string status_text;  // UTF-8, as every text here
  std::string identity_line;
  std::string call_caption;
  std::string peer_handle;
  std::int32_t call_state = 0;
  std::int64_t call_started_at = 0;  // Unix seconds
  bool playback_playing = false;
  bool playback_paused = false;
  std::int64_t playback_started_at = 0;
  std::int64_t paused_at = 0;
  bool answer_phone_on = false;
  int voice_level = 3;
  std::int64_t now = 0;       // Unix seconds
  std::uint64_t tick_ms = 0;  // steady milliseconds: the ringing notice alternates its colour every 1.1 s
  // same_face compares every field but the two times: a field added here is added there too.
};

// Copies the state above: the call variables and lines under phone::state_mutex, the atomics without it.
main_face_state read_main_face_state();

// Whether two states paint the same face, the time of day apart: the running clock repaints on its own.
bool same_face(const main_face_state& a, const main_face_state& b);

// Where the controls the painter writes around are, in client coordinates; an empty rectangle for one that does
// not exist (its text is left out).
struct main_face_controls {
  platform::gui::ui_rect handle_edit;
  platform::gui::ui_rect contacts;
  platform::gui::ui_rect answer_phone;
};
// The controls as the layout places them for a client width (all present).
main_face_controls laid_out_face_controls(int client_width, int dpi = current_dpi.load());

// The elapsed seconds a running call or playback shows; -1 when no timing runs.
std::int64_t shown_elapsed(const main_face_state& state);
// "m:ss", with "  /  1:00" while leaving a message and "  /  0:10" while recording the greeting.
std::string elapsed_text(std::int64_t elapsed, std::int32_t call_state);

// Where the face writes what a change of the call or of the status alters, for a client width: the identity line,
// the call's caption and the info line. Nothing is drawn outside them, so repainting them shows such a change.
struct main_status_boxes {
  platform::gui::rect_f identity;
  platform::gui::rect_f caption;
  platform::gui::rect_f info;
};
main_status_boxes main_status_area(int client_width, int dpi = current_dpi.load());

// The whole client area from a copied state, in the colours and at the resolution given (what paint_main_window
// draws with the theme and resolution in force; image surfaces in tests).
void paint_main_face(platform::gui::canvas& c, int width, int height, const main_face_state& state,
                     const main_face_controls& controls, const palette& colours, int dpi);

// The main window's paint handler: reads the phone's state, the controls' places, the theme and the resolution, then
// paints the face.
main_face_state paint_main_window(platform::gui::ui_window_id window, platform::gui::canvas& c);

// Background gradient, top band and face panel over a client of width x height.
void draw_main_background(platform::gui::canvas& c, int width, int height, const palette& colours, int dpi);

// The Voice slider at a level (clamped to 1..5).
void draw_voice_slider(platform::gui::canvas& c, int client_width, int level, const palette& colours, int dpi);

// One or two caption lines under a button (button in client coordinates); nothing for an empty rectangle.
void draw_button_caption(platform::gui::canvas& c, int client_width, const platform::gui::ui_rect& button,
                         const std::string& line1, const std::string& line2, platform::gui::argb line2_colour, int dpi);

}  // namespace ui
