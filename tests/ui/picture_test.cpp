/*
 * Checks the two ways of decoding pictures from bytes in memory: decode_picture, which accepts PNG
 * and JPEG and keeps their size, and decode_picture_at_size, which takes more types and yields a
 * ready picture of the requested size. Both tests run tables of good, damaged and oversized input,
 * where a null error means success and otherwise the exact error is compared. Refused input must
 * leave the output as it was. The second test ends by saving, decoding and drawing a large
 * picture.
 */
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
  // The edits below index and cut relative to the size, so empty contents would put them out of
  // range.
  ASSERT_FALSE(png.empty());
  ASSERT_FALSE(jpeg.empty());
  std::string damaged = png;
  // The exclusive-or flips four bits of a single byte. Length, header and ending stay as they
  // were, so only the body can give the damage away.
  damaged[damaged.size() / 2 + 10] ^= 0x5A;  // inside the compressed data
  std::string bad_jpeg_body = jpeg;
  // Overwrites 38 bytes but spares the last two, the JPEG end marker. The file still ends
  // properly, unlike the truncated row.
  for (size_t i = jpeg.size() - 40; i < jpeg.size() - 2; ++i) bad_jpeg_body[i] = '\xFF';

  picture_limits limits;
  struct row {
    const char* what;
    std::string bytes;
    const char* error;  // null: decodes
  };
  // The last row is the good PNG followed by max_bytes zeros, so it exceeds the byte limit by
  // exactly the PNG's own size, although its picture is small enough.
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
      // One point in the red left part and one in the blue right part also catch swapped channels
      // or a mirrored picture. The tolerance leaves room for JPEG's losses.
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

// Avatars come in every type a profile may point at, and are decoded straight to the circle's size: a picture of
// 2048 x 2048 takes the memory of its 40 x 40 circle, not 16 MiB.
TEST(Pictures, AvatarsOfEveryTypeAreDecodedToTheDrawnSize) {
  const std::string png = picture_file("picture-16x8.png");
  const std::string gif = picture_file("picture-16x8.gif");
  picture_limits limits;
  struct row {
    const char* what;
    std::string bytes;
    const char* error;  // null: decodes
  };
  std::string gigapixel = png;  // the header announces 65536 x 65536 pixels
  // In a PNG the width is at bytes 16 to 19 and the height at 20 to 23, high byte first, so 00 01
  // 00 00 reads as 65536. The explicit length 4 is needed because the literal contains zero bytes.
  // The header's checksum no longer fits, yet the size error is the one expected.
  for (int i : {16, 20}) gigapixel.replace(i, 4, std::string("\x00\x01\x00\x00", 4));
  std::string tall_gif = gif;  // a GIF whose screen is 16 x 4096 pixels: only its header says so
  // Bytes 8 and 9 of a GIF hold the screen height, low byte first: 00 10 is 0x1000, or 4096.
  tall_gif[8] = '\x00';
  tall_gif[9] = '\x10';
  const row rows[] = {
      {"PNG", png, nullptr},
      {"JPEG", picture_file("picture-16x8.jpg"), nullptr},
      {"GIF", gif, nullptr},
      {"BMP", picture_file("picture-16x8.bmp"), nullptr},
      {"TIFF", picture_file("picture-16x8.tiff"), nullptr},
      {"ICO", picture_file("picture-16x8.ico"), nullptr},
      {"text", "<html>not a picture</html>", picture_error_any_type},
      {"a truncated PNG", png.substr(0, png.size() - 30), picture_error_corrupt},
      {"a truncated GIF", gif.substr(0, gif.size() - 12), picture_error_corrupt},
      {"a PNG of 65536 pixels square", gigapixel, picture_error_too_large},
      {"a GIF taller than the limit", tall_gif, picture_error_too_large},
      {"too many pixels across (JPEG)", picture_file("wide-3000x20.jpg"), picture_error_too_large},
  };
  for (const row& r : rows) {
    ready_picture_ref out;
    std::string error;
    const bool ok = decode_picture_at_size(r.bytes, limits, 40, 40, out, error);
    if (r.error == nullptr) {
      ASSERT_TRUE(ok) << r.what << ": " << error;
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(ready_picture_width(*out), 40) << r.what;
      EXPECT_EQ(ready_picture_height(*out), 40) << r.what;
      const image pixels = ready_picture_image(*out);
      // The points lie near the left and right sides, away from the middle where scaling mixes red
      // and blue.
      EXPECT_TRUE(ui_test::near_colour(pixels.at(6, 20), 0xFFFF0000, 16)) << r.what << std::hex << pixels.at(6, 20);
      EXPECT_TRUE(ui_test::near_colour(pixels.at(34, 20), 0xFF0000FF, 16)) << r.what << std::hex << pixels.at(34, 20);
    } else {
      EXPECT_FALSE(ok) << r.what;
      EXPECT_EQ(error, r.error) << r.what;
      EXPECT_EQ(out, nullptr) << r.what;
    }
  }

  // The largest picture allowed, in the size of its circle; drawn, it covers its box.
  image big;
  // At four bytes a pixel this picture takes 2048 x 2048 x 4 = 16,777,216 bytes, while the decoded
  // one below must report 40 x 40 x 4 = 6,400.
  ASSERT_TRUE(paint_image(2048, 2048, [](canvas& c) { fill_rect(c, 0, 0, 2048, 2048, 0xFF20C040); }, big));
  test_support::temp_folder folder;
  std::string error;
  ASSERT_TRUE(save_png(big, folder.path + "/big.png", error)) << error;
  ready_picture_ref small;
  ASSERT_TRUE(decode_picture_at_size(test_support::read_text(folder.path + "/big.png"), limits, 40, 40, small, error))
      << error;
  EXPECT_EQ(ready_picture_bytes(*small), 40u * 40u * 4u);
  image drawn;
  // The box covers pixels 10 to 49 both ways, so (10, 10) and (49, 49) are its outermost corners
  // and (9, 30) lies just outside. The canvas around the box stays transparent, which the alpha
  // check relies on.
  ASSERT_TRUE(paint_image(60, 60, [&](canvas& c) { draw_ready_picture(c, *small, {10, 10, 40, 40}); }, drawn));
  EXPECT_TRUE(ui_test::near_colour(drawn.at(10, 10), 0xFF20C040, 2)) << std::hex << drawn.at(10, 10);
  EXPECT_TRUE(ui_test::near_colour(drawn.at(49, 49), 0xFF20C040, 2));
  EXPECT_EQ(drawn.at(9, 30) >> 24, 0u) << "nothing outside the box";
}

}  // namespace
