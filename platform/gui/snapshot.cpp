/*
 * Turns drawn windows and painter output into plain pixel images, and moves such images to and
 * from PNG files. Cairo surfaces hold colours multiplied by their alpha while an image does not,
 * so copy_from_surface divides on the way out and surface_of_image multiplies on the way in.
 * Rendering, painting and loading draw onto an ARGB32 surface and end in copy_from_surface; saving
 * goes the other way.
 */
#include "platform/gui/snapshot.hpp"

#include "platform/gui/gtk_internal.hpp"

namespace platform::gui {
namespace {

// An ARGB32 surface's pixels, premultiplied, into a plain image.
void copy_from_surface(cairo_surface_t* surface, image& out) {
  // Cairo may still hold drawing back; the flush must come before the pixels are read directly.
  cairo_surface_flush(surface);
  out.width = cairo_image_surface_get_width(surface);
  out.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
  for (int y = 0; y < out.height; ++y) {
    // The stride is in bytes and may be wider than the row's pixels, so a row's start is found by
    // bytes and not by width.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < out.width; ++x) {
      const std::uint32_t p = row[x];
      const std::uint32_t a = p >> 24;
      std::uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      // Undoes the multiplication, with a / 2 added to round: alpha 128 and stored red 64 give (64
      // * 255 + 64) / 128 = 128. Alpha 0 would divide by zero, and alpha 255 changes nothing, so
      // both are passed over.
      if (a != 0 && a != 255) {
        r = (r * 255 + a / 2) / a;
        g = (g * 255 + a / 2) / a;
        b = (b * 255 + a / 2) / a;
      }
      out.pixels[static_cast<std::size_t>(y) * out.width + x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
}

}  // namespace

// Runs at most 100 turns of the main loop before drawing, so a window that keeps making events
// cannot hold the caller forever. On failure the image is left untouched.
bool render_window(ui_window_id window, image& out, std::string& error) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || record->destroying) {
    error = "no such window";
    return false;
  }
  if (!gtk_widget_get_realized(record->layout) || !gtk_widget_get_mapped(record->window)) {
    error = "the window is not on the screen";
    return false;
  }
  // Whatever is waiting (a new size, a new layout) happens first, so the picture shows the window as it is.
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  // A handler run by those events may have destroyed the window, which would leave the earlier
  // pointer dangling.
  record = detail::find_window(window);
  if (record == nullptr) {
    error = "no such window";
    return false;
  }
  // A size asked for during those events (a list that grew) is given now: drawing a widget that still waits for
  // its size is refused by the toolkit.
  gtk_container_check_resize(GTK_CONTAINER(record->window));
  // Read after the resize above, so the surface has the size the layout is drawn at.
  const int width = gtk_widget_get_allocated_width(record->layout);
  const int height = gtk_widget_get_allocated_height(record->layout);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(record->layout, cr);
  cairo_destroy(cr);
  // Cairo hands back a surface object even when it could not make one, with the failure kept in
  // its status; one check after drawing covers creation too.
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  if (ok) copy_from_surface(surface, out);
  cairo_surface_destroy(surface);
  if (!ok) error = "drawing the window failed";
  return ok;
}

bool paint_image(int width, int height, const std::function<void(canvas&)>& painter, image& out) {
  // At the upper limit the surface takes 16384 * 16384 * 4 bytes, which is 1 GiB.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  canvas target{cr, width, height};
  cairo_save(cr);
  painter(target);
  cairo_restore(cr);
  cairo_destroy(cr);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  if (ok) copy_from_surface(surface, out);
  cairo_surface_destroy(surface);
  return ok;
}

// The caller owns the surface and must destroy it. The picture must hold width * height pixels,
// since at() checks no bounds.
cairo_surface_t* detail::surface_of_image(const image& picture) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < picture.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < picture.width; ++x) {
      const argb p = picture.at(x, y);
      const std::uint32_t a = p >> 24;
      // Division rounds down: alpha 128 and red 200 store 100, which copy_from_surface turns back
      // into 199. Opaque pixels survive the round trip exactly.
      const std::uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // Tells cairo that the pixels were written behind its back, so it keeps no older copy of them.
  cairo_surface_mark_dirty(surface);
  return surface;
}

bool save_png(const image& picture, const std::string& path, std::string& error) {
  // The pixel count must match the size, or surface_of_image would read past the vector's end.
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height) {
    error = "empty picture";
    return false;
  }
  cairo_surface_t* surface = detail::surface_of_image(picture);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot write ") + path + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

bool load_png(const std::string& path, image& out, std::string& error) {
  cairo_surface_t* loaded = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(loaded) != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot read ") + path + ": " + cairo_status_to_string(cairo_surface_status(loaded));
    // A failed load still returns a surface object, which has to be released like any other.
    cairo_surface_destroy(loaded);
    return false;
  }
  // Whatever format the file came in (RGB24 has no alpha), draw it onto an ARGB32 surface.
  const int width = cairo_image_surface_get_width(loaded);
  const int height = cairo_image_surface_get_height(loaded);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_surface(cr, loaded, 0, 0);
  // SOURCE copies colour and alpha as they are instead of blending them over what is there.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  copy_from_surface(surface, out);
  cairo_surface_destroy(surface);
  cairo_surface_destroy(loaded);
  return true;
}

}  // namespace platform::gui
