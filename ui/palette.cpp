/*
 * Copies one column of the colour table into a palette and keeps the copy for the theme in force,
 * so painting costs a lookup and not a rebuild. A change of phone::theme_index shows at the next
 * current_palette call, and apply_theme pushes the result to the open windows and asks for their
 * repaint. The cached palette has no lock, so every caller has to be on the one UI thread.
 */
#include "ui/palette.hpp"

#include "phone/settings.hpp"
#include "phone/window_events.hpp"
#include "platform/gui/controls.hpp"

namespace ui {
namespace {

using platform::gui::argb;

// One row per slot, one column per theme (Blue, Rose, Gold, Green, Black-gold), every colour argb.
constexpr argb theme_table[palette_slots][theme_count] = {
    {0xFF0A101E, 0xFF1C0A12, 0xFF161006, 0xFF081610, 0xFF060606},  // window_top
    {0xFF1C3052, 0xFF481C2C, 0xFF402E0E, 0xFF103824, 0xFF12100A},  // window_bottom
    {0xFF0A2A60, 0xFF6E1234, 0xFF60400A, 0xFF08482A, 0xFF080808},  // band_top
    {0xFF106CB0, 0xFFB0345C, 0xFFB08020, 0xFF168C52, 0xFF8C6418},  // band_bottom
    {0x24BAD6EC, 0x28ECBACC, 0x2AECD296, 0x28AADCBA, 0x24DCB446},  // face_panel
    {0x5ABAD6EC, 0x64ECBACC, 0x6EECD296, 0x6EAADCBA, 0x64DCB446},  // face_outline
    {0xFF0C1424, 0xFF200C16, 0xFF1C1408, 0xFF081812, 0xFF080808},  // card_top
    {0xFF182A48, 0xFF401828, 0xFF38280C, 0xFF103020, 0xFF141008},  // card_bottom
    {0xFF162844, 0xFF3A1624, 0xFF30220C, 0xFF0E2A1E, 0xFF0E0C08},  // row_fill
    {0x784682A0, 0x8CB4506E, 0x8CB48C3C, 0x8C50AA78, 0x8CB48C28},  // row_outline
    {0xDC78D2E6, 0xE6ECAABE, 0xE6ECC878, 0xE6A0E6BE, 0xDCE6B446},  // row_outline_selected
    {0xFFBAF4E8, 0xFFF4BACE, 0xFFF4D696, 0xFFB0ECC8, 0xFFF4D282},  // bright_text
    {0xFFD6E6F2, 0xFFDCAABA, 0xFFD2BA82, 0xFF96C8AA, 0xFFB4A478},  // soft_text
    {0xFF101A2C, 0xFF200E16, 0xFF1A1208, 0xFF081610, 0xFF080808},  // list_background
    {0xFF121C2E, 0xFF24101A, 0xFF201608, 0xFF0A1C14, 0xFF0C0B08},  // edit_background
    {0xFF0E182A, 0xFF24101A, 0xFF20180A, 0xFF0A1A12, 0xFF100E08},  // row_background
    {0xFF1C304E, 0xFF481C30, 0xFF402E0E, 0xFF143422, 0xFF241C0A},  // row_background_selected
    {0xFF245CAA, 0xFF963052, 0xFFA87820, 0xFF1C7848, 0xFFA87C1C},  // accent_top
    {0xFF12306E, 0xFF5C1830, 0xFF60440E, 0xFF0C442A, 0xFF5C400C},  // accent_bottom
    {0xFF0C3A80, 0xFF5C122A, 0xFF483008, 0xFF083A24, 0xFF080808},  // title_bar
    {0xFF2496BA, 0xFFC45C7A, 0xFFC9A230, 0xFF40AA6E, 0xFFB88C24},  // title_border
};

// An index of -1 matches no theme, so the first current_palette call always fills the colours
// before handing them out.
struct palette_cache {
  int index = -1;  // none yet
  palette colours{};
  int rebuilds = 0;
};
palette_cache cache;

}  // namespace

palette theme_palette(int index) {
  // Out-of-range indexes fall to column 0: 5 and -1 both give Blue, and 4 gives Black-gold.
  const int column = index >= 1 && index < theme_count ? index : 0;
  palette colours;
  // Rows are stored in palette_slot order, so a new slot needs its row at the same position here,
  // or every colour after it shifts.
  for (int slot = 0; slot < palette_slots; ++slot) colours.colours[slot] = theme_table[slot][column];
  return colours;
}

argb palette::operator[](palette_slot slot) const {
  const int at = static_cast<int>(slot);
  return at >= 0 && at < palette_slots ? colours[static_cast<std::size_t>(at)] : 0xFF000000;
}

// The reference points into the cache, which a later theme change overwrites in place. A caller
// that needs the old colours afterwards must copy the palette.
const palette& current_palette() {
  int index = phone::theme_index;
  // Clamped before the comparison: the cache stores the clamped index, so a setting of 9 counts as
  // 0 and does not rebuild on each call.
  if (index < 0 || index >= theme_count) index = 0;
  if (index != cache.index) {
    cache.colours = theme_palette(index);
    cache.index = index;
    ++cache.rebuilds;
  }
  return cache.colours;
}

int palette_rebuilds() { return cache.rebuilds; }

platform::gui::title_bar_colors theme_title_bar_colors() {
  const palette& colours = current_palette();
  return {colours[palette_slot::title_bar], colours[palette_slot::title_border], edit_text_colour};
}

void apply_title_bar_colors(platform::gui::ui_window_id window) {
  platform::gui::set_title_bar_colors(window, theme_title_bar_colors());
}

void apply_theme(platform::gui::ui_window_id main_window, platform::gui::ui_window_id card_window) {
  const palette& colours = current_palette();
  for (platform::gui::ui_window_id window : {main_window, card_window}) {
    // Either window may be absent, and the other one is still recoloured.
    if (window == 0 || !platform::gui::window_exists(window)) continue;
    apply_title_bar_colors(window);
    platform::gui::recolour_fields(window, edit_text_colour, colours[palette_slot::edit_background],
                                   colours[palette_slot::list_background]);
    platform::gui::invalidate_window(window);  // repaints every control over it too
  }
}

void apply_theme() { apply_theme(phone::main_hwnd.load(), phone::card_hwnd.load()); }

}  // namespace ui
