/*
 * Checks the arithmetic that turns sizes for 96 dpi into sizes for the screen, and where the
 * screen's dpi comes from. The parsing of the override is tested on plain strings first, then
 * through the environment variable that screen_dpi reads.
 */
#include "platform/gui/dpi.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;

TEST(Dpi, MulDivRoundsHalfAwayFromZeroAndReportsOverflow) {
  struct row {
    int number, numerator, denominator, expected;
  };
  // 2 * 120 / 96 is 2.5 and gives 3, and -2 gives -3, away from zero both ways. A zero divisor or
  // a result too large gives -1, which a caller cannot tell from a true -1. INT_MIN also gives -1,
  // although -INT_MAX passes unchanged.
  const row rows[] = {
      {460, 144, 96, 690},  {552, 144, 96, 828},   {1, 120, 96, 1},          {2, 120, 96, 3},
      {-2, 120, 96, -3},    {3, 1, -2, -2},        {-3, -1, 2, 2},           {16, 96, 96, 16},
      {5, 1, 0, -1},        {INT_MAX, 2, 1, -1},   {INT_MAX, 1, 1, INT_MAX}, {-INT_MAX, 1, 1, -INT_MAX},
      {INT_MIN, 1, 1, -1},  {0, 144, 96, 0},       {7, 168, 96, 12},         {9, 168, 96, 16},
  };
  for (const row& r : rows) {
    EXPECT_EQ(mul_div(r.number, r.numerator, r.denominator), r.expected)
        << r.number << " * " << r.numerator << " / " << r.denominator;
  }
}

TEST(Dpi, OverrideAcceptsOnlyAWholeNumberInRange) {
  EXPECT_EQ(dpi_override("144"), 144);
  EXPECT_EQ(dpi_override("24"), 24);
  EXPECT_EQ(dpi_override("960"), 960);
  // 23 and 961 sit just outside the accepted range of 24 to 960.
  for (const char* bad : {"", "abc", "96dpi", " 96", "0", "23", "961", "-96", "1e3"}) {
    EXPECT_FALSE(dpi_override(bad).has_value()) << bad;
  }
  EXPECT_FALSE(dpi_override(nullptr).has_value());
}

// Each size is scaled on its own and then summed, so 144 dpi gives the sizes the layouts are written for.
TEST(Dpi, ScaledSizesAtOneHundredAndFortyFourDpi) {
  EXPECT_EQ(scale(460, 144), 690);
  EXPECT_EQ(scale(164, 144) + scale(16, 144) + scale(72, 144) + scale(44, 144) + scale(76, 144) + scale(40, 144) +
                scale(16, 144) + scale(92, 144) + scale(32, 144),
            828);
}

class DpiOnScreen : public ui_test::UiTest {};

TEST_F(DpiOnScreen, OverrideWinsOverTheScreen) {
  ::setenv("QUORVANE_DPI", "144", 1);
  // The variable changes between calls in one process, so its value must not be remembered.
  EXPECT_EQ(screen_dpi(), 144);
  ::setenv("QUORVANE_DPI", "nonsense", 1);
  EXPECT_EQ(screen_dpi(), 96);  // the test display sets no Xft.dpi
  ::unsetenv("QUORVANE_DPI");
  EXPECT_EQ(screen_dpi(), 96);
}

}  // namespace
