/*
 * Keeps one decoded logo for the size last asked for and decodes again only when the size changes.
 */
#include "ui/main_logo.hpp"

#include "platform/gui/logo.hpp"

namespace ui {
namespace {

struct logo_cache {
  logo_source source = &platform::gui::logo_image;
  bool failed = false;
  int size = 0;
  platform::gui::image picture;
  int decodes = 0;
};
logo_cache cache;

}  // namespace

const platform::gui::image* main_logo(int size) {
  if (cache.failed || size <= 0) return nullptr;
  if (cache.size != size) {  // the first paint, or a new resolution
    ++cache.decodes;
    platform::gui::image picture;
    // A failure also ends requests for other sizes, until set_logo_source resets the cache.
    if (!cache.source(size, picture) || picture.width <= 0 || picture.height <= 0) {
      cache.failed = true;
      return nullptr;
    }
    // Pointers handed out earlier point into the cache, so they now see the new picture.
    cache.picture = std::move(picture);
    cache.size = size;
  }
  return &cache.picture;
}

void set_logo_source(logo_source source) {
  cache = logo_cache{};
  cache.source = source != nullptr ? source : &platform::gui::logo_image;
}

int logo_decodes() { return cache.decodes; }

}  // namespace ui
