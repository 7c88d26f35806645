#include "platform/gui/snapshot.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/gui/controls.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;

class Snapshots : public ui_test::UiTest {};

// The picture a person can look at is the one the probes check, and it matches what the X server shows.
TEST_F(Snapshots, AWindowPictureIsKeptAsPngAndMatchesTheScreen) {
  window_spec spec;
  spec.title = "snapshot";
  spec.client_width = 240;
  spec.client_height = 160;
  spec.has_position = true;
  spec.x = 100;
  spec.y = 80;
  int paints = 0;
  spec.handlers.paint = [&paints](ui_window_id, canvas& c) {
    ++paints;
    fill_rect(c, 0, 0, canvas_width(c), canvas_height(c), 0xFF0A101E);
    fill_rect(c, 0, 0, canvas_width(c), 40, 0xFF106CB0);
    fill_rect(c, 100, 60, 40, 40, 0x80FFFFFF);  // half white over the background
  };
  spec.handlers.draw_item = [](ui_window_id, const draw_item& item) {
    fill_rect(item.target, 0, 0, item.width, item.height, from_colorref(0x00AA5C24));
  };
  const ui_window_id window = make_window(spec);
  ASSERT_TRUE(add_button(window, 1001, {10, 110, 80, 30}, "Connect"));
  show_and_wait(window);

  image drawn;
  std::string error;
  ASSERT_TRUE(render_window(window, drawn, error)) << error;
  ASSERT_EQ(drawn.width, 240);
  ASSERT_EQ(drawn.height, 160);
  const std::string path = ui_test::artefact_path("snapshot-window.png");
  ASSERT_TRUE(save_png(drawn, path, error)) << error;
  image kept;
  ASSERT_TRUE(load_png(path, kept, error)) << error;
  ASSERT_EQ(kept.pixels, drawn.pixels);

  struct probe {
    int x, y;
    argb colour;
  };
  const probe probes[] = {
      {0, 0, 0xFF106CB0},   {239, 39, 0xFF106CB0}, {0, 40, 0xFF0A101E},    {239, 159, 0xFF0A101E},
      {10, 110, 0xFF245CAA}, {89, 139, 0xFF245CAA}, {9, 110, 0xFF0A101E},   {90, 139, 0xFF0A101E},
      {120, 80, 0xFF858890},
  };
  for (const probe& p : probes) {
    EXPECT_TRUE(ui_test::near_colour(kept.at(p.x, p.y), p.colour)) << p.x << "," << p.y << " is " << std::hex
                                                                   << kept.at(p.x, p.y);
  }

  // The X server's own pixels, taken from the screen with ImageMagick.
  ASSERT_TRUE(wait_for([&] { return paints > 0; })) << "never painted on the screen";
  const std::string screen_path = ui_test::artefact_path("snapshot-screen.png");
  image screen;
  // Taken again until the first paint has reached the server (the button's colour is there), or time runs out.
  wait_for([&] {
    int status = -1;
    ui_test::run_command("import -window " + std::to_string(native_window_id(window)) + " png:" + screen_path, &status);
    return status == 0 && load_png(screen_path, screen, error) && screen.width == 240 && screen.height == 160 &&
           ui_test::near_colour(screen.at(50, 125), 0xFF245CAA);
  });
  ASSERT_EQ(screen.width, 240);
  ASSERT_EQ(screen.height, 160);
  for (const probe& p : probes) {
    EXPECT_TRUE(ui_test::near_colour(screen.at(p.x, p.y), p.colour)) << "screen " << p.x << "," << p.y << " is "
                                                                     << std::hex << screen.at(p.x, p.y);
  }
}

}  // namespace
