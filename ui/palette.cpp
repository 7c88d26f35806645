#include "ui/palette.hpp"

#include "phone/settings.hpp"
#include "phone/window_events.hpp"
#include "platform/gui/controls.hpp"

namespace ui {
namespace {

using platform::gui::argb;

// One row per slot, one column per theme (Blue, Rose, Gold, Green, Black-gold).
constexpr std::uint32_t theme_table[palette_slots][theme_count] = {
    {0xFF0A101E, 0xFF1C0A12, 0xFF161006, 0xFF081610, 0xFF060606},
    {0xFF1C3052, 0xFF481C2C, 0xFF402E0E, 0xFF103824, 0xFF12100A},
    {0xFF0A2A60, 0xFF6E1234, 0xFF60400A, 0xFF08482A, 0xFF080808},
    {0xFF106CB0, 0xFFB0345C, 0xFFB08020, 0xFF168C52, 0xFF8C6418},
    {0x24BAD6EC, 0x28ECBACC, 0x2AECD296, 0x28AADCBA, 0x24DCB446},
    {0x5ABAD6EC, 0x64ECBACC, 0x6EECD296, 0x6EAADCBA, 0x64DCB446},
    {0xFF0C1424, 0xFF200C16, 0xFF1C1408, 0xFF081812, 0xFF080808},
    {0xFF182A48, 0xFF401828, 0xFF38280C, 0xFF103020, 0xFF141008},
    {0xFF162844, 0xFF3A1624, 0xFF30220C, 0xFF0E2A1E, 0xFF0E0C08},
    {0x784682A0, 0x8CB4506E, 0x8CB48C3C, 0x8C50AA78, 0x8CB48C28},
    {0xDC78D2E6, 0xE6ECAABE, 0xE6ECC878, 0xE6A0E6BE, 0xDCE6B446},
    {0xFFBAF4E8, 0xFFF4BACE, 0xFFF4D696, 0xFFB0ECC8, 0xFFF4D282},
    {0xFFD6E6F2, 0xFFDCAABA, 0xFFD2BA82, 0xFF96C8AA, 0xFFB4A478},
    {0x002C1A10, 0x00160E20, 0x0008121A, 0x00101608, 0x00080808},
    {0x002E1C12, 0x001A1024, 0x00081620, 0x00141C0A, 0x00080B0C},
    {0x002A180E, 0x001A1024, 0x000A1820, 0x00121A0A, 0x00080E10},
    {0x004E301C, 0x00301C48, 0x000E2E40, 0x00223414, 0x000A1C24},
    {0x00AA5C24, 0x00523096, 0x002078A8, 0x0048781C, 0x001C7CA8},
    {0x006E3012, 0x0030185C, 0x000E4460, 0x002A440C, 0x000C405C},
    {0x00803A0C, 0x002A125C, 0x00083048, 0x00243A08, 0x00080808},
    {0x00BA9624, 0x007A5CC4, 0x0030A2C9, 0x006EAA40, 0x00248CB8},
};

struct palette_cache {
  int index = -1;  // none yet
  palette colours{};
  int rebuilds = 0;
};
palette_cache cache;

}  // namespace

palette theme_palette(int index) {
  const int column = index >= 1 && index < theme_count ? index : 0;
  palette colours{};
  for (int slot = 0; slot < palette_slots; ++slot) colours[slot] = theme_table[slot][column];
  return colours;
}

const palette& current_palette() {
  int index = phone::theme_index;
  if (index < 0 || index >= theme_count) index = 0;
  if (index != cache.index) {
    cache.colours = theme_palette(index);
    cache.index = index;
    ++cache.rebuilds;
  }
  return cache.colours;
}

int palette_rebuilds() { return cache.rebuilds; }

argb slot_argb(const palette& colours, int slot) {
  if (slot < 0 || slot >= palette_slots) return 0xFF000000;
  const std::uint32_t value = colours[slot];
  return slot >= first_colorref_slot ? platform::gui::from_colorref(value) : value;
}

platform::gui::title_bar_colors theme_title_bar_colors() {
  const palette& colours = current_palette();
  return {slot_argb(colours, 19), slot_argb(colours, 20), edit_text_colour};
}

void apply_title_bar_colors(platform::gui::ui_window_id window) {
  platform::gui::set_title_bar_colors(window, theme_title_bar_colors());
}

void apply_theme(platform::gui::ui_window_id main_window, platform::gui::ui_window_id card_window) {
  const palette& colours = current_palette();
  for (platform::gui::ui_window_id window : {main_window, card_window}) {
    if (window == 0 || !platform::gui::window_exists(window)) continue;
    apply_title_bar_colors(window);
    platform::gui::recolour_fields(window, edit_text_colour, slot_argb(colours, 14),
                                   slot_argb(colours, 13));
    platform::gui::invalidate_window(window);  // repaints every control over it too
  }
}

void apply_theme() { apply_theme(phone::main_hwnd.load(), phone::card_hwnd.load()); }

}  // namespace ui
