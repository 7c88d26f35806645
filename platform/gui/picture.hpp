#pragma once
// Pictures from memory (avatars fetched from the network, the built-in logo): PNG and JPEG only, checked against
// byte and pixel limits before anything is decoded, and refused whole when anything is wrong with them.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/gui/snapshot.hpp"

namespace platform::gui {

enum class picture_type { unknown, png, jpeg };

struct picture_limits {
  std::size_t max_bytes = 2 * 1024 * 1024;
  int max_width = 2048;
  int max_height = 2048;
};

inline constexpr const char* picture_error_too_large = "error: picture too large";
inline constexpr const char* picture_error_type = "error: not a PNG or JPEG picture";
inline constexpr const char* picture_error_corrupt = "error: damaged picture";

// The type by the file's first bytes, never by a name or a server's word.
picture_type sniff_picture(std::string_view bytes);

// The width and height a PNG or JPEG header announces; false when the header cannot be read.
bool picture_header_size(std::string_view bytes, picture_type type, int& width, int& height);

// Decodes a PNG or JPEG into `out`. Refuses, with one of the error texts above and `out` untouched: more bytes
// than the limit, another type, a width or height beyond the limits (read from the header, before decoding), and
// a damaged or truncated picture.
bool decode_picture(std::string_view bytes, const picture_limits& limits, image& out, std::string& error);

}  // namespace platform::gui
