/*
 * Swaps three family names by exact, case-sensitive match, so "segoe ui" comes back as it is.
 */
#include "platform/gui/fonts.hpp"

namespace platform::gui {

std::string map_font_family(std::string_view family) {
  if (family == "Segoe UI") return "DejaVu Sans";
  if (family == "Georgia") return "DejaVu Serif";
  if (family == "Consolas") return "DejaVu Sans Mono";
  return std::string(family);
}

}  // namespace platform::gui
