#include "platform/gui/canvas.hpp"

#include "platform/gui/gtk_internal.hpp"

namespace platform::gui {
namespace {

void set_source(cairo_t* cr, argb colour) {
  cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0,
                        ((colour >> 24) & 0xFF) / 255.0);
}

}  // namespace

int canvas_width(const canvas& c) { return c.width; }
int canvas_height(const canvas& c) { return c.height; }

void fill_rect(canvas& c, double x, double y, double width, double height, argb colour) {
  if (width <= 0 || height <= 0) return;
  cairo_save(c.cr);
  set_source(c.cr, colour);
  cairo_rectangle(c.cr, x, y, width, height);
  cairo_fill(c.cr);
  cairo_restore(c.cr);
}

}  // namespace platform::gui
