/*
 * Works out the resolution to lay windows out with and scales sizes to it. Nothing is cached: each
 * screen_dpi call reads the environment and then the GTK setting again, and a value outside
 * 24..960 from either is passed over.
 */
#include "platform/gui/dpi.hpp"

#include <gtk/gtk.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform::gui {

int mul_div(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  std::int64_t n = number;
  std::int64_t d = denominator;
  // Moving the sign to n keeps d positive, so half of it can push the product away from zero: 3 *
  // 120 / 96 gives (360 + 48) / 96 = 4.
  if (d < 0) {
    n = -n;
    d = -d;
  }
  const std::int64_t product = n * numerator;
  const std::int64_t half = d / 2;
  const std::int64_t result = product >= 0 ? (product + half) / d : (product - half) / d;
  if (result > INT_MAX || result < -INT_MAX) return -1;
  return static_cast<int>(result);
}

std::optional<int> dpi_override(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  const char* end = text + std::strlen(text);
  int value = 0;
  auto [ptr, ec] = std::from_chars(text, end, value);
  // Parsing must reach the end, so "120x" is refused.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  if (value < 24 || value > 960) return std::nullopt;
  return value;
}

int screen_dpi() {
  if (auto forced = dpi_override(std::getenv("QUORVANE_DPI"))) return *forced;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gint xft_dpi = -1;  // in 1024ths of a dot per inch; -1 when the desktop does not say
    g_object_get(settings, "gtk-xft-dpi", &xft_dpi, nullptr);
    if (xft_dpi > 0) {
      const int dpi = static_cast<int>(std::lround(xft_dpi / 1024.0));
      if (dpi >= 24 && dpi <= 960) return dpi;
    }
  }
  return base_dpi;
}

}  // namespace platform::gui
