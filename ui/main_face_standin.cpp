/*
 * Places the controls and paints a simple face out of a few fills and text lines. The window's
 * height and the controls' places follow the same vertical chain of scaled distances, written once
 * in client_height and again in control_rects, so a change to one needs the same change in the
 * other. Painting copies the phone's two strings under their lock, then draws from the background
 * up to the slider's knob.
 */
#include "ui/main_face_standin.hpp"

#include <mutex>
#include <string>

#include "phone/call_state.hpp"
#include "phone/settings.hpp"
#include "ui/main_window.hpp"
#include "ui/ui_state.hpp"
#include "ui/voice_slider.hpp"

namespace ui::standin {
namespace gui = platform::gui;

// Adds up the distances from the top down to the margin under the Call button. Where S(n) is n:
// 164 + 16 = 180, the edit at 372, Call at 428, and the bottom at 428 + 92 + 32 = 552.
int client_height() {
  const int face_top = S(164);
  const int round_y = face_top + S(16);
  const int edit_y = round_y + S(72) + S(44) + S(76);
  const int call_y = edit_y + S(40) + S(16);
  return call_y + S(92) + S(32);
}

main_rects control_rects(int w) {
  const int round_y = S(164) + S(16);
  const int round = S(72);
  const int edit_y = round_y + round + S(44) + S(76);
  const int call_y = edit_y + S(40) + S(16);
  const int call = S(92);
  const int a = S(18);
  // Two equal columns with a margin left, between and right: a width of 460 gives (460 - 54) / 2 =
  // 203.
  const int c = (w - 3 * a) / 2;
  main_rects r;
  r.contacts = {a + (c - round) / 2, round_y, round, round};
  r.answer_phone = {2 * a + c + (c - round) / 2, round_y, round, round};
  int lamp_x = r.answer_phone.x + round + S(8);
  // The lamp sits beside the answer-phone button but never nearer than S(14) to the right edge; at
  // width 460 it stays at 384, under the limit of 416.
  if (lamp_x > w - S(30) - S(14)) lamp_x = w - S(30) - S(14);
  r.lamp = {lamp_x, round_y + (round - S(30)) / 2, S(30), S(30)};
  r.edit = {a, edit_y, w - 2 * a, S(40)};
  r.call = {a + (c - call) / 2, call_y, call, call};
  r.hang_up = {2 * a + c + (c - call) / 2, call_y, call, call};
  r.mute = {(w - S(56)) / 2, call_y + (call - S(56)) / 2, S(56), S(56)};
  const int bx = w - S(176) - a;
  r.connect = {bx, S(12), S(176), S(32)};
  r.settings = {bx, S(12) + S(6) + S(32), S(176), S(32)};
  r.close = {bx, S(12) + 2 * (S(6) + S(32)), S(176), S(32)};
  return r;
}

void paint(gui::canvas& c, int width, int height) {
  gui::fill_rect(c, 0, 0, width, height, 0xFF101820);
  std::string status, identity;
  {
    // Held for the two copies only, so that drawing never keeps other threads waiting for the
    // state.
    std::lock_guard lock(phone::state_mutex);
    status = phone::status_text;
    identity = phone::identity_line;
  }
  gui::text_style title;
  title.colour = 0xFFF4ECDC;
  title.pixel_size = S(24);
  gui::draw_text(c, "Quorvane", {double(S(12)), double(S(16)), double(S(240)), double(S(36))}, title);
  gui::text_style line;
  line.colour = 0xFFDCE4EC;
  line.pixel_size = S(14);
  line.ellipsis = true;
  gui::draw_text(c, identity, {double(S(12)), double(S(62)), double(S(240)), double(S(22))}, line);
  const std::int64_t elapsed = main_elapsed_shown();
  // Zero stands both for nothing timed and for the first second, so the clock appears from 0:01
  // on.
  if (elapsed > 0) {
    const std::string clock = std::to_string(elapsed / 60) + ":" + (elapsed % 60 < 10 ? "0" : "") +
                              std::to_string(elapsed % 60);
    gui::draw_text(c, clock, {double(S(12)), double(S(90)), double(S(240)), double(S(22))}, line);
  }
  line.wrap = true;
  gui::draw_text(c, status, {double(S(8)), double(S(124)), double(width - S(16)), double(S(40))}, line);

  const gui::ui_rect track = voice_slider_rect(width);
  gui::fill_rect(c, track.x, track.y + track.height / 2 - 2, track.width, 4, 0xFF50606C);
  const int level = phone::voice_level.load();
  // The knob's centre runs over the whole track in quarters: level 1 at its left end, 3 in the
  // middle, 5 at its right end.
  const int knob_x = track.x + track.width * (level - 1) / 4;
  gui::fill(c, gui::path().ellipse({double(knob_x - S(8)), double(track.y), double(S(16)), double(S(16))}),
            gui::solid(0xFF2496BA));
}

void draw_button(const gui::draw_item& item) {
  gui::fill(item.target,
            gui::path().rounded_rectangle({0, 0, double(item.width), double(item.height)}, item.height / 4.0),
            gui::solid(item.pressed ? 0xFF2496BA : 0xFF34444F));
  gui::text_style style;
  style.colour = 0xFFF4ECDC;
  style.pixel_size = S(13);
  style.horizontal = gui::text_align::centre;
  style.vertical = gui::text_align::centre;
  style.ellipsis = true;
  gui::draw_text(item.target, item.text, {0, 0, double(item.width), double(item.height)}, style);
}

}  // namespace ui::standin
