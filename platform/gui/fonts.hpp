#pragma once
// The font families the windows name, mapped to the ones this system ships (fonts-dejavu-core).
#include <string>
#include <string_view>

namespace platform::gui {

// "Segoe UI" -> "DejaVu Sans", "Georgia" -> "DejaVu Serif", "Consolas" -> "DejaVu Sans Mono"; any other name
// stays as it is (fontconfig finds the nearest).
std::string map_font_family(std::string_view family);

}  // namespace platform::gui
