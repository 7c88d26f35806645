#include "platform/gui/picture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/gui/gtk_internal.hpp"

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


// A PNG or JPEG: its header read by hand, its size within the limits and its end marker there.
bool whole_within_limits(std::string_view bytes, picture_type type, const picture_limits& limits, int& width,
                         int& height, std::string& error) {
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
  return true;
}

const char* loader_name(picture_type type) {
  switch (type) {
    case picture_type::png: return "png";
    case picture_type::jpeg: return "jpeg";
    case picture_type::gif: return "gif";
    case picture_type::bmp: return "bmp";
    case picture_type::tiff: return "tiff";
    case picture_type::ico: return "ico";
    case picture_type::unknown: break;
  }
  return nullptr;
}

// What the loader's header report is checked against and told to scale to.
struct sizing {
  int max_width = 0;
  int max_height = 0;
  int width = 0;   // wanted
  int height = 0;
  bool too_large = false;
};

// Some decoders read the whole picture before they scale it. Left to itself the allocator raises the size from
// which it maps buffers on their own after the first such buffer is freed, and then keeps the next ones in the
// decoding thread's arena for good: a hundred 2048-pixel avatars decoded on four workers kept some 50 MB. With the
// size fixed, buffers of a megabyte and more always go back to the system when they are freed.
void keep_large_buffers_mapped() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1024 * 1024); });
}

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* s = static_cast<sizing*>(data);
  if (width <= 0 || height <= 0 || width > s->max_width || height > s->max_height) {
    s->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 1, 1);  // whatever still comes, it is never decoded at full size
    return;
  }
  gdk_pixbuf_loader_set_size(loader, s->width, s->height);
}

}  // namespace

struct ready_picture {
  cairo_surface_t* surface = nullptr;
  ready_picture() = default;
  ready_picture(const ready_picture&) = delete;
  ready_picture& operator=(const ready_picture&) = delete;
  ~ready_picture() {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

namespace {

// Premultiplies the pixels into a surface the canvas paints directly; null when Cairo cannot make one.
std::shared_ptr<ready_picture> surface_from(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  auto picture = std::make_shared<ready_picture>();
  picture->surface = surface;
  cairo_surface_flush(surface);
  unsigned char* out = cairo_image_surface_get_data(surface);
  const int out_stride = cairo_image_surface_get_stride(surface);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    const guchar* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    auto* target = reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(y) * out_stride);
    for (int x = 0; x < width; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      const std::uint32_t a = alpha ? p[3] : 0xFF;
      target[x] = (a << 24) | ((p[0] * a / 255) << 16) | ((p[1] * a / 255) << 8) | (p[2] * a / 255);
    }
  }
  cairo_surface_mark_dirty(surface);
  return picture;
}
}  // namespace

picture_type sniff_picture(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == png_signature) return picture_type::png;
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF) {
    return picture_type::jpeg;
  }
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return picture_type::gif;
  if (bytes.size() >= 26 && bytes.starts_with("BM")) return picture_type::bmp;
  if (bytes.starts_with(std::string_view("II*\0", 4)) || bytes.starts_with(std::string_view("MM\0*", 4))) {
    return picture_type::tiff;
  }
  if (bytes.size() >= 22 && bytes.starts_with(std::string_view("\0\0\1\0", 4)) && (bytes[4] != 0 || bytes[5] != 0)) {
    return picture_type::ico;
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
  if (type != picture_type::png && type != picture_type::jpeg) {
    error = picture_error_type;
    return false;
  }
  int width = 0;
  int height = 0;
  if (!whole_within_limits(bytes, type, limits, width, height, error)) return false;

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

bool decode_picture_at_size(std::string_view bytes, const picture_limits& limits, int width, int height,
                            ready_picture_ref& out, std::string& error) {
  if (bytes.size() > limits.max_bytes || width <= 0 || height <= 0 || width > limits.max_width ||
      height > limits.max_height) {
    error = picture_error_too_large;
    return false;
  }
  const picture_type type = sniff_picture(bytes);
  if (type == picture_type::unknown) {
    error = picture_error_any_type;
    return false;
  }
  // The two commonest types are checked by hand as well: their decoders make up what a cut-off file lacks.
  int header_width = 0;
  int header_height = 0;
  if ((type == picture_type::png || type == picture_type::jpeg) &&
      !whole_within_limits(bytes, type, limits, header_width, header_height, error)) {
    return false;
  }

  GError* failure = nullptr;
  keep_large_buffers_mapped();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loader_name(type), &failure);
  if (loader == nullptr) {
    if (failure) g_error_free(failure);
    error = picture_error_any_type;
    return false;
  }
  sizing size{limits.max_width, limits.max_height, width, height, false};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &size);
  // Fed in pieces, so that a picture whose header asks for too many pixels is dropped before its body is read.
  constexpr std::size_t piece = 64 * 1024;
  bool ok = true;
  for (std::size_t at = 0; ok && !size.too_large && at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n, &failure);
    if (failure) {
      g_error_free(failure);
      failure = nullptr;
    }
  }
  // Closing also reports a picture that ended early.
  ok = gdk_pixbuf_loader_close(loader, &failure) && ok;
  if (failure) g_error_free(failure);
  if (size.too_large) {
    g_object_unref(loader);
    error = picture_error_too_large;
    return false;
  }
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (decoded == nullptr || gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(decoded) != 8 || gdk_pixbuf_get_n_channels(decoded) < 3) {
    g_object_unref(loader);
    error = picture_error_corrupt;
    return false;
  }
  // Some decoders (an animation's first frame, an icon's largest image) give their own size whatever they were
  // told: those are scaled here.
  const bool off_size = gdk_pixbuf_get_width(decoded) != width || gdk_pixbuf_get_height(decoded) != height;
  GdkPixbuf* scaled = off_size ? gdk_pixbuf_scale_simple(decoded, width, height, GDK_INTERP_BILINEAR) : nullptr;
  std::shared_ptr<ready_picture> picture;
  if (!off_size || scaled != nullptr) picture = surface_from(off_size ? scaled : decoded);
  if (scaled != nullptr) g_object_unref(scaled);
  g_object_unref(loader);
  if (picture == nullptr) {
    error = picture_error_corrupt;
    return false;
  }
  out = std::move(picture);
  return true;
}

int ready_picture_width(const ready_picture& picture) { return cairo_image_surface_get_width(picture.surface); }
int ready_picture_height(const ready_picture& picture) { return cairo_image_surface_get_height(picture.surface); }

std::size_t ready_picture_bytes(const ready_picture& picture) {
  return static_cast<std::size_t>(cairo_image_surface_get_stride(picture.surface)) *
         static_cast<std::size_t>(cairo_image_surface_get_height(picture.surface));
}

image ready_picture_image(const ready_picture& picture) {
  image out;
  out.width = ready_picture_width(picture);
  out.height = ready_picture_height(picture);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  cairo_surface_flush(picture.surface);
  const unsigned char* data = cairo_image_surface_get_data(picture.surface);
  const int stride = cairo_image_surface_get_stride(picture.surface);
  for (int y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < out.width; ++x) {
      const std::uint32_t p = row[x];
      const std::uint32_t a = p >> 24;
      const auto unmultiply = [a](std::uint32_t v) { return a == 0 ? 0u : std::min<std::uint32_t>(255, (v * 255 + a / 2) / a); };
      out.pixels[static_cast<std::size_t>(y) * out.width + x] =
          (a << 24) | (unmultiply((p >> 16) & 0xFF) << 16) | (unmultiply((p >> 8) & 0xFF) << 8) | unmultiply(p & 0xFF);
    }
  }
  return out;
}

void draw_ready_picture(canvas& c, const ready_picture& picture, const rect_f& box) {
  const int width = ready_picture_width(picture);
  const int height = ready_picture_height(picture);
  if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.width) || !std::isfinite(box.height)) {
    ++c.refused;
    return;
  }
  if (width <= 0 || height <= 0 || box.width <= 0 || box.height <= 0) return;
  cairo_save(c.cr);
  cairo_rectangle(c.cr, box.x, box.y, box.width, box.height);
  cairo_clip(c.cr);
  cairo_translate(c.cr, box.x, box.y);
  cairo_scale(c.cr, box.width / width, box.height / height);
  cairo_set_source_surface(c.cr, picture.surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(c.cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(c.cr), CAIRO_EXTEND_PAD);
  cairo_paint(c.cr);
  cairo_restore(c.cr);
}

}  // namespace platform::gui
