#pragma once
// The logo the main window shows beside its title, decoded from the built-in picture at the first paint. A
// picture that cannot be had is not asked for again in this run.
#include "platform/gui/snapshot.hpp"

namespace ui {

// The logo at size x size pixels, or null when there is none. UI thread.
const platform::gui::image* main_logo(int size);

// Where the picture comes from (the built-in logo unless a test puts another source in); forgets what was decoded.
using logo_source = bool (*)(int size, platform::gui::image& out);
void set_logo_source(logo_source source);
// How many times the source was asked (tests).
int logo_decodes();

}  // namespace ui
