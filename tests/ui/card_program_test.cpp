// The card opened from the running program's main window by synthesised clicks, and a picture of each list page
// kept for people to look at.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/gui/snapshot.hpp"
#include "support/localnet_fixture.hpp"
#include "support/temp_home.hpp"
#include "ui/card_layout.hpp"
#include "ui/main_layout.hpp"
#include "ui/ui_state.hpp"
#include "ui_fixture.hpp"

// POSIX leaves it to the program to declare this variable; posix_spawn below hands it to the child
// as its environment.
extern char** environ;

namespace {

namespace gui = platform::gui;
using test_support::wait_until;
using ui_test::run_command;

#ifdef QUORVANE_PROGRAM

// Command output ends in a newline, so without this an empty answer would not compare as empty nor
// a window title as equal.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

struct geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Reads the KEY=value lines that xdotool prints, passing over lines without an equals sign. It
// gives false when the command fails or no positive width was read, so a caller never measures a
// frame from a zero size.
bool window_geometry(const std::string& id, geometry& g) {
  int status = -1;
  std::istringstream out(run_command("xdotool getwindowgeometry --shell " + id, &status));
  if (status != 0) return false;
  std::string line;
  while (std::getline(out, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g.width > 0;
}

// Runs the built program as a child process and works it from outside through xdotool. The test
// process shares no memory with it: click points come from the same layout functions run here, and
// results are read from window titles and screen pictures.
class CardProgram : public ui_test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked for here
    // before a program is started.
    if (IsSkipped()) return;
    ui::current_dpi.store(96);
    // The child takes a copy of the environment when it is spawned, so these have to be set before
    // posix_spawn.
    setenv("QUORVANE_NETWORK", net.settings_file.c_str(), 1);
    setenv("QUORVANE_DPI", "96", 1);
    setenv("GDK_BACKEND", "x11", 1);
    const std::string program = QUORVANE_PROGRAM;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  void TearDown() override {
    // The id is still -1 when SetUp skipped, and kill with -1 would signal every process the user
    // may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // WNOHANG makes each try return at once, and the try that finds the child ended also reaps
      // it.
      const bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
      if (!ended) {
        // A child that outlasts the wait is killed outright and reaped with a blocking wait, so
        // none is left behind for the next test.
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      EXPECT_TRUE(ended) << "the program ends on a polite kill";
    }
    unsetenv("QUORVANE_NETWORK");
    unsetenv("QUORVANE_DPI");
    UiTest::TearDown();
  }

  // The visible window of a class, once there is one.
  std::string find_window(const std::string& window_class) {
    std::string id;
    wait_until([&] {
      int status = -1;
      // The status of the pipeline is that of head, which succeeds even when no window matched, so
      // the text alone decides. After the wait runs out the caller gets an empty id.
      id = trimmed(run_command("xdotool search --onlyvisible --class " + window_class + " 2>/dev/null | head -1", &status));
      return !id.empty();
    });
    return id;
  }

  // A left click at a point of a window's client area (the frame's border and title bar are measured off).
  void click(const std::string& id, int client_width, int client_height, int x, int y) {
    geometry g;
    ASSERT_TRUE(window_geometry(id, g));
    // The frame is taken to be equally wide at the left, right and bottom, and what is left of the
    // height is the title bar. A 462 x 481 window around a 460 x 460 client gives a border of 1
    // and a title of 20.
    const int border = (g.width - client_width) / 2;
    const int title = g.height - client_height - border;
    int status = -1;
    // With --sync the pointer has arrived before the click is sent; otherwise the click could land
    // at the old place.
    run_command("xdotool mousemove --sync " + std::to_string(g.x + border + x) + " " + std::to_string(g.y + title + y) +
                    " click 1",
                &status);
    ASSERT_EQ(status, 0);
  }
  void click_main(int control_id) {
    const gui::ui_rect r = ui::main_control_rect(ui::main_control_layout(ui::main_client_width()), control_id);
    click(main_, ui::main_client_width(), ui::main_layout_metrics().client_height, r.x + r.width / 2, r.y + r.height / 2);
  }
  void click_card(ui::card_page page, const gui::ui_rect& r) {
    int w = 0, h = 0;
    // The page given must be the one on show, because its client size is what the frame is
    // measured against.
    ui::card_client_size(page, w, h);
    click(card_, w, h, r.x + r.width / 2, r.y + r.height / 2);
  }
  bool card_shows(const std::string& title) {
    return wait_until([&] {
      // The id is looked up once and kept, since the pages share one window and only its title
      // changes. The title is polled because the program handles the click in its own time.
      if (card_.empty()) card_ = find_window("VPhoneCard");
      return !card_.empty() && trimmed(run_command("xdotool getwindowname " + card_)) == title;
    });
  }
  // The card's screen pixels, kept as an artefact; taken again until the page has been painted.
  void keep_picture(const std::string& name, int width) {
    const std::string path = ui_test::artefact_path("card-program-" + name + ".png");
    // Each try overwrites the file, and one counts only if the command succeeded, the picture
    // loads and it is at least as wide as the page's client.
    EXPECT_TRUE(wait_until([&] {
      int status = -1;
      run_command("import -window " + card_ + " png:" + path, &status);
      gui::image shot;
      std::string error;
      return status == 0 && gui::load_png(path, shot, error) && shot.width >= width;
    })) << name;
  }

  // Built before SetUp and destroyed after TearDown, so the home and the local network are there
  // for as long as the child runs.
  test_support::temp_home home_;
  test_support::localnet_fixture net;
  pid_t pid_ = -1;
  std::string main_;
  std::string card_;
};

TEST_F(CardProgram, TheMainWindowsButtonsOpenTheCardAndItsPagesLeadOn) {
  main_ = find_window("VPhoneShell");
  ASSERT_FALSE(main_.empty()) << "the main window";

  click_main(ui::id_contacts);
  ASSERT_TRUE(card_shows("Contacts"));
  keep_picture("contacts", 460);
  // Without a desktop both windows start at the screen's corner: the card moves aside to free the main buttons
  // (and keeps that place for the pages that have none of their own).
  geometry g;
  ASSERT_TRUE(window_geometry(main_, g));
  run_command("xdotool windowmove --sync " + card_ + " " + std::to_string(g.x + g.width + 20) + " 0");

  click_main(ui::id_answer_phone);
  ASSERT_TRUE(card_shows("Answer-phone"));
  keep_picture("answer-phone", 560);
  // The point clicked is the middle of the rectangle, 288 + 128 = 416 across and 404 + 20 = 424
  // down.
  click_card(ui::card_page::answer_phone, {288, 404, 256, 40});  // Saved msgs
  ASSERT_TRUE(card_shows("Saved messages"));
  keep_picture("saved-messages", 460);

  // The six rows depend only on the width and the resolution, so one layout serves each later
  // visit to Settings.
  const ui::button_rows settings = ui::settings_rows_layout(280);
  click_main(ui::id_settings);
  ASSERT_TRUE(card_shows("Settings"));
  click_card(ui::card_page::settings, settings.rows[0]);  // Call history
  ASSERT_TRUE(card_shows("Call history"));
  keep_picture("call-history", 460);

  // Call history has no button back to Settings, so the way there is the main window's button
  // again.
  click_main(ui::id_settings);
  ASSERT_TRUE(card_shows("Settings"));
  click_card(ui::card_page::settings, settings.rows[3]);  // Fees
  ASSERT_TRUE(card_shows("Fees"));
  click_card(ui::card_page::fees, ui::button_rows_layout(280, 3).rows[0]);  // Fee list
  ASSERT_TRUE(card_shows("Fee list"));
  keep_picture("fee-list", 460);

  click_main(ui::id_settings);
  ASSERT_TRUE(card_shows("Settings"));
  click_card(ui::card_page::settings, settings.rows[1]);  // Blocked
  ASSERT_TRUE(card_shows("Blocked"));
  keep_picture("blocked", 460);

  click_card(ui::card_page::blocked, {16, 404, 428, 40});  // Close
  // An empty search result means that no visible card is left; it is polled because the click
  // returns before the program has acted on it.
  EXPECT_TRUE(wait_until([&] {
    return trimmed(run_command("xdotool search --onlyvisible --class VPhoneCard 2>/dev/null | head -1")).empty();
  })) << "Close takes the card away";
}

#endif  // QUORVANE_PROGRAM

}  // namespace
