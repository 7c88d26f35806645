/*
 * Turns a client width into the slider's track and its press area, and an x on the track into a
 * level.
 */
#include "ui/voice_slider.hpp"

#include <algorithm>

#include "ui/ui_state.hpp"

namespace ui {

platform::gui::ui_rect voice_slider_rect(int client_width) {
  const int width = std::max(client_width / 2, S(140));
  const int edit_y = S(164) + S(16) + S(72) + S(44) + S(76);
  return {(client_width - width) / 2, edit_y - S(50), width, S(18)};
}

int voice_level_at(int x, const platform::gui::ui_rect& track) {
  const int w = track.width;
  if (w < 1) return 1;
  const int offset = std::clamp(x - track.x, 0, w);
  // Adding w / 2 rounds to the nearest stop: with w = 230, offset 28 gives level 1, offset 29
  // level 2.
  return std::clamp((w / 2 + 4 * offset) / w + 1, 1, 5);
}

platform::gui::ui_rect voice_slider_hit_rect(int client_width) {
  platform::gui::ui_rect r = voice_slider_rect(client_width);
  return {r.x - S(6), r.y - S(12), r.width + 2 * S(6), r.height + 2 * S(12)};
}

}  // namespace ui
