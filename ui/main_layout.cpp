/*
 * Turns a client width and a resolution into rectangles, holding no state of its own. The vertical
 * distances are added up once in main_layout_metrics, and both the control layout and the slider
 * start from them, so moving a row there moves what hangs on it. The slider's hit area and its
 * level both derive from the drawn track, which keeps pointer and picture in step.
 */
#include "ui/main_layout.hpp"

#include <algorithm>

#include "platform/gui/dpi.hpp"

namespace ui {

using platform::gui::ui_rect;

namespace {
int scaled(int value, int dpi) { return platform::gui::scale(value, dpi); }
}  // namespace

// Each distance is scaled by itself and then added. Where scaling changes nothing: round buttons
// at 180, the edit at 372, Call at 428, height 552.
main_metrics main_layout_metrics(int dpi) {
  const auto px = [dpi](int value) { return scaled(value, dpi); };
  main_metrics m;
  m.face_top = px(164);
  m.round_y = m.face_top + px(16);
  m.round_size = px(72);
  m.edit_y = m.round_y + m.round_size + px(44) + px(76);
  m.call_y = m.edit_y + px(40) + px(16);
  m.call_size = px(92);
  m.client_height = m.call_y + m.call_size + px(32);
  return m;
}

int main_client_width(int dpi) { return scaled(460, dpi); }

main_layout main_control_layout(int client_width, int dpi) {
  const auto px = [dpi](int value) { return scaled(value, dpi); };
  const main_metrics m = main_layout_metrics(dpi);
  const int w = client_width;
  const int a = px(18);
  // Two columns between three margins: width 460 gives 203 each, and a 72 wide button centred in
  // the left one starts at 18 + 65 = 83.
  const int c = (w - 3 * a) / 2;
  main_layout l;
  l.contacts = {a + (c - m.round_size) / 2, m.round_y, m.round_size, m.round_size};
  l.answer_phone = {2 * a + c + (c - m.round_size) / 2, m.round_y, m.round_size, m.round_size};
  const int lamp = px(30);
  const int lamp_x = std::min(l.answer_phone.x + m.round_size + px(8), w - px(30) - px(14));
  l.lamp = {lamp_x, m.round_y + (m.round_size - lamp) / 2, lamp, lamp};
  l.handle_edit = {a, m.edit_y, w - 2 * a, px(40)};
  l.call = {a + (c - m.call_size) / 2, m.call_y, m.call_size, m.call_size};
  l.hang_up = {2 * a + c + (c - m.call_size) / 2, m.call_y, m.call_size, m.call_size};
  const int mute = px(56);
  l.mute = {(w - mute) / 2, m.call_y + (m.call_size - mute) / 2, mute, mute};
  const int bw = px(176), bh = px(32), bx = w - px(176) - a;
  l.connect = {bx, px(12), bw, bh};
  l.settings = {bx, px(12) + px(6) + px(32), bw, bh};
  l.close = {bx, px(12) + 2 * (px(6) + px(32)), bw, bh};
  return l;
}

ui_rect main_control_rect(const main_layout& l, int control_id) {
  switch (control_id) {
    case id_connect: return l.connect;
    case id_call: return l.call;
    case id_hang_up: return l.hang_up;
    case id_contacts: return l.contacts;
    case id_answer_phone: return l.answer_phone;
    case id_settings: return l.settings;
    case id_handle_edit: return l.handle_edit;
    case id_close: return l.close;
    case id_mute: return l.mute;
    case id_lamp: return l.lamp;
    default: return {};
  }
}

ui_rect ring_pulse_rect(const ui_rect& resting, int step) {
  // Brings any step into 0..15, negative ones too: -1 becomes 15.
  step = ((step % 16) + 16) % 16;
  // Grows by eighths up to step 7 (1.14), peaks at step 8 (7 / 7, so 1.16) and falls back by
  // sevenths to 1 at step 15. Step 0 is 1 as well, so the button rests for two steps.
  const double k = 1 + 0.16 * (step <= 7 ? step / 8.0 : (15 - step) / 7.0);
  const int width = static_cast<int>(resting.width * k + 0.5);
  const int height = static_cast<int>(resting.height * k + 0.5);
  const int centre_x = (resting.x + resting.x + resting.width) / 2;
  const int centre_y = (resting.y + resting.y + resting.height) / 2;
  return {centre_x - width / 2, centre_y - height / 2, width, height};
}

ui_rect voice_slider_rect(int client_width, int dpi) {
  // Half the client width, but at least 140 scaled: 460 gives a track of 230 starting at 115.
  const int w = std::max(client_width / 2, scaled(140, dpi));
  return {(client_width - w) / 2, main_layout_metrics(dpi).edit_y - scaled(50, dpi), w, scaled(18, dpi)};
}

ui_rect voice_slider_hit_rect(int client_width, int dpi) {
  const ui_rect track = voice_slider_rect(client_width, dpi);
  const int dx = scaled(6, dpi), dy = scaled(12, dpi);
  return {track.x - dx, track.y - dy, track.width + 2 * dx, track.height + 2 * dy};
}

int voice_level_at(int x, int client_width, int dpi) {
  const ui_rect track = voice_slider_rect(client_width, dpi);
  const int w = track.width;
  // A track without width would divide by zero below.
  if (w < 1) return 1;
  const int along = std::clamp(x - track.x, 0, w);
  // Rounds to the nearest quarter of the track. With w = 230, 100 along gives (115 + 400) / 230 =
  // 2, so level 3; the far end gives 4, so level 5.
  return std::clamp((w / 2 + 4 * along) / w + 1, 1, 5);
}

}  // namespace ui
