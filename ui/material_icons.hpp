#pragma once
// Outline data of two published vector icons on their 24-unit grid (see material_icons_NOTICE.txt).
#include <string_view>

namespace ui {

// The handset ("call").
extern const std::string_view call_icon_path;
// The handset laid down ("call_end").
extern const std::string_view call_end_icon_path;

}  // namespace ui
