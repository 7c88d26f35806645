#pragma once
// Screen resolution and the scaling of 96-dpi sizes. Every size of the windows is written for 96 dpi and scaled
// one value at a time with mul_div(v, dpi, 96), then summed, so that layouts come out identical at any resolution.
#include <optional>
#include <string_view>

namespace platform::gui {

constexpr int base_dpi = 96;

// (number * numerator) / denominator in 64 bits, rounded half away from zero; -1 when the denominator is 0 or
// the result does not fit in an int (the answers of the Windows call the window code was first written for).
int mul_div(int number, int numerator, int denominator);

// mul_div(value, dpi, 96).
inline int scale(int value, int dpi) { return mul_div(value, dpi, base_dpi); }

// The override of QUORVANE_DPI when it holds a whole number of dots per inch in 24..960 (tests use it to lay
// windows out at another resolution); nothing for an absent, empty or unusable value.
std::optional<int> dpi_override(const char* text);

// The resolution to lay windows out with: QUORVANE_DPI when usable, else the desktop's Xft.dpi, else 96. The X
// screen's physical resolution is not used: desktops at normal scale report all sorts of values there, while the
// windows are meant to look as they do at 100 %. Needs the window layer started (ui_start) for Xft.dpi.
int screen_dpi();

}  // namespace platform::gui
