/*
 * Computes the window's positions from 96-dpi lengths: the upper rows are placed from the top, the
 * button, progress bar, status and footer upwards from the bottom edge.
 */
#include "setup/setup_layout.hpp"

#include "platform/gui/dpi.hpp"

namespace setup {

int s(int value, int dpi) { return platform::gui::scale(value, dpi); }

setup_layout compute_layout(int dpi, int client_width, int client_height) {
  setup_layout l;
  l.margin = s(40, dpi);
  l.logo_size = s(128, dpi);
  l.logo_top = s(28, dpi);
  l.text_left = l.logo_size + l.margin + s(22, dpi);
  l.field_top = s(300, dpi);
  l.field_height = s(44, dpi);
  l.browse_width = s(140, dpi);
  l.check_step = s(38, dpi);
  l.button_width = s(260, dpi);
  l.button_height = s(56, dpi);
  l.client_width = client_width > 0 ? client_width : s(800, dpi);
  l.client_height = client_height > 0 ? client_height : s(820, dpi);
  // At 96 dpi and 800 wide this is 800 - 40 - 140 = 620, and the field gets 620 - 40 - 14 = 566.
  l.browse_left = l.client_width - l.margin - l.browse_width;
  l.field_width = l.browse_left - l.margin - s(14, dpi);
  l.note_top = l.field_height + l.field_top + s(22, dpi);
  l.check_top = s(36, dpi) + l.note_top;
  l.button_left = (l.client_width - l.button_width) / 2;
  // With a height of 820: button 744, progress 730, status 704, footer 576.
  l.button_top = l.client_height - s(20, dpi) - l.button_height;
  l.progress_top = l.button_top - s(14, dpi);
  l.status_top = l.progress_top - s(26, dpi);
  l.footer_top = l.progress_top - s(154, dpi);
  return l;
}

}  // namespace setup
