#include "platform/gui/logo.hpp"

#include <atomic>
#include <string>

#include "platform/gui/gtk_internal.hpp"
#include "platform/gui/picture.hpp"

extern "C" {
extern const char quorvane_logo_png[];
extern const char quorvane_logo_png_end[];
}

namespace platform::gui {

std::string_view built_in_logo_png() {
  return std::string_view(quorvane_logo_png, static_cast<std::size_t>(quorvane_logo_png_end - quorvane_logo_png));
}

namespace {

std::atomic<int> logo_decodes{0};

// The logo decoded once for the whole run, kept as the surface every size is scaled from (icons of every size,
// the card and the main window), so that no later use converts the whole picture again; a logo that does not
// decode is not tried again. Only read once made, which cairo allows from any thread.
struct kept_logo {
  cairo_surface_t* surface = nullptr;
  int width = 0;
  int height = 0;
};

const kept_logo* decoded_logo() {
  static const kept_logo logo = [] {
    ++logo_decodes;
    picture_limits limits;
    limits.max_width = limits.max_height = 1024;
    image picture;
    std::string error;
    kept_logo kept;
    if (decode_picture(built_in_logo_png(), limits, picture, error) && picture.width > 0 && picture.height > 0) {
      kept = {detail::surface_of_image(picture), picture.width, picture.height};
    }
    return kept;
  }();
  return logo.surface != nullptr ? &logo : nullptr;
}

}  // namespace

bool logo_image(int size, image& out) {
  if (size < 1 || size > 1024) return false;
  const kept_logo* logo = decoded_logo();
  if (logo == nullptr) return false;
  return paint_image(size, size, [&](canvas& c) {
    detail::draw_surface(c, logo->surface, logo->width, logo->height,
                         {0, 0, static_cast<double>(size), static_cast<double>(size)}, 1.0);
  }, out);
}

void prepare_logo() { decoded_logo(); }

int built_in_logo_decodes() { return logo_decodes.load(); }

void set_window_icons(ui_window_id window, const std::vector<image>& icons) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || record->destroying) return;
  GList* list = nullptr;
  for (const image& icon : icons) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height) {
      continue;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height);
    if (pixbuf == nullptr) continue;
    guchar* data = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < icon.height; ++y) {
      guchar* row = data + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < icon.width; ++x) {
        const argb p = icon.at(x, y);
        row[x * 4 + 0] = static_cast<guchar>(p >> 16);
        row[x * 4 + 1] = static_cast<guchar>(p >> 8);
        row[x * 4 + 2] = static_cast<guchar>(p);
        row[x * 4 + 3] = static_cast<guchar>(p >> 24);
      }
    }
    list = g_list_append(list, pixbuf);
  }
  gtk_window_set_icon_list(GTK_WINDOW(record->window), list);
  g_list_free_full(list, g_object_unref);
}

}  // namespace platform::gui
