/*
 * Drives the setup window on an X display. One group of tests opens it inside the test process,
 * clicks through xdotool and waits for an effect, because a click has only been sent, not handled,
 * when the helper returns; calls to the setup's own press functions have done their work when they
 * return. The window's state lives in globals of the setup namespace, so the SetupWindow fixture
 * puts them back before each test and answers dialogs from a script. The last tests start the
 * setup program as a separate process, where those globals are out of reach and pictures, files,
 * output and exit codes have to tell what happened.
 */
#include "setup/setup_window.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/controls.hpp"
#include "platform/gui/dialogs.hpp"
#include "platform/gui/dpi.hpp"
#include "platform/gui/loop.hpp"
#include "platform/files.hpp"
#include "setup/folders.hpp"
#include "setup/install.hpp"
#include "setup/names.hpp"
#include "setup/payload.hpp"
#include "setup/state.hpp"
#include "setup/uninstall_record.hpp"
#include "support/held_map_display.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;
using ui_test::run_command;
namespace fs = std::filesystem;

// The fake payload set with one library empty: an install stops at that file.
std::span<const setup::payload_blob> payload_with_an_empty_library() {
  // Static, because the returned span points into it after the call has ended. Each call refills
  // it from the linked set and clears the size in this copy alone, so the linked payload stays
  // whole for a later install.
  static std::vector<setup::payload_blob> blobs;
  blobs.assign(setup::linked_payload_blobs().begin(), setup::linked_payload_blobs().end());
  for (setup::payload_blob& blob : blobs) {
    if (blob.resource_id == 203) blob.size = 0;
  }
  return blobs;
}

// The temporary home and the script are members, so they exist before SetUp runs and are still
// there in TearDown. The script's address, handed over in SetUp, therefore stays valid until
// TearDown takes it back.
class SetupWindow : public ui_test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // A skip inside the base's SetUp returns from that function only, so the rest of this one has
    // to be left by hand.
    if (IsSkipped()) return;
    setup::uninstall_mode = false;
    setup::install_done = false;
    setup::install_busy = false;
    setup::progress_percent = 0;
    setup::setup_status_text.clear();
    setup::want_desktop_shortcut = setup::want_start_menu = true;
    setup::launch_when_done = false;  // the fake phone is not started by these tests
    setup::setup_dpi = 96;
    set_dialog_script(&script_);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a skipped SetUp, so these resets also run when nothing
    // was set. They belong here and not at the end of a test, because a failed ASSERT leaves the
    // test body early and would leave the script or the payload hook in place for the next test.
    set_dialog_script(nullptr);
    setup::test_hooks::payload_blobs = nullptr;
    UiTest::TearDown();
  }

  // Whatever shapes the window, such as uninstall_mode, has to be set before this call. The checks
  // are EXPECTs, so the window's id is returned even when it did not appear, and the test goes on.
  ui_window_id open() {
    std::string error;
    const ui_window_id window = setup::create_setup_window(error);
    EXPECT_NE(window, 0u) << error;
    windows_.push_back(window);
    setup::show_setup_window(window);
    EXPECT_TRUE(wait_for([&] { return window_visible(window); })) << "the window never appeared";
    return window;
  }

  // A left click at a point of the window's client area, through the X server.
  void click(ui_window_id window, int x, int y) {
    int wx = 0;
    int wy = 0;
    // xdotool is given screen coordinates, so the client area's origin is added to the point. A
    // failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(client_origin(window, wx, wy));
    int status = -1;
    run_command("xdotool mousemove " + std::to_string(wx + x) + " " + std::to_string(wy + y) + " click 1", &status);
    ASSERT_EQ(status, 0);
  }
  void click_control(ui_window_id window, int control_id) {
    // The rectangle is read at the time of the click, so the middle is right at whatever dpi the
    // window is shown.
    const ui_rect r = control_rect(window, control_id);
    click(window, r.x + r.width / 2, r.y + r.height / 2);
  }

  test_support::temp_home home_;
  dialog_script script_;
};

TEST_F(SetupWindow, CheckRowsToggleUpToTheirRightEdgeAndNotInRemovalMode) {
  const ui_window_id window = open();
  EXPECT_EQ(window_title(window), "Quorvane Setup");
  // The whole frame, title bar included, centred on the work area of the monitor under the pointer.
  const auto monitor = pointer_monitor();
  ASSERT_TRUE(monitor.has_value());
  int frame_width = 0;
  int frame_height = 0;
  ASSERT_TRUE(window_frame_size(window, frame_width, frame_height));
  EXPECT_GT(frame_height, 820) << "the title bar is part of the frame";
  int wx = 0;
  int wy = 0;
  // The window manager places the window in its own time, possibly after it has become visible, so
  // the position is polled and not read once.
  EXPECT_TRUE(wait_for([&] {
    return window_position(window, wx, wy) && wx == monitor->work.x + (monitor->work.width - frame_width) / 2 &&
           wy == monitor->work.y + (monitor->work.height - frame_height) / 2;
  })) << wx << "," << wy << " for a frame of " << frame_width << "x" << frame_height;
  const setup::setup_layout l = setup::compute_layout(window);
  // The last column that belongs to a row: 40 + 520 = 560 at 96 dpi, so 561 misses. Rows are 38
  // high from 402 on, and the clicks take their outermost lines: 440 is the first line of the
  // second row, 402 the first of the first row and 515 the last of the third.
  const int edge = l.margin + setup::s(520, setup::setup_dpi);
  // One pixel right of the rows does nothing; the click after it on the next row shows that both were handled.
  click(window, edge + 1, l.check_top + 5);
  click(window, edge, l.check_top + l.check_step);
  ASSERT_TRUE(wait_for([] { return !setup::want_start_menu; }));
  EXPECT_TRUE(setup::want_desktop_shortcut);
  click(window, edge, l.check_top);
  ASSERT_TRUE(wait_for([] { return !setup::want_desktop_shortcut; }));
  click(window, l.margin, l.check_top + 2 * l.check_step + l.check_step - 1);
  ASSERT_TRUE(wait_for([] { return setup::launch_when_done; }));
  image shown;
  std::string error;
  ASSERT_TRUE(render_window(window, shown, error)) << error;
  EXPECT_EQ(shown.at(l.margin + 4, l.check_top + 4), setup::colour_field) << "the cleared row shows an empty box";
  EXPECT_EQ(shown.at(l.margin + 4, l.check_top + l.check_step + 4), setup::colour_field);
  EXPECT_EQ(shown.at(l.margin + 4, l.check_top + 2 * l.check_step + 4), setup::colour_raised);

  destroy_window(window);
  setup::uninstall_mode = true;
  const ui_window_id removal = open();
  EXPECT_EQ(window_title(removal), "Quorvane \u2014 Remove");
  EXPECT_EQ(control_text(removal, setup::main_button_id), "UNINSTALL");
  // Called directly, so there is nothing to wait for. The flag was cleared by a click above and is
  // not set again for this window; a toggle would turn it back to true.
  setup::click_client(edge, l.check_top + 5);
  EXPECT_FALSE(setup::want_desktop_shortcut) << "no rows in removal mode";
}

TEST_F(SetupWindow, BrowseSetsTheFolderFieldAndCancellingKeepsIt) {
  const ui_window_id window = open();
  EXPECT_EQ(control_text(window, setup::folder_edit_id), setup::default_install_folder());
  script_.folder_answers.push_back(home_.home + "/Apps/Quorvane");
  click_control(window, setup::browse_button_id);
  ASSERT_TRUE(wait_for([&] { return control_text(window, setup::folder_edit_id) == home_.home + "/Apps/Quorvane"; }));
  ASSERT_EQ(script_.folder_titles_shown, std::vector<std::string>{"Choose install folder"});
  setup::press_browse_button();  // an empty queue cancels
  EXPECT_EQ(control_text(window, setup::folder_edit_id), home_.home + "/Apps/Quorvane");
  // The count shows that the dialog came up a second time. Without it, a press that was ignored
  // would look just like one that was cancelled.
  EXPECT_EQ(script_.folder_titles_shown.size(), 2u);
}

TEST_F(SetupWindow, BrowseIsDrawnActiveWhileThePointerIsOverItAndEnterInTheFieldDoesNothing) {
  const ui_window_id window = open();
  const ui_rect browse = control_rect(window, setup::browse_button_id);
  const setup::setup_layout l = setup::compute_layout(window);
  // Renders the window anew on each call, so a wait sees the change as soon as it is drawn. The
  // point lies 8 pixels in at half height, left of the caption. A failed render gives 0u, so that
  // the wait can try again instead of ending the test.
  auto fill_of_browse = [&] {
    image shown;
    std::string error;
    return render_window(window, shown, error) ? shown.at(browse.x + 8, browse.y + browse.height / 2) : 0u;
  };
  int x = 0;
  int y = 0;
  ASSERT_TRUE(client_origin(window, x, y));
  // The pointer belongs to the X server and stays where an earlier test left it. It is moved off
  // the button first, so that the test starts from the resting look.
  run_command("xdotool mousemove " + std::to_string(x + 5) + " " + std::to_string(y + 5));
  ASSERT_TRUE(wait_for([&] { return fill_of_browse() == setup::colour_field; }));
  run_command("xdotool mousemove " + std::to_string(x + browse.x + 20) + " " + std::to_string(y + browse.y + 10));
  ASSERT_TRUE(wait_for([&] { return fill_of_browse() == setup::colour_raised; })) << std::hex << fill_of_browse();
  run_command("xdotool mousemove " + std::to_string(x + 5) + " " + std::to_string(y + 5));
  ASSERT_TRUE(wait_for([&] { return fill_of_browse() == setup::colour_field; })) << std::hex << fill_of_browse();

  const std::string before = control_text(window, setup::folder_edit_id);
  click_control(window, setup::folder_edit_id);
  // A key goes to whatever has the focus. Sent before the field has it, Return would never reach
  // the field and the checks below would prove nothing.
  ASSERT_TRUE(wait_for([&] { return control_has_focus(window, setup::folder_edit_id); }));
  run_command("xdotool key Return");
  // A click handled after the key shows that the key has been handled too.
  click(window, l.margin + 5, l.check_top + 5);
  ASSERT_TRUE(wait_for([] { return !setup::want_desktop_shortcut; }));
  EXPECT_EQ(control_text(window, setup::folder_edit_id), before);
  EXPECT_FALSE(setup::install_busy);
  EXPECT_TRUE(setup::setup_status_text.empty()) << "Enter started nothing";
}

TEST_F(SetupWindow, TheFooterAddressesOpenInTheBrowser) {
  test_support::temp_folder bin;
  const std::string record = bin.path + "/opened.txt";
  const std::string script = bin.path + "/xdg-open";
  // The script writes under another name and then renames the file, so the record appears only
  // when it is complete and waiting for its existence is enough. It writes one line for each
  // argument, so the exact comparison below also shows that the address was the only one.
  test_support::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record + ".part' && mv '" + record +
                                       ".part' '" + record + "'\n");
  ::chmod(script.c_str(), 0755);
  // Copied into a string, because the setenv below may invalidate what getenv returned. The
  // script's folder then goes in front, so it is found before an installed xdg-open.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path + ":" + old_path).c_str(), 1);
  const ui_window_id window = open();
  // The hit rectangles are filled in by painting, so there is no address to click before the first
  // paint.
  ASSERT_TRUE(wait_for([] { return setup::setup_hits.wallet_page_rect.width > 0; })) << "painted";
  const ui_rect wallet = setup::setup_hits.wallet_page_rect;
  // Two pixels inside the right end of the text, which also checks that the rectangle reaches that
  // far.
  click(window, wallet.x + wallet.width - 2, wallet.y + wallet.height / 2);
  // Kept in a variable so that PATH is put back before the ASSERT can leave the test.
  const bool opened = wait_for([&] { return platform::file_exists(record); });
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened);
  EXPECT_EQ(test_support::read_text(record), setup::wallet_page_address(setup::home_page_address()) + "\n");
  EXPECT_EQ(setup::setup_hits.home_page_rect.y + setup::s(22, 96), wallet.y);
}

TEST_F(SetupWindow, AtOneHundredAndTwentyDpiTheWindowAndItsControlsAreScaled) {
  ::setenv("QUORVANE_DPI", "120", 1);
  const ui_window_id window = open();
  // Creating and fitting the window both happen while QUORVANE_DPI is set. It is removed before
  // the first ASSERT, so a failure cannot pass it on to later tests or to programs they start.
  setup::fit_window_to_dpi(window);
  ::unsetenv("QUORVANE_DPI");
  EXPECT_EQ(setup::setup_dpi, 120);
  int width = 0;
  int height = 0;
  ASSERT_TRUE(wait_for([&] { return client_size(window, width, height) && width == 1000 && height == 1025; }))
      << width << " x " << height;
  EXPECT_EQ(control_rect(window, setup::main_button_id), (ui_rect{337, 930, 325, 70}));
  EXPECT_EQ(control_rect(window, setup::browse_button_id), (ui_rect{775, 375, 175, 55}));
  // The edit control sits inside the painted frame, which starts at 50, 375 and measures 707 by
  // 55: one pixel in at the top and the bottom, and 15 at each side.
  EXPECT_EQ(control_rect(window, setup::folder_edit_id), (ui_rect{50 + 15, 376, 707 - 30, 53}));
  EXPECT_EQ(control_rect(window, setup::status_label_id), (ui_rect{50, 879, 900, 33}));
  // The rows follow the scaled layout: the right edge is margin + s(520) at 120 dpi.
  click(window, 50 + 650, 503 + 48 + 5);
  ASSERT_TRUE(wait_for([] { return !setup::want_start_menu; }));
  // SetUp sets 96 as well, which covers the case that an ASSERT above left the test before this
  // line.
  setup::setup_dpi = 96;
}

TEST_F(SetupWindow, InstallTurnsIntoCloseAndCloseEndsTheWindow) {
  const ui_window_id window = open();
  EXPECT_FALSE(control_visible(window, setup::status_label_id)) << "hidden until the first status";
  click_control(window, setup::main_button_id);
  // The caption changes only after the last file has been written, so the files are checked below
  // without another wait.
  ASSERT_TRUE(wait_for([&] { return control_text(window, setup::main_button_id) == "CLOSE"; }));
  const std::string folder = setup::default_install_folder();
  for (const setup::payload_file& row : setup::payload_files) {
    EXPECT_TRUE(fs::exists(folder + "/" + row.file_name)) << row.file_name;
  }
  EXPECT_TRUE(setup::install_done);
  EXPECT_FALSE(setup::install_busy);
  EXPECT_TRUE(control_enabled(window, setup::main_button_id));
  EXPECT_FALSE(control_enabled(window, setup::folder_edit_id));
  EXPECT_TRUE(control_visible(window, setup::status_label_id));
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the text and leaves the rest of it open.
  EXPECT_EQ(control_text(window, setup::status_label_id).rfind("Quorvane is ready.", 0), 0u);
  image shown;
  std::string error;
  ASSERT_TRUE(render_window(window, shown, error)) << error;
  const setup::setup_layout l = setup::compute_layout(window);
  EXPECT_EQ(shown.at(l.margin + 719, l.progress_top + 5), setup::colour_primary) << "the bar is full";
  EXPECT_TRUE(save_png(shown, ui_test::artefact_path("setup-window-installed.png"), error)) << error;

  click_control(window, setup::main_button_id);
  ASSERT_TRUE(wait_for([&] { return !window_exists(window); }));
  // The globals have to be cleared along with the window; otherwise later calls would work with
  // ids of a window that is gone.
  EXPECT_EQ(setup::setup_window, 0u);
  EXPECT_EQ(setup::folder_edit, 0);
  EXPECT_TRUE(ui_loop_ended()) << "the window's end ends the program's loop";
}

TEST_F(SetupWindow, AFailedInstallKeepsInstallAndTheNextPressStartsAgainFromTheFirstFile) {
  const ui_window_id window = open();
  // The hook has to be in place before the press. press_main_button runs the whole install before
  // it returns, so the outcome can be read at once.
  setup::test_hooks::payload_blobs = payload_with_an_empty_library;
  setup::press_main_button();
  EXPECT_EQ(control_text(window, setup::main_button_id), "INSTALL");
  EXPECT_FALSE(setup::install_done);
  EXPECT_TRUE(control_enabled(window, setup::main_button_id));
  EXPECT_FALSE(control_enabled(window, setup::folder_edit_id)) << "the field stays disabled";
  EXPECT_EQ(control_text(window, setup::status_label_id), setup::error_incomplete);

  setup::test_hooks::payload_blobs = nullptr;
  // Another folder is what makes the restart visible: if the second run went on from the file that
  // failed, the files before it would be missing here.
  const std::string other = home_.home + "/Other";
  script_.folder_answers.push_back(other);
  setup::press_browse_button();
  ASSERT_EQ(control_text(window, setup::folder_edit_id), other) << "BROWSE still replaces the disabled field's text";
  click_control(window, setup::main_button_id);
  ASSERT_TRUE(wait_for([&] { return control_text(window, setup::main_button_id) == "CLOSE"; }));
  for (const setup::payload_file& row : setup::payload_files) {
    EXPECT_TRUE(fs::exists(other + "/" + row.file_name)) << row.file_name;
  }
}

TEST_F(SetupWindow, AClosePendingInsideTheInstallEndsTheWindowAndTheInstallRunsOn) {
  // A helper window whose first message presses INSTALL; the second, queued meanwhile, closes the setup window
  // and is handled inside the install, between two payload files.
  constexpr unsigned press = wm_app + 1;
  constexpr unsigned close = wm_app + 2;
  // SetUp clears this flag. It is set here so that finding it false at the end shows that closing
  // the window cleared it.
  setup::launch_when_done = true;
  window_spec spec;
  spec.client_width = 20;
  spec.client_height = 20;
  int closes_handled = 0;
  // -1 is below 100 too, so the progress check would also pass if no close had been handled. The
  // count of closes is checked as well for that reason.
  int progress_when_closed = -1;
  spec.handlers.message = [&](ui_window_id self, unsigned message, std::uintptr_t) {
    if (message == press) {
      // Posting only queues the message, and it waits until the install handles messages itself.
      // The order matters: posted after press_main_button, it would be handled when the install
      // was already over.
      ui_post(self, close, 0);
      setup::press_main_button();
    } else if (message == close) {
      ++closes_handled;
      progress_when_closed = setup::progress_percent;
      close_window(setup::setup_window);
    }
  };
  const ui_window_id helper = make_window(spec);
  ASSERT_TRUE(ui_post(helper, press, 0));
  // The press posted above waits in the queue until events are handled in here. The result is 0
  // even though the window was closed in the middle of an install.
  EXPECT_EQ(setup::run_window_mode(), 0);
  EXPECT_EQ(closes_handled, 1);
  EXPECT_LT(progress_when_closed, 100) << "the close ran inside the install";
  EXPECT_EQ(setup::setup_window, 0u);
  EXPECT_TRUE(setup::install_done) << "the install ran on to its end";
  EXPECT_FALSE(setup::launch_when_done) << "the phone is not started for a closed window";
  for (const setup::payload_file& row : setup::payload_files) {
    EXPECT_TRUE(fs::exists(setup::default_install_folder() + "/" + row.file_name)) << row.file_name;
  }
}

TEST_F(SetupWindow, RemovalModeRemovesAndSaysSo) {
  const std::string folder = setup::default_install_folder();
  // Installed without a window, so that there is something to remove and a recorded folder for the
  // field to show. The flag is cleared afterwards, so the removal window does not start with a
  // finished install behind it.
  ASSERT_TRUE(setup::install_to_folder(nullptr, folder));
  setup::install_done = false;
  setup::uninstall_mode = true;
  const ui_window_id window = open();
  EXPECT_EQ(control_text(window, setup::folder_edit_id), folder) << "the recorded folder";
  click_control(window, setup::main_button_id);
  // A box that has been shown does not yet mean that the removal has returned. The busy flag has
  // to be down as well before the captions and the status are read.
  ASSERT_TRUE(wait_for([&] { return !script_.boxes_shown.empty() && !setup::install_busy; }));
  EXPECT_EQ(script_.boxes_shown[0].text, "Quorvane has been uninstalled.");
  EXPECT_EQ(script_.boxes_shown[0].caption, "Quorvane");
  EXPECT_EQ(script_.boxes_shown[0].owner, window);
  EXPECT_FALSE(fs::exists(folder + "/Quorvane"));
  EXPECT_EQ(control_text(window, setup::main_button_id), "UNINSTALL");
  EXPECT_EQ(control_text(window, setup::status_label_id), "Quorvane was removed.");
  setup::press_main_button();
  EXPECT_EQ(script_.boxes_shown.size(), 2u) << "a second press removes again and says so again";
  image shown;
  std::string error;
  ASSERT_TRUE(render_window(window, shown, error)) << error;
  EXPECT_TRUE(save_png(shown, ui_test::artefact_path("setup-window-removal.png"), error)) << error;
}

// The setup program itself: its window under the display, found by its class, pictured, installed and closed.
TEST_F(SetupWindow, TheProgramsWindowInstallsAndClosesWithExitCodeZero) {
#ifdef QUORVANE_SETUP_PROGRAM
  const std::string program = QUORVANE_SETUP_PROGRAM;  // the real one, carrying this build's phone
#else
  const std::string program = QUORVANE_SETUP_FAKE_PROGRAM;
#endif
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Only the child gets here. The environment change stays in the child, and if the program cannot
  // be started, _exit ends it without running the test process's exit handlers or flushing its
  // output a second time.
  if (child == 0) {
    ::setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" QUORVANE_SETUP_LEAK_SUPPRESSIONS, 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string xid;
  test_support::wait_until([&] {
    xid = run_command("xdotool search --onlyvisible --class VLVPhoneSetupWnd 2>/dev/null | head -n 1");
    while (!xid.empty() && (xid.back() == '\n' || xid.back() == ' ')) xid.pop_back();
    // The id is put into the middle of later command lines, where a line break left at its end
    // would split the command in two.
    return !xid.empty();
  });
  ASSERT_FALSE(xid.empty()) << "the window of class VLVPhoneSetupWnd";
  const std::string shot = ui_test::artefact_path("setup-program-window.png");
  int status = -1;
  // The first picture may come before the first paint: take it until the background is there.
  image picture;
  std::string error;
  const bool painted = test_support::wait_until([&] {
    // The timeout ends an import that hangs, so the wait around it can try again. The pixel is
    // taken 5 in from the bottom right corner, where the window shows plain background.
    run_command("timeout 20 import -window " + xid + " " + shot, &status);
    return status == 0 && load_png(shot, picture, error) && picture.width >= 800 &&
           ui_test::near_colour(picture.at(picture.width - 5, picture.height - 5), setup::colour_background);
  });
  ASSERT_TRUE(painted) << error;
  const setup::setup_layout l = setup::compute_layout(96);
  // With a picture 857 high, for example, the title bar takes 857 - 820 = 37 pixels and each
  // client y moves down by 37. This holds only while the program runs at 96 dpi, the dpi the
  // layout is computed for.
  const int top = picture.height - l.client_height;  // under the title bar
  auto click_at = [&](int x, int y) {
    run_command("xdotool mousemove --window " + xid + " " + std::to_string(x) + " " + std::to_string(top + y) +
                    " click 1 2>/dev/null",
                &status);
  };
  // Nothing is to be started afterwards: the last row is cleared before INSTALL (handled in this order).
  click_at(l.margin + 10, l.check_top + 2 * l.check_step + 10);
  click_at(l.button_left + 20, l.button_top + 20);
  // Computed in this process, yet it is the folder the program uses too, since the child inherited
  // the same environment.
  const std::string phone = setup::default_install_folder() + "/Quorvane";
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(phone); }));  // the other program's progress
  // CLOSE ends the program; until its caption has changed the press is ignored, so press until it has ended.
  int wait_status = 0;
  pid_t done = 0;
  test_support::wait_until([&] {
    click_at(l.button_left + 20, l.button_top + 20);
    // waitpid gives 0 while the child is running. Each press is followed by up to 10 looks 50 ms
    // apart, so about half a second passes before the next press.
    for (int i = 0; i < 10 && done == 0; ++i) {
      done = ::waitpid(child, &wait_status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done != 0;
  });
  // Killed and then waited for, so that neither a running program nor a zombie is left behind when
  // the test fails.
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &wait_status, 0);
    FAIL() << "the program did not end on CLOSE";
  }
  // A program ended by a signal has no exit code to read, so this has to be settled first.
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
}

TEST(SetupWindowMode, WithoutADisplayTheProgramSaysSoAndFails) {
  int status = -1;
  // The variables are removed for this one command, and standard error is joined to the output so
  // that the message is found whichever stream it goes to.
  const std::string out = run_command("env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(QUORVANE_SETUP_FAKE_PROGRAM) +
                                      " 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("cannot open the setup window"), std::string::npos) << out;
}

// A window closed before the loop starts (while the program waits for it to appear) ends the program instead of
// leaving it running with no window; the next start opens its window as usual. The program is held before its
// loop, handling events, and the test's own display closes the window in that moment.
TEST(SetupWindowMode, AWindowClosedBeforeItAppearsEndsTheProgram) {
  test_support::held_map_display screen;
  if (screen.display.empty()) GTEST_SKIP() << "needs Xvfb for a display of the test's own";
  test_support::temp_home home;
  // Made before the fork: the child only executes.
  const std::string display = "DISPLAY=" + screen.display;
  const std::string leaks = "LSAN_OPTIONS=print_suppressions=0:suppressions=" QUORVANE_SETUP_LEAK_SUPPRESSIONS;
  const std::string program = QUORVANE_SETUP_FAKE_PROGRAM;
  // env passes the settings to the program alone. hold is a complete NAME=value setting, since env
  // takes the first argument without an equals sign as the program to run.
  auto start = [&](const char* hold) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl("/usr/bin/env", "env", display.c_str(), leaks.c_str(), "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
              "GTK_THEME=Adwaita", hold, program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return child;
  };
  // Polls, so that a program that never ends costs 30 seconds and does not hang the test run. It
  // is then killed and reaped, and false is returned; status describes the program's own end only
  // when the result is true.
  auto ended_with = [](pid_t child, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(child, &status, WNOHANG) == child) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // waiting for another process
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
  };

  // The hold of 60 seconds is longer than the 30 that ended_with allows, so a program that notices
  // the close only after sitting out a hold that has just begun does not pass.
  const pid_t first = start("QUORVANE_HOLD_BEFORE_LOOP_MS=60000");
  ASSERT_GT(first, 0);
  const unsigned long window = screen.wait_for_map_request(std::chrono::seconds(60));
  // The ASSERT below leaves the test at once, so the program has to be stopped before it.
  if (window == 0) ::kill(first, SIGKILL);
  ASSERT_NE(window, 0u) << "the program never showed its window";
  ASSERT_TRUE(screen.close_window(window));
  int status = -1;
  ASSERT_TRUE(ended_with(first, status)) << "the program outlived its window";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  screen.let_maps_through();
  // The setting is passed with an empty value: start needs the argument, but this run is given no
  // time to hold.
  const pid_t next = start("QUORVANE_HOLD_BEFORE_LOOP_MS=");
  ASSERT_GT(next, 0);
  std::string xid = run_command("DISPLAY=" + screen.display +
                                " timeout 60 xdotool search --sync --onlyvisible --class VLVPhoneSetupWnd 2>/dev/null"
                                " | head -n 1");
  while (!xid.empty() && (xid.back() == '\n' || xid.back() == ' ')) xid.pop_back();
  // An EXPECT, so that the test goes on to ended_with, which stops and reaps the program even if
  // no window was found.
  EXPECT_FALSE(xid.empty()) << "the next start showed no window";
  // xdotool prints the id as a decimal number, which is what stoul reads by default.
  if (!xid.empty()) screen.close_window(std::stoul(xid));
  ASSERT_TRUE(ended_with(next, status)) << "the next start did not end when its window was closed";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
