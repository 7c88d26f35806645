#pragma once
// The main window's Voice slider: five levels along a track under the face; a press, a drag and a release set
// the level, and the release saves it.
#include "platform/gui/window.hpp"

namespace ui {

// The track for a client width at the current resolution: half the width (at least S(140)), centred, S(50) above
// the handle edit, S(18) high. At 96 dpi and 460 pixels: (115, 322, 230, 18).
platform::gui::ui_rect voice_slider_rect(int client_width);

// The level (1 to 5) of a point's x on a track: the five levels sit at 0, 1/4, 1/2, 3/4 and the whole track, each
// catching the positions nearest to it; past the ends the end levels.
int voice_level_at(int x, const platform::gui::ui_rect& track);

// The track grown by S(6) sideways and S(12) up and down: where a press catches the slider and the hand shows.
platform::gui::ui_rect voice_slider_hit_rect(int client_width);

}  // namespace ui
