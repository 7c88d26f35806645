#pragma once
// What both windows share: the resolution every size is scaled to.
#include <atomic>

#include "platform/gui/dpi.hpp"

namespace ui {

// The resolution of the screen the windows are on; set before the main window is made and again when the window
// moves to another resolution. 96 until then.
extern std::atomic<int> current_dpi;

// A 96-dpi size at the current resolution, scaled on its own (sums are made of scaled terms, never scaled sums).
inline int S(int value) { return platform::gui::scale(value, current_dpi.load()); }

}  // namespace ui
