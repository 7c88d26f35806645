/*
 * Pins the colour tables of the five themes and the way the current theme's palette is cached.
 * theme_palette builds a palette from an index given to it, while current_palette and
 * theme_title_bar_colors follow the theme set in phone::theme_index or by a theme_scope. The cache
 * test counts rebuilds, so the order of its calls matters.
 */
#include "ui/palette.hpp"

#include <gtest/gtest.h>

#include "phone/settings.hpp"
#include "ui_scopes.hpp"

namespace {

using ui_test::theme_scope;

TEST(Palette, ColumnsOfTheTable) {
  // The numbers in the field names are slot positions, and the loop below pairs each with its
  // named slot. Only slot 4 is translucent, with alpha between 0x24 and 0x2A.
  struct row {
    int index;
    std::uint32_t slot0, slot4, slot12, slot13, slot20;
  };
  const row rows[] = {
      {0, 0xFF0A101E, 0x24BAD6EC, 0xFFD6E6F2, 0xFF101A2C, 0xFF2496BA},
      {1, 0xFF1C0A12, 0x28ECBACC, 0xFFDCAABA, 0xFF200E16, 0xFFC45C7A},
      {2, 0xFF161006, 0x2AECD296, 0xFFD2BA82, 0xFF1A1208, 0xFFC9A230},
      {3, 0xFF081610, 0x28AADCBA, 0xFF96C8AA, 0xFF081610, 0xFF40AA6E},
      {4, 0xFF060606, 0x24DCB446, 0xFFB4A478, 0xFF080808, 0xFFB88C24},
  };
  for (const row& r : rows) {
    const ui::palette p = ui::theme_palette(r.index);
    EXPECT_EQ(p[ui::palette_slot::window_top], r.slot0) << r.index;
    EXPECT_EQ(p[ui::palette_slot::face_panel], r.slot4) << r.index;
    EXPECT_EQ(p[ui::palette_slot::soft_text], r.slot12) << r.index;
    EXPECT_EQ(p[ui::palette_slot::list_background], r.slot13) << r.index;
    EXPECT_EQ(p[ui::palette_slot::title_border], r.slot20) << r.index;
  }
  // -1 and 5 are the nearest indexes outside 0 to 4. The whole palettes are compared, not just the
  // five sampled slots.
  for (int other : {-1, 5, 7, 1000}) EXPECT_EQ(ui::theme_palette(other), ui::theme_palette(0)) << other;
}

TEST(Palette, SlotsAsDrawingColours) {
  const ui::palette blue = ui::theme_palette(0);
  EXPECT_EQ(blue[ui::palette_slot::face_panel], 0x24BAD6ECu);  // translucent slots keep their alpha
  EXPECT_EQ(blue[ui::palette_slot::accent_top], 0xFF245CAAu);
  // The cast makes a slot number one above the highest in the table test, and reading it must
  // yield opaque black.
  EXPECT_EQ(blue[static_cast<ui::palette_slot>(21)], 0xFF000000u);
  // The title bar colours take no index, so the theme has to be set first. The border expected
  // below equals slot 20 of row 2 above.
  const theme_scope gold(2);
  const platform::gui::title_bar_colors bar = ui::theme_title_bar_colors();
  EXPECT_EQ(bar.caption, 0xFF483008u);
  EXPECT_EQ(bar.border, 0xFFC9A230u);
  EXPECT_EQ(bar.text, 0xFFF4ECDCu);
}

TEST(Palette, OutOfRangeThemesPaintBlueAndTheCacheRebuildsOnlyOnChange) {
  {
    const theme_scope rose(1);
    EXPECT_EQ(ui::current_palette(), ui::theme_palette(1));
  }
  for (int index : {7, -1}) {
    const theme_scope odd(index);
    EXPECT_EQ(ui::current_palette(), ui::theme_palette(0)) << index;
  }
  const theme_scope green(3);
  // The count is read before the first call under the new theme, so that call accounts for exactly
  // one rebuild. Only differences are compared, as earlier calls have already raised the counter.
  const int before = ui::palette_rebuilds();
  const ui::palette* first = &ui::current_palette();
  EXPECT_EQ(ui::palette_rebuilds(), before + 1);
  EXPECT_EQ(&ui::current_palette(), first);
  EXPECT_EQ(ui::palette_rebuilds(), before + 1);  // same index: the cached copy
  // The index is changed directly, with no call to announce it. The next current_palette has to
  // notice the difference itself, which brings the total to two rebuilds.
  phone::theme_index = 4;
  EXPECT_EQ(ui::current_palette(), ui::theme_palette(4));
  EXPECT_EQ(ui::palette_rebuilds(), before + 2);
}

}  // namespace
