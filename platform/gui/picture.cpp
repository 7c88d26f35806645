#include "platform/gui/picture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstring>

namespace platform::gui {
namespace {

std::uint32_t big_endian_32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

unsigned big_endian_16(std::string_view b, std::size_t at) {
  return (static_cast<unsigned>(static_cast<unsigned char>(b[at])) << 8) |
         static_cast<unsigned>(static_cast<unsigned char>(b[at + 1]));
}

constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);

bool png_size(std::string_view b, int& width, int& height) {
  if (b.size() < 24 || b.substr(0, 8) != png_signature || b.substr(12, 4) != "IHDR") return false;
  const std::uint32_t w = big_endian_32(b, 16);
  const std::uint32_t h = big_endian_32(b, 20);
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// Walks the JPEG markers up to the first start-of-frame.
bool jpeg_size(std::string_view b, int& width, int& height) {
  if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8) {
    return false;
  }
  std::size_t at = 2;
  while (at < b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return false;
    while (at < b.size() && static_cast<unsigned char>(b[at]) == 0xFF) ++at;  // fill bytes
    if (at >= b.size()) return false;
    const unsigned marker = static_cast<unsigned char>(b[at++]);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return false;  // no frame before the data
    if (at + 2 > b.size()) return false;
    const unsigned length = big_endian_16(b, at);
    if (length < 2 || at + length > b.size()) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7) return false;
      height = static_cast<int>(big_endian_16(b, at + 3));
      width = static_cast<int>(big_endian_16(b, at + 5));
      return width > 0 && height > 0;
    }
    at += length;
  }
  return false;
}

// The decoder fills what a truncated JPEG lacks with grey instead of failing; its end marker must be there.
bool jpeg_complete(std::string_view b) {
  for (std::size_t at = b.size(); at >= 2; --at) {
    if (static_cast<unsigned char>(b[at - 2]) == 0xFF && static_cast<unsigned char>(b[at - 1]) == 0xD9) return true;
    if (b.size() - at > 4096) break;  // the end marker sits at the end, give or take some trailing bytes
  }
  return false;
}

// A PNG ends with its IEND chunk (length 0, the name, its fixed checksum); without it the file was cut short,
// whatever the decoder made of the rows it got.
bool png_complete(std::string_view b) {
  static constexpr std::string_view end_chunk("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  const std::size_t tail = b.size() > 4096 ? b.size() - 4096 : 0;
  return b.find(end_chunk, tail) != std::string_view::npos;
}

}  // namespace

picture_type sniff_picture(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == png_signature) return picture_type::png;
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF) {
    return picture_type::jpeg;
  }
  return picture_type::unknown;
}

bool picture_header_size(std::string_view bytes, picture_type type, int& width, int& height) {
  if (type == picture_type::png) return png_size(bytes, width, height);
  if (type == picture_type::jpeg) return jpeg_size(bytes, width, height);
  return false;
}

bool decode_picture(std::string_view bytes, const picture_limits& limits, image& out, std::string& error) {
  if (bytes.size() > limits.max_bytes) {
    error = picture_error_too_large;
    return false;
  }
  const picture_type type = sniff_picture(bytes);
  if (type == picture_type::unknown) {
    error = picture_error_type;
    return false;
  }
  int width = 0;
  int height = 0;
  if (!picture_header_size(bytes, type, width, height)) {
    error = picture_error_corrupt;
    return false;
  }
  if (width > limits.max_width || height > limits.max_height) {
    error = picture_error_too_large;
    return false;
  }
  if ((type == picture_type::jpeg && !jpeg_complete(bytes)) || (type == picture_type::png && !png_complete(bytes))) {
    error = picture_error_corrupt;
    return false;
  }

  GError* failure = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type == picture_type::png ? "png" : "jpeg", &failure);
  if (loader == nullptr) {
    if (failure) g_error_free(failure);
    error = picture_error_type;
    return false;
  }
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &failure);
  if (failure) {
    g_error_free(failure);
    failure = nullptr;
  }
  // Closing also reports a picture that ended early.
  ok = gdk_pixbuf_loader_close(loader, &failure) && ok;
  if (failure) g_error_free(failure);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) != width || gdk_pixbuf_get_height(pixbuf) != height ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_n_channels(pixbuf) < 3) {
    g_object_unref(loader);
    error = picture_error_corrupt;
    return false;
  }
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  image decoded;
  decoded.width = width;
  decoded.height = height;
  decoded.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const guchar* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      const std::uint32_t a = alpha ? p[3] : 0xFF;
      decoded.pixels[static_cast<std::size_t>(y) * width + x] = (a << 24) | (static_cast<std::uint32_t>(p[0]) << 16) |
                                                                (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
    }
  }
  g_object_unref(loader);
  out = std::move(decoded);
  return true;
}

}  // namespace platform::gui
