/*
 * Checks the built-in logo's PNG, the images made from it at requested sizes, and the icons a
 * window publishes to the desktop. Corners must be transparent and the lower middle opaque at both
 * sizes probed.
 */
#include "platform/gui/logo.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/gui/picture.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;

TEST(Logo, TheBuiltInLogoIsAWholePngWithTransparentCorners) {
  EXPECT_EQ(sniff_picture(built_in_logo_png()), picture_type::png);
  image logo;
  ASSERT_TRUE(logo_image(512, logo));
  ASSERT_EQ(logo.width, 512);
  ASSERT_EQ(logo.height, 512);
  EXPECT_EQ(logo.at(2, 2) >> 24, 0u) << "a transparent corner";
  EXPECT_EQ(logo.at(256, 420) >> 24, 0xFFu) << "an opaque middle";
  image small;
  ASSERT_TRUE(logo_image(48, small));
  EXPECT_EQ(small.width, 48);
  EXPECT_EQ(small.at(0, 0) >> 24, 0u);
  EXPECT_EQ(small.at(24, 40) >> 24, 0xFFu);
  std::string error;
  ASSERT_TRUE(save_png(small, ui_test::artefact_path("logo-48.png"), error)) << error;
  // A size of zero is refused.
  EXPECT_FALSE(logo_image(0, small));
}

TEST(Logo, IconsOfEverySizeComeFromOneDecode) {
  image icon;
  // The repeated 16 at the end asks again for a size already made.
  for (int size : {16, 32, 48, 64, 128, 256, 512, 16}) ASSERT_TRUE(logo_image(size, icon)) << size;
  // The count covers the whole process, so the sizes requested by other tests share this one
  // decode too.
  EXPECT_EQ(built_in_logo_decodes(), 1);
}

class Icons : public ui_test::UiTest {};

TEST_F(Icons, AWindowShowsItsIconsToTheDesktop) {
  window_spec spec;
  spec.client_width = 120;
  spec.client_height = 80;
  const ui_window_id window = make_window(spec);
  std::vector<image> icons(2);
  ASSERT_TRUE(logo_image(16, icons[0]));
  ASSERT_TRUE(logo_image(48, icons[1]));
  set_window_icons(window, icons);
  show_and_wait(window);
  const std::string icon_property =
      ui_test::run_command("xprop -id " + std::to_string(native_window_id(window)) + " _NET_WM_ICON");
  // xprop lists each picture in the property with its size, so both must be found there.
  EXPECT_NE(icon_property.find("16 x 16"), std::string::npos) << icon_property.substr(0, 200);
  EXPECT_NE(icon_property.find("48 x 48"), std::string::npos);
}

}  // namespace
