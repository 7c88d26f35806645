#pragma once
// Pictures from memory (avatars fetched from the network, the built-in logo), checked against byte and pixel limits
// before anything is decoded, and refused whole when anything is wrong with them. The logo is a PNG; avatars may be
// PNG, JPEG, GIF, BMP, TIFF or ICO, and are decoded straight to the size they are drawn at.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gui/snapshot.hpp"

namespace platform::gui {

enum class picture_type { unknown, png, jpeg, gif, bmp, tiff, ico };

struct picture_limits {
  std::size_t max_bytes = 2 * 1024 * 1024;
  int max_width = 2048;
  int max_height = 2048;
};

inline constexpr const char* picture_error_too_large = "error: picture too large";
inline constexpr const char* picture_error_type = "error: not a PNG or JPEG picture";
inline constexpr const char* picture_error_any_type = "error: not a picture of a known type";
inline constexpr const char* picture_error_corrupt = "error: damaged picture";

// The type by the file's first bytes, never by a name or a server's word.
picture_type sniff_picture(std::string_view bytes);

// The width and height a PNG or JPEG header announces; false when the header cannot be read.
bool picture_header_size(std::string_view bytes, picture_type type, int& width, int& height);

// Decodes a PNG or JPEG into `out`. Refuses, with one of the error texts above and `out` untouched: more bytes
// than the limit, another type, a width or height beyond the limits (read from the header, before decoding), and
// a damaged or truncated picture.
bool decode_picture(std::string_view bytes, const picture_limits& limits, image& out, std::string& error);

// A picture ready to paint: already at the size it is drawn at, premultiplied and in the screen's pixel order, so a
// paint only copies it. Made on any thread, never changed afterwards; shared by whoever holds it.
struct ready_picture;
using ready_picture_ref = std::shared_ptr<const ready_picture>;

// Decodes any of the types above, scaled on the way to width x height (stretched, as the picture is drawn into a
// square): the size is settled from the picture's header, before its pixels are decoded, so a large picture never
// takes more memory than the decoder's working rows needs. Refuses as decode_picture does (picture_error_any_type
// for an unknown type), leaving `out` untouched.
bool decode_picture_at_size(std::string_view bytes, const picture_limits& limits, int width, int height,
                            ready_picture_ref& out, std::string& error);

int ready_picture_width(const ready_picture& picture);
int ready_picture_height(const ready_picture& picture);
// The memory its pixels take.
std::size_t ready_picture_bytes(const ready_picture& picture);
// The pixels as an image (tests look at them).
image ready_picture_image(const ready_picture& picture);

// Draws the picture scaled into a box; a box of the picture's own size copies it pixel for pixel.
void draw_ready_picture(canvas& c, const ready_picture& picture, const rect_f& box);

}  // namespace platform::gui
