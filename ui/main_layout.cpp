#include "ui/main_layout.hpp"

#include <algorithm>

#include "ui/ui_state.hpp"

namespace ui {

using platform::gui::ui_rect;

main_metrics main_layout_metrics() {
  main_metrics m;
  m.face_top = S(164);
  m.round_y = m.face_top + S(16);
  m.round_size = S(72);
  m.edit_y = m.round_y + m.round_size + S(44) + S(76);
  m.call_y = m.edit_y + S(40) + S(16);
  m.call_size = S(92);
  m.client_height = m.call_y + m.call_size + S(32);
  return m;
}

int main_client_width() { return S(460); }

main_layout main_control_layout(int client_width) {
  const main_metrics m = main_layout_metrics();
  const int w = client_width;
  const int a = S(18);
  const int c = (w - 3 * a) / 2;
  main_layout l;
  l.contacts = {a + (c - m.round_size) / 2, m.round_y, m.round_size, m.round_size};
  l.answer_phone = {2 * a + c + (c - m.round_size) / 2, m.round_y, m.round_size, m.round_size};
  const int lamp = S(30);
  const int lamp_x = std::min(l.answer_phone.x + m.round_size + S(8), w - S(30) - S(14));
  l.lamp = {lamp_x, m.round_y + (m.round_size - lamp) / 2, lamp, lamp};
  l.handle_edit = {a, m.edit_y, w - 2 * a, S(40)};
  l.call = {a + (c - m.call_size) / 2, m.call_y, m.call_size, m.call_size};
  l.hang_up = {2 * a + c + (c - m.call_size) / 2, m.call_y, m.call_size, m.call_size};
  const int mute = S(56);
  l.mute = {(w - mute) / 2, m.call_y + (m.call_size - mute) / 2, mute, mute};
  const int bw = S(176), bh = S(32), bx = w - S(176) - a;
  l.connect = {bx, S(12), bw, bh};
  l.settings = {bx, S(12) + S(6) + S(32), bw, bh};
  l.close = {bx, S(12) + 2 * (S(6) + S(32)), bw, bh};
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
  step = ((step % 16) + 16) % 16;
  const double k = 1 + 0.16 * (step <= 7 ? step / 8.0 : (15 - step) / 7.0);
  const int width = static_cast<int>(resting.width * k + 0.5);
  const int height = static_cast<int>(resting.height * k + 0.5);
  const int centre_x = (resting.x + resting.x + resting.width) / 2;
  const int centre_y = (resting.y + resting.y + resting.height) / 2;
  return {centre_x - width / 2, centre_y - height / 2, width, height};
}

ui_rect voice_slider_rect(int client_width) {
  const int w = std::max(client_width / 2, S(140));
  return {(client_width - w) / 2, main_layout_metrics().edit_y - S(50), w, S(18)};
}

ui_rect voice_slider_hit_rect(int client_width) {
  const ui_rect track = voice_slider_rect(client_width);
  const int dx = S(6), dy = S(12);
  return {track.x - dx, track.y - dy, track.width + 2 * dx, track.height + 2 * dy};
}

int voice_level_at(int x, int client_width) {
  const ui_rect track = voice_slider_rect(client_width);
  const int w = track.width;
  if (w < 1) return 1;
  const int along = std::clamp(x - track.x, 0, w);
  return std::clamp((w / 2 + 4 * along) / w + 1, 1, 5);
}

}  // namespace ui
