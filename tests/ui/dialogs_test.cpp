#include "platform/gui/dialogs.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;

class Dialogs : public ui_test::UiTest {
 protected:
  void TearDown() override {
    set_dialog_script(nullptr);
    UiTest::TearDown();
  }
};

TEST_F(Dialogs, ScriptedAnswersReachMessageBoxesAndMenus) {
  dialog_script script;
  script.box_answers = {box_answer::yes, box_answer::no, box_answer::yes};
  script.menu_choices = {4003, 4002, 4001, 9999};
  set_dialog_script(&script);

  EXPECT_EQ(message_box(0, "A newer Quorvane is available.", "Quorvane update", box_buttons::yes_no, box_icon::warning),
            box_answer::yes);
  EXPECT_EQ(message_box(0, "Delete?", "Quorvane", box_buttons::yes_no, box_icon::question), box_answer::no);
  EXPECT_EQ(message_box(0, "Done.", "Quorvane", box_buttons::ok, box_icon::information), box_answer::ok)
      << "an OK box answers OK whatever the script says";
  EXPECT_EQ(message_box(0, "Again?", "Quorvane", box_buttons::yes_no, box_icon::question), box_answer::no)
      << "an empty queue answers as dismissing: No";
  ASSERT_EQ(script.boxes_shown.size(), 4u);
  EXPECT_EQ(script.boxes_shown[0].caption, "Quorvane update");
  EXPECT_EQ(script.boxes_shown[0].text, "A newer Quorvane is available.");
  EXPECT_EQ(script.boxes_shown[0].buttons, box_buttons::yes_no);
  EXPECT_EQ(script.boxes_shown[0].icon, box_icon::warning);

  const std::vector<menu_item> items = {{4001, "Play", false, true, false},
                                        {4002, "Delete", false, false, false},
                                        {0, "", false, true, true},
                                        {4003, "Answer-phone on", true, true, false}};
  EXPECT_EQ(popup_menu(0, items, 10, 10), 4003);
  EXPECT_EQ(popup_menu(0, items, 10, 10), 0) << "a disabled item cannot be chosen";
  EXPECT_EQ(popup_menu(0, items, 10, 10), 4001);
  EXPECT_EQ(popup_menu(0, items, 10, 10), 0) << "an id the menu does not hold";
  EXPECT_EQ(popup_menu(0, items, 10, 10), 0) << "an empty queue dismisses";
  ASSERT_EQ(script.menus_shown.size(), 5u);
  EXPECT_TRUE(script.menus_shown[0][3].checked);
}

// The real box, answered from outside with the keyboard: Enter takes the default, which is No.
TEST_F(Dialogs, EnterOnARealYesNoBoxAnswersNo) {
  window_spec spec;
  spec.title = "owner";
  spec.client_width = 200;
  spec.client_height = 100;
  const ui_window_id owner = make_window(spec);
  show_and_wait(owner);
  // The keys come from another thread while the box's own loop runs here.
  auto press_enter = std::async(std::launch::async, [] {
    int status = -1;
    ui_test::run_command(
        "xdotool search --sync --name '^Box under test$' windowfocus --sync key --delay 20 Return", &status);
    return status;
  });
  const box_answer answer =
      message_box(owner, "Open the page to download it?", "Box under test", box_buttons::yes_no, box_icon::warning);
  EXPECT_EQ(answer, box_answer::no);
  EXPECT_EQ(press_enter.get(), 0);
}

}  // namespace
