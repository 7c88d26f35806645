#pragma once
// A plain face for the main window while its real painting is being built: where each control goes, a flat
// background with the status lines and the slider, and flat buttons.
#include "platform/gui/canvas.hpp"
#include "platform/gui/window.hpp"

namespace ui::standin {

struct main_rects {
  platform::gui::ui_rect connect, call, hang_up, mute, contacts, answer_phone, lamp, settings, close, edit;
};
int client_height();
main_rects control_rects(int client_width);
void paint(platform::gui::canvas& c, int width, int height);
void draw_button(const platform::gui::draw_item& item);

}  // namespace ui::standin
