// The face on real windows: the main window painted by the face painter with its buttons by the button painter,
// and a theme change recolouring both windows at once.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "phone/call_state.hpp"
#include "phone/settings.hpp"
#include "phone/window_events.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/list.hpp"
#include "platform/gui/snapshot.hpp"
#include "support/temp_home.hpp"
#include "ui/card_window.hpp"
#include "ui/main_layout.hpp"
#include "ui/main_paint.hpp"
#include "ui/main_window.hpp"
#include "ui/owner_button.hpp"
#include "ui/palette.hpp"
#include "ui/ui_state.hpp"
#include "ui_fixture.hpp"
#include "ui_scopes.hpp"

namespace {

namespace gui = platform::gui;
using gui::argb;

// Loads the locale from its folder and forgets the folder again: the programs the test starts look for their own
// locales in the usual place.
bool use_comma_locale(const std::string& folder) {
  ::setenv("LOCPATH", folder.c_str(), 1);
  // setlocale returns null and changes nothing when the folder has no usable locale of this name.
  // Only the number format is switched; the other categories stay as they are.
  const bool loaded = std::setlocale(LC_NUMERIC, "xx_XX.UTF-8") != nullptr;
  ::unsetenv("LOCPATH");
  return loaded;
}

// A locale whose numbers take a decimal comma, compiled into a folder of its own: the machine need not have one
// installed. Empty when it cannot be built.
std::string comma_locale_folder() {
  // Both variables are static, so the locale is built once per run, and later calls get the same
  // folder or the same empty string.
  static test_support::temp_folder folder;
  static const bool built = [] {
    const std::string source = folder.path + "/comma.def";
    if (FILE* f = std::fopen(source.c_str(), "w")) {
      // The definition copies its number format from the de_DE source, which localedef has to find
      // on the machine. If it cannot, the locale does not load and the result is empty.
      std::fputs("LC_NUMERIC\ncopy \"de_DE\"\nEND LC_NUMERIC\n", f);
      std::fclose(f);
    }
    // Forced (-c): the categories left out only draw warnings.
    ui_test::run_command("localedef -c -i '" + source + "' -f UTF-8 '" + folder.path + "/xx_XX.UTF-8' >/dev/null 2>&1");
    // Loading the locale is the real check of the build, as the exit status of localedef is not
    // looked at. The next line sets the number format to C again, so that building the locale does
    // not leave the comma in force.
    const bool usable = use_comma_locale(folder.path);
    std::setlocale(LC_NUMERIC, "C");
    return usable;
  }();
  return built ? folder.path : std::string();
}

// Builds the two windows with the program's own painters and layout and counts how often each
// button is drawn. The tests wait on these counts before they look at pixels, because a window
// that is shown has not necessarily been painted yet.
class Themes : public ui_test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    std::lock_guard lock(phone::state_mutex);
    status_before_ = phone::status_text;
    // The text is long enough to leave plenty of coloured pixels in the info line, which the first
    // test counts.
    phone::status_text = "Calls will divert to your answer-phone after ten rings.";
  }
  void TearDown() override {
    // The base closes up first, and the lock is taken only afterwards, so it is not held while the
    // base does its work.
    UiTest::TearDown();
    std::lock_guard lock(phone::state_mutex);
    phone::status_text = status_before_;
  }

  // The client size comes from the program's own layout functions, and the controls below are
  // placed for the same width, so the buttons sit where the painted face expects them.
  gui::ui_window_id main_window() {
    const int width = ui::main_client_width(), height = ui::main_layout_metrics().client_height;
    gui::window_spec spec;
    spec.title = "Quorvane";
    spec.client_width = width;
    spec.client_height = height;
    spec.themed_title_bar = true;
    spec.title_colors = ui::theme_title_bar_colors();
    spec.has_position = true;
    spec.x = 60;
    spec.y = 40;
    spec.handlers.paint = [](gui::ui_window_id window, gui::canvas& c) { ui::paint_main_window(window, c); };
    // The handler writes to a member through this, so the fixture has to outlive the window.
    spec.handlers.draw_item = [this](gui::ui_window_id window, const gui::draw_item& item) {
      ++button_paints_[item.control_id];
      ui::draw_owner_button(window, ui::button_parent::main_window, item, ui::read_button_state());
    };
    const gui::ui_window_id window = make_window(spec);
    const ui::main_layout layout = ui::main_control_layout(width);
    const std::pair<int, const char*> buttons[] = {
        {ui::id_connect, "Connect"}, {ui::id_call, "Call"},         {ui::id_hang_up, "Hang up"},
        {ui::id_mute, "Mute"},       {ui::id_contacts, "Contacts"}, {ui::id_answer_phone, "Answer-phone"},
        {ui::id_lamp, "Answer-phone lamp"}, {ui::id_settings, "Settings"}, {ui::id_close, "Close"}};
    // The list has nine buttons, which is the number of entries the tests wait for in
    // button_paints_. The edit is not drawn through draw_item and adds none.
    for (const auto& [id, text] : buttons) EXPECT_TRUE(gui::add_button(window, id, ui::main_control_rect(layout, id), text));
    gui::edit_style style;
    style.text_colour = ui::edit_text_colour;
    // The field colour is read from the palette once, when the edit is made. The theme must be
    // chosen before this, and a later change has to reach the edit through apply_theme.
    style.background = ui::current_palette()[ui::palette_slot::edit_background];
    style.cue = "name";
    EXPECT_TRUE(gui::add_edit(window, ui::id_handle_edit, layout.handle_edit, style));
    return window;
  }

  // Adds one list and one button, 2010, which brings the drawn buttons of both windows to ten. The
  // windows share one map of counts, so a control id used in both would be counted as one button.
  gui::ui_window_id card_window(gui::ui_window_id owner) {
    gui::window_spec spec;
    spec.title = "Contacts";
    spec.client_width = 320;
    spec.client_height = 220;
    spec.owner = owner;
    spec.themed_title_bar = true;
    spec.title_colors = ui::theme_title_bar_colors();
    spec.has_position = true;
    spec.x = 600;
    spec.y = 40;
    spec.handlers.draw_item = [this](gui::ui_window_id window, const gui::draw_item& item) {
      ++button_paints_[item.control_id];
      ui::draw_owner_button(window, ui::button_parent::card_window, item, ui::read_button_state());
    };
    const gui::ui_window_id window = make_window(spec);
    gui::list_style list;
    list.background = ui::current_palette()[ui::palette_slot::list_background];
    // The list covers x from 10 to 209 and y from 10 to 129 and gets no rows, so the point (100,
    // 100) that the tests probe shows its plain background.
    EXPECT_TRUE(gui::add_list(window, 2001, {10, 10, 200, 120}, list));
    EXPECT_TRUE(gui::add_button(window, 2010, {10, 150, 120, 36}, "Blue"));
    return window;
  }

  // The picture holds the client area without the title bar, whose colour is checked on the screen
  // by title_bar_shows instead.
  gui::image render(gui::ui_window_id window, const std::string& name) {
    gui::image picture;
    std::string error;
    EXPECT_TRUE(gui::render_window(window, picture, error)) << error;
    EXPECT_TRUE(gui::save_png(picture, ui_test::artefact_path(name), error)) << error;
    return picture;
  }

  bool title_bar_shows(gui::ui_window_id window, const std::string& name, argb colour) {
    // The shot is taken again until the colour matches or time runs out, because a new colour
    // reaches the screen a while after it was set. Each round overwrites the file, so the last
    // shot is the one that is kept.
    return wait_for([&] {
      const std::string path = ui_test::artefact_path(name);
      int status = -1;
      ui_test::run_command("import -window " + std::to_string(gui::native_window_id(window)) + " png:" + path, &status);
      gui::image shot;
      std::string error;
      // The probe lies 8 down and 100 to the right of the middle, beside a centred title: in a
      // shot 320 wide that is x = 160 + 100 = 260.
      return status == 0 && gui::load_png(path, shot, error) && shot.width > 150 &&
             ui_test::near_colour(shot.at(shot.width / 2 + 100, 8), colour, 6);
    });
  }

  std::map<int, int> button_paints_;
  const ui_test::theme_scope theme_{0};  // put back after the windows are gone
  std::string status_before_;
};

TEST_F(Themes, TheMainWindowPaintsItsFaceAndButtonsFromThePhonesState) {
  const gui::ui_window_id window = main_window();
  show_and_wait(window);
  // An id enters the map when its button is first drawn, so nine entries mean that every button of
  // the window has been painted.
  ASSERT_TRUE(wait_for([&] { return button_paints_.size() == 9; }));
  const gui::image picture = render(window, "main-window-blue.png");
  const ui::palette& t = ui::current_palette();
  const int s12 = ui::S(12);
  // The status text in the info line, in the secondary colour.
  EXPECT_GT(ui_test::count_near(picture, {s12, ui::S(122), picture.width - 2 * s12, ui::S(36)}, t[ui::palette_slot::soft_text], 20),
            40);
  // Each rectangular button's rounded corner shows the window's own background, painted under it in place.
  const ui::main_layout layout = ui::main_control_layout(picture.width);
  for (const gui::ui_rect& r : {layout.connect, layout.close, layout.contacts}) {
    // The comparison point is 2 to the left of the button at half its height. The corner pixel is
    // higher up on the face, so the tolerance of 10 leaves room for a background that changes with
    // the height.
    const argb outside = picture.at(r.x - 2, r.y + r.height / 2);
    EXPECT_TRUE(ui_test::near_colour(picture.at(r.x, r.y), outside, 10))
        << r.x << "," << r.y << ": " << std::hex << picture.at(r.x, r.y) << " beside " << outside;
  }
  // The hand over an enabled button, the arrow over a disabled one.
  EXPECT_TRUE(gui::control_shows_hand(window, ui::id_call));
  // The same button is switched off and on again, so only its enabled state can account for the
  // change of pointer.
  gui::enable_control(window, ui::id_call, false);
  EXPECT_FALSE(gui::control_shows_hand(window, ui::id_call));
  gui::enable_control(window, ui::id_call, true);
  EXPECT_TRUE(gui::control_shows_hand(window, ui::id_call));
  // The edit in the theme's field colour.
  const gui::ui_rect& edit = layout.handle_edit;
  // Six in from the right edge and at half the height, the point is clear of the border and of the
  // cue text at the left.
  EXPECT_TRUE(ui_test::near_colour(picture.at(edit.x + edit.width - 6, edit.y + edit.height / 2), t[ui::palette_slot::edit_background], 3));
}

TEST_F(Themes, AThemeChangeRecoloursBothWindowsAndRepaintsEveryButton) {
  const gui::ui_window_id main = main_window();
  const gui::ui_window_id card = card_window(main);
  show_and_wait(main);
  show_and_wait(card);
  // Nine buttons belong to the main window and one to the card.
  ASSERT_TRUE(wait_for([&] { return button_paints_.size() == 10; }));
  EXPECT_TRUE(title_bar_shows(card, "theme-card-title-blue.png", ui::theme_palette(0)[ui::palette_slot::title_bar]));

  // The counts are copied because the handlers go on changing the map. A button has been repainted
  // once its count is above the one kept here.
  const std::map<int, int> before = button_paints_;
  phone::theme_index = 1;
  phone::main_hwnd = main;  // the windows as the phone knows them
  phone::card_hwnd = card;
  // apply_theme takes no arguments and finds the windows through the two globals set above. They
  // are cleared straight afterwards, so that they do not go on naming windows that end with this
  // test.
  ui::apply_theme();
  phone::main_hwnd = 0;
  phone::card_hwnd = 0;
  ASSERT_TRUE(wait_for([&] {
    for (const auto& [id, count] : before) {
      // One button that still has its old count keeps the wait going, so a change that reaches
      // only one of the two windows fails.
      if (button_paints_[id] <= count) return false;
    }
    return true;
  })) << "every button of both windows repaints";

  const ui::palette rose = ui::theme_palette(1);
  EXPECT_TRUE(title_bar_shows(main, "theme-main-title-rose.png", rose[ui::palette_slot::title_bar]));
  EXPECT_TRUE(title_bar_shows(card, "theme-card-title-rose.png", rose[ui::palette_slot::title_bar]));
  const gui::image main_picture = render(main, "theme-main-rose.png");
  const gui::image card_picture = render(card, "theme-card-rose.png");
  const gui::ui_rect edit = ui::main_control_layout(main_picture.width).handle_edit;
  const argb field = main_picture.at(edit.x + edit.width - 6, edit.y + edit.height / 2);
  EXPECT_TRUE(ui_test::near_colour(field, rose[ui::palette_slot::edit_background], 3)) << std::hex << field;
  const argb below_rows = card_picture.at(100, 100);
  EXPECT_TRUE(ui_test::near_colour(below_rows, rose[ui::palette_slot::list_background], 3)) << std::hex << below_rows;
  EXPECT_TRUE(ui_test::near_colour(main_picture.at(1, 0), rose[ui::palette_slot::band_top], 3)) << std::hex << main_picture.at(1, 0);
  // The Blue button lost the ring of the current theme.
  EXPECT_EQ(ui_test::count_near(card_picture, {40, 150, 60, 2}, 0xFFF8F4E6, 60), 0);

  // A list restyled on its own.
  gui::list_style style;
  style.background = 0xFF00FF00;
  // apply_theme is not involved this time: setting the style alone has to recolour a list that is
  // already on the screen.
  gui::set_list_style(card, 2001, style);
  ASSERT_TRUE(wait_for([&] {
    gui::image picture;
    std::string error;
    return gui::render_window(card, picture, error) && ui_test::near_colour(picture.at(100, 100), 0xFF00FF00, 3);
  }));
}

// Under a locale with a decimal comma the toolkit would refuse every colour written as "1,000": the title bars
// and the edit keep their theme, and the card's footer keeps its point.
TEST_F(Themes, ADecimalCommaLocaleKeepsTheThemeAndTheVersionText) {
  const std::string folder = comma_locale_folder();
  if (folder.empty()) GTEST_SKIP() << "no locale with a decimal comma could be built";
  // The name is copied into a string because the text that setlocale returns may be overwritten by
  // the next call.
  const std::string numeric_before = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_TRUE(use_comma_locale(folder));
  char sample[16];
  // This shows that formatting in this process really writes the comma. Without it the checks
  // below could pass under an ordinary locale and show nothing.
  std::snprintf(sample, sizeof sample, "%.1f", 0.5);
  EXPECT_STREQ(sample, "0,5") << "the comma locale is in force";

  // The windows are made while the comma is in force, because their title and field colours are
  // handed over when they are created.
  const gui::ui_window_id main = main_window();
  const gui::ui_window_id card = card_window(main);
  show_and_wait(main);
  show_and_wait(card);
  ASSERT_TRUE(wait_for([&] { return button_paints_.size() == 10; }));
  const ui::palette blue = ui::theme_palette(0);
  EXPECT_TRUE(title_bar_shows(main, "comma-main-title.png", blue[ui::palette_slot::title_bar]));
  EXPECT_TRUE(title_bar_shows(card, "comma-card-title.png", blue[ui::palette_slot::title_bar]));
  const gui::image picture = render(main, "comma-main.png");
  const gui::ui_rect edit = ui::main_control_layout(picture.width).handle_edit;
  const argb field = picture.at(edit.x + edit.width - 6, edit.y + edit.height / 2);
  EXPECT_TRUE(ui_test::near_colour(field, blue[ui::palette_slot::edit_background], 3)) << std::hex << field;
  ui::update_available = false;
  // The footer must keep its point even though snprintf writes 0.5 as 0,5 at this moment.
  EXPECT_EQ(ui::card_footer_line(1), "Version 0.005");
  // The earlier locale is set again, so that later tests format numbers as before.
  std::setlocale(LC_NUMERIC, numeric_before.c_str());
}

}  // namespace
