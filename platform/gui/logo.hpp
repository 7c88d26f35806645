#pragma once
// The product logo built into the program (a 512 x 512 PNG with an alpha channel), and window icons made from it.
#include <string_view>
#include <vector>

#include "platform/gui/snapshot.hpp"
#include "platform/gui/window.hpp"

namespace platform::gui {

// The logo's PNG bytes, as stored.
std::string_view built_in_logo_png();

// The logo scaled to size x size (1 to 1024); false when it cannot be had. The picture is decoded at the first
// call and kept for the run. Any thread.
bool logo_image(int size, image& out);
// Decodes the logo now unless that is done or under way: a thread started early takes the decode off the first
// paint, and a paint that comes first waits for it rather than decoding again.
void prepare_logo();
// How many times the built-in picture has been decoded in this run (tests).
int built_in_logo_decodes();

// Gives a window its icons for the taskbar and window lists, in as many sizes as given (the desktop picks).
void set_window_icons(ui_window_id window, const std::vector<image>& icons);

}  // namespace platform::gui
