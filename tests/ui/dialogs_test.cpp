/*
 * Tests message boxes and popup menus in two ways: with a script that answers them without a user,
 * and as real windows answered by xdotool. A real box or menu blocks its caller while running a
 * loop of its own, so the answering keys come from a second thread, or a timer set beforehand ends
 * the wait. Window handlers and dialogs stay on the test's thread.
 */
#include "platform/gui/dialogs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <future>
#include <string>
#include <vector>

#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;

class Dialogs : public ui_test::UiTest {
 protected:
  void TearDown() override {
    // The script is a local of the test body and is already gone by now, so the pointer to it is
    // cleared before the base class cleans up.
    set_dialog_script(nullptr);
    UiTest::TearDown();
  }
};

TEST_F(Dialogs, ScriptedAnswersReachMessageBoxesAndMenus) {
  dialog_script script;
  // The OK box uses up an answer although it ignores it: the calls below take yes, no and yes, and
  // the fourth finds the queue empty. If the OK box left its answer in place, "Again?" would get
  // yes instead of no.
  script.box_answers = {box_answer::yes, box_answer::no, box_answer::yes};
  // Each popup below takes one choice, including those that are refused: 4002 is disabled and 9999
  // is not in the menu, so both give 0, and the fifth call finds nothing left.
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

  // The first two flags after the text are checked and enabled. A result of 0 means that nothing
  // was chosen, so no selectable item may use 0 as its id.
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
    // The search waits for the box to exist and the focus step waits for the keyboard to reach it;
    // without both, Enter could go elsewhere and the box would wait on. The anchored pattern keeps
    // other titles from matching.
    ui_test::run_command(
        "xdotool search --sync --name '^Box under test$' windowfocus --sync key --delay 20 Return", &status);
    return status;
  });
  const box_answer answer =
      message_box(owner, "Open the page to download it?", "Box under test", box_buttons::yes_no, box_icon::warning);
  EXPECT_EQ(answer, box_answer::no);
  EXPECT_EQ(press_enter.get(), 0);
}

// The real menu, opened by a right click on the window and answered with the keyboard: the first enabled item
// after a disabled one is reached with Down, Escape dismisses.
TEST_F(Dialogs, ARealPopupMenuReturnsTheItemChosenWithTheKeyboard) {
  std::vector<int> chosen;
  window_spec spec;
  spec.title = "menu owner";
  spec.client_width = 240;
  spec.client_height = 160;
  spec.has_position = true;
  spec.x = 200;
  spec.y = 150;
  const std::vector<menu_item> items = {{4001, "Disabled", false, false, false},
                                        {4002, "Play", false, true, false},
                                        {4003, "Answer-phone on", true, true, false}};
  spec.handlers.mouse = [&](ui_window_id self, const mouse_event& event) {
    if (event.action == mouse_action::press && event.button == 3) {
      // The call returns only when the menu has closed, so the list grows at that moment and its
      // length tells the test that a menu is finished, even when it was dismissed with 0.
      chosen.push_back(popup_menu(self, items, event.x, event.y));
    }
  };
  const ui_window_id window = make_window(spec);
  show_and_wait(window);
  restore_and_raise(window);
  ASSERT_TRUE(wait_for([&] { return window_has_focus(window); }));
  auto keys = [](const std::string& after_click) {
    // The keys are copied into the task, because the string passed in is a temporary that is gone
    // while the thread still runs.
    return std::async(std::launch::async, [after_click] {
      int status = -1;
      // With the window at 200, 150 as requested, this is client point 60, 60.
      ui_test::run_command("xdotool mousemove 260 210 click 3", &status);
      // Keys go to the menu once it is on the screen: then two windows of this program are visible.
      for (int i = 0; i < 100; ++i) {
        // The search prints one window id per line, so two line ends mean that the owner and the
        // menu are both visible. After 100 tries the keys are sent anyway, and the waits in the
        // test then show the failure.
        const std::string shown = ui_test::run_command("xdotool search --onlyvisible --classname ui_tests");
        if (std::count(shown.begin(), shown.end(), '\n') >= 2) break;
      }
      ui_test::run_command("xdotool key --delay 40 " + after_click, &status);
      return status;
    });
  };
  auto first = keys("Down Return");
  // The right click is handled during this wait, so the handler and the menu's loop run inside it.
  ASSERT_TRUE(wait_for([&] { return chosen.size() == 1; })) << "the menu never closed";
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(chosen[0], 4002);
  auto second = keys("Escape");
  ASSERT_TRUE(wait_for([&] { return chosen.size() == 2; })) << "the menu never closed";
  EXPECT_EQ(second.get(), 0);
  EXPECT_EQ(chosen[1], 0);
}

// Closing the main window while its box waits (a timer does it here) ends the box as dismissed.
TEST_F(Dialogs, ABoxWhoseOwnerGoesAnswersAsDismissed) {
  window_spec spec;
  spec.title = "short-lived owner";
  spec.client_width = 200;
  spec.client_height = 100;
  spec.handlers.timer = [](ui_window_id self, int) { destroy_window(self); };
  const ui_window_id owner = make_window(spec);
  show_and_wait(owner);
  // The timer has to be set before the box opens, because message_box does not return until the
  // box has ended. The 150 ms leave time for the box to open first.
  ASSERT_TRUE(set_timer(owner, 1, 150));
  EXPECT_EQ(message_box(owner, "Open the page?", "Quorvane", box_buttons::yes_no, box_icon::warning), box_answer::no);
  EXPECT_FALSE(window_exists(owner));
}

// A message handler that asks the user (the update box does) must not hold up the messages posted meanwhile.
TEST_F(Dialogs, PostsKeepArrivingWhileAHandlersBoxWaits) {
  std::vector<std::string> order;
  // Atomic because the worker thread reads it while the handler sets it; the order list is touched
  // by the test's thread alone and needs no such protection.
  std::atomic<bool> second_arrived{false};
  window_spec spec;
  spec.title = "posting owner";
  spec.client_width = 200;
  spec.client_height = 100;
  // This handler is entered a second time while its first call is still inside message_box, so
  // "status" can land between the two box entries.
  spec.handlers.message = [&](ui_window_id self, unsigned message, std::uintptr_t) {
    if (message == wm_app + 46) {
      order.push_back("box opens");
      message_box(self, "A newer Quorvane is available.", "Nested box", box_buttons::yes_no, box_icon::warning);
      order.push_back("box closed");
    } else {
      order.push_back("status");
      second_arrived = true;
    }
  };
  const ui_window_id window = make_window(spec);
  show_and_wait(window);
  ASSERT_TRUE(ui_post(window, wm_app + 46, 7));
  auto worker = std::async(std::launch::async, [&] {
    int status = -1;
    ui_test::run_command("xdotool search --sync --name '^Nested box$'", &status);
    ui_post(window, wm_app + 40, 0);
    // Enter is held back until the second message has arrived, for at most 500 times 10 ms, about
    // 5 seconds. Sent earlier, it could close the box first and spoil the order being tested; the
    // limit lets the box close even if the message is held up.
    for (int i = 0; i < 500 && !second_arrived; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ui_test::run_command("xdotool search --sync --name '^Nested box$' windowfocus --sync key --delay 20 Return",
                         &status);
    return status;
  });
  ASSERT_TRUE(wait_for([&] { return order.size() == 3; })) << order.size();
  EXPECT_EQ(worker.get(), 0);
  // If posts were held until the box closed, "status" would come last.
  EXPECT_EQ(order, (std::vector<std::string>{"box opens", "status", "box closed"}));
}

}  // namespace
