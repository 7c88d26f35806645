#include "platform/gui/picture.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_home.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;

std::string picture_file(const std::string& name) {
  return test_support::read_text(std::string(QUORVANE_TESTDATA_DIR) + "/../ui/data/" + name);
}

TEST(Pictures, OnlyWholePngAndJpegPicturesWithinTheLimitsAreDecoded) {
  const std::string png = picture_file("picture-16x8.png");
  const std::string jpeg = picture_file("picture-16x8.jpg");
  ASSERT_FALSE(png.empty());
  ASSERT_FALSE(jpeg.empty());
  std::string damaged = png;
  damaged[damaged.size() / 2 + 10] ^= 0x5A;  // inside the compressed data
  std::string bad_jpeg_body = jpeg;
  for (size_t i = jpeg.size() - 40; i < jpeg.size() - 2; ++i) bad_jpeg_body[i] = '\xFF';

  picture_limits limits;
  struct row {
    const char* what;
    std::string bytes;
    const char* error;  // null: decodes
  };
  const row rows[] = {
      {"a good PNG", png, nullptr},
      {"a good JPEG", jpeg, nullptr},
      {"a GIF", picture_file("picture-16x8.gif"), picture_error_type},
      {"nothing", "", picture_error_type},
      {"text", "<html>not a picture</html>", picture_error_type},
      {"a truncated PNG", png.substr(0, png.size() - 30), picture_error_corrupt},
      {"a truncated JPEG", jpeg.substr(0, jpeg.size() - 40), picture_error_corrupt},
      {"a PNG cut inside its header", png.substr(0, 20), picture_error_corrupt},
      {"a PNG with a damaged body", damaged, picture_error_corrupt},
      {"a JPEG with a damaged body", bad_jpeg_body, picture_error_corrupt},
      {"too many pixels across (PNG)", picture_file("wide-3000x20.png"), picture_error_too_large},
      {"too many pixels across (JPEG)", picture_file("wide-3000x20.jpg"), picture_error_too_large},
      {"more bytes than allowed", png + std::string(limits.max_bytes, '\0'), picture_error_too_large},
  };
  for (const row& r : rows) {
    image out;
    out.width = -1;  // untouched on refusal
    std::string error;
    const bool ok = decode_picture(r.bytes, limits, out, error);
    if (r.error == nullptr) {
      ASSERT_TRUE(ok) << r.what << ": " << error;
      EXPECT_EQ(out.width, 16) << r.what;
      EXPECT_EQ(out.height, 8) << r.what;
      EXPECT_TRUE(ui_test::near_colour(out.at(2, 4), 0xFFFF0000, 12)) << r.what << std::hex << out.at(2, 4);
      EXPECT_TRUE(ui_test::near_colour(out.at(13, 4), 0xFF0000FF, 12)) << r.what << std::hex << out.at(13, 4);
    } else {
      EXPECT_FALSE(ok) << r.what;
      EXPECT_EQ(error, r.error) << r.what;
      EXPECT_EQ(out.width, -1) << r.what;
    }
  }
  // The pixel limits are the caller's: a wide picture passes a wider limit.
  picture_limits wide = limits;
  wide.max_width = 4000;
  image out;
  std::string error;
  EXPECT_TRUE(decode_picture(picture_file("wide-3000x20.png"), wide, out, error)) << error;
  EXPECT_EQ(out.width, 3000);
}

}  // namespace
