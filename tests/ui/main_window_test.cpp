// The main window in the test's own process: its size at two resolutions, the Voice slider under a real pointer,
// the update check against the local network's maker pages, and the Connect button's two flows with a scripted
// wallet side.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "phone/app_state.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/connect_flow.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/store_files.hpp"
#include "phone/window_events.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/dialogs.hpp"
#include "support/fake_services.hpp"
#include "support/localnet_fixture.hpp"
#include "support/program_window.hpp"
#include "support/temp_home.hpp"
#include "ui/main_layout.hpp"
#include "ui/main_window.hpp"
#include "ui/ui_state.hpp"
#include "ui/update_check.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;
using nlohmann::json;

void post_to_window(std::uint64_t window, unsigned message, std::uintptr_t wparam) {
  ui_post(static_cast<ui_window_id>(window), message, wparam);
}

// A fake xdg-open first on PATH that notes every address it is given.
struct fake_opener {
  test_support::temp_folder folder;
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string record = folder.path + "/opened.txt";
  fake_opener() {
    const std::string script = folder.path + "/xdg-open";
    test_support::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (folder.path + ":" + old_path).c_str(), 1);
  }
  ~fake_opener() { ::setenv("PATH", old_path.c_str(), 1); }
  std::string opened() const {
    std::ifstream in(record);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

class MainWindow : public ui_test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (IsSkipped()) return;
    phone::app_running = true;
    phone::reset_settings();
    ui::current_dpi = 96;
    phone::set_window_poster(&post_to_window);
    set_dialog_script(&script_);
    phone::start_store_saver();
  }
  void TearDown() override {
    if (const ui_window_id w = ui::main_window(); w != 0 && window_exists(w)) destroy_window(w);
    ui_run_until([] { return false; }, 20);
    phone::stop_store_saver();
    set_dialog_script(nullptr);
    phone::set_window_poster(nullptr);
    phone::main_hwnd = 0;
    phone::app_running = true;
    ui::current_dpi = 96;
    UiTest::TearDown();
  }

  ui_window_id open_main(int dpi = 96) {
    ui::current_dpi = dpi;
    std::string error;
    const ui_window_id window = ui::create_main_window(false, 0, 0, error);
    EXPECT_NE(window, 0u) << error;
    show_and_wait(window);
    return window;
  }

  std::string screen_point(ui_window_id window, int x, int y) {
    int ox = 0;
    int oy = 0;
    EXPECT_TRUE(client_origin(window, ox, oy));
    return std::to_string(ox + x) + " " + std::to_string(oy + y);
  }

  void xdotool(const std::string& arguments) {
    int status = -1;
    ui_test::run_command("xdotool " + arguments, &status);
    ASSERT_EQ(status, 0) << "xdotool " << arguments;
  }

  test_support::temp_home home_;
  test_support::localnet_fixture net_;
  dialog_script script_;
};

TEST_F(MainWindow, HasItsClientSizeAtBothResolutionsAndFollowsAResolutionChange) {
  struct row {
    int dpi, width, height;
  };
  for (const row r : {row{96, 460, 552}, row{144, 690, 828}}) {
    const ui_window_id window = open_main(r.dpi);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(wait_for([&] { return client_size(window, width, height) && width == r.width; }));
    EXPECT_EQ(width, r.width) << r.dpi;
    EXPECT_EQ(height, r.height) << r.dpi;
    EXPECT_EQ(control_rect(window, ui::id_call), ui::main_control_layout(r.width).call) << r.dpi;
    destroy_window(window);
    ui_reopen_loop();
    phone::app_running = true;
  }

  // Moved to a screen of 144 dpi while running: the window takes the new client size and lays itself out again.
  const ui_window_id window = open_main(96);
  announce_dpi_change(144);
  int width = 0;
  int height = 0;
  ASSERT_TRUE(wait_for([&] { return client_size(window, width, height) && width == 690 && height == 828; }))
      << width << " x " << height;
  EXPECT_EQ(control_rect(window, ui::id_hang_up), ui::main_control_layout(690).hang_up);
  EXPECT_EQ(control_rect(window, ui::id_handle_edit), ui::main_control_layout(690).handle_edit);
  image picture;
  std::string error;
  ASSERT_TRUE(render_window(window, picture, error)) << error;
  save_png(picture, ui_test::artefact_path("main-window-144-after-change.png"), error);
}

// What the desktop had of the window's icons when the window first painted (filled in by the observer).
std::string icons_at_first_paint;
ui_window_id painting_window = 0;

std::string icon_property(ui_window_id window) {
  return ui_test::run_command("xprop -id " + std::to_string(native_window_id(window)) + " _NET_WM_ICON 2>&1");
}

TEST_F(MainWindow, PaintsBeforeItScalesTheLogoForItsIcons) {
  icons_at_first_paint.clear();
  ui::set_main_window_observer([](const char* event) {
    if (std::string(event) == "painted" && icons_at_first_paint.empty() && painting_window != 0) {
      icons_at_first_paint = icon_property(painting_window);
    }
  });
  std::string error;
  painting_window = ui::create_main_window(false, 0, 0, error);
  ASSERT_NE(painting_window, 0u) << error;
  show_and_wait(painting_window);
  ASSERT_TRUE(wait_for([] { return !icons_at_first_paint.empty(); }));
  ui::set_main_window_observer(nullptr);
  EXPECT_NE(icons_at_first_paint.find("not found"), std::string::npos) << icons_at_first_paint.substr(0, 200);

  // The desktop's tool shows the first icons in full; the small ones it shows are enough to know them all came.
  std::string icons;
  ASSERT_TRUE(wait_for([&] {
    icons = icon_property(painting_window);
    return icons.find("16 x 16") != std::string::npos;
  })) << icons.substr(0, 200);
  for (const char* size : {"32 x 32", "48 x 48"}) EXPECT_NE(icons.find(size), std::string::npos) << size;
  painting_window = 0;
}

TEST_F(MainWindow, TheVoiceSliderGivesTheLevelsOfItsTableAndSavesOnceOnRelease) {
  const ui_window_id window = open_main();
  const std::string settings = phone::settings_file_path();
  auto stamp = [&] {
    struct stat st {};
    return ::stat(settings.c_str(), &st) == 0 ? std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_nsec)
                                               : std::string("none");
  };
  const int y = ui::voice_slider_rect(460).y + 9;
  struct row {
    int x, level;
  };
  for (const row r : {row{143, 1}, row{144, 2}, row{202, 3}, row{259, 4}, row{317, 5}}) {
    xdotool("mousemove " + screen_point(window, r.x, y) + " click 1");
    ASSERT_TRUE(wait_for([&] { return phone::voice_level.load() == r.level; })) << "x " << r.x;
  }

  // Each click saved its level on release; the last one is in the file once its release has been handled.
  auto saved_voice = [&] { return json::parse(test_support::read_text(settings), nullptr, false).value("voice", 0); };
  ASSERT_TRUE(wait_for([&] { return saved_voice() == 5; }));

  // A drag past both ends: the end levels while dragging, no save until the release, then exactly one.
  const std::string before = stamp();
  xdotool("mousemove " + screen_point(window, 202, y) + " mousedown 1");
  ASSERT_TRUE(wait_for([&] { return phone::voice_level.load() == 3; }));
  xdotool("mousemove " + screen_point(window, 440, y + 40));
  ASSERT_TRUE(wait_for([&] { return phone::voice_level.load() == 5; }));
  xdotool("mousemove " + screen_point(window, 20, y));
  ASSERT_TRUE(wait_for([&] { return phone::voice_level.load() == 1; }));
  EXPECT_EQ(stamp(), before) << "saved before the release";
  xdotool("mouseup 1");
  ASSERT_TRUE(wait_for([&] { return stamp() != before; })) << "never saved";
  const std::string after = stamp();
  EXPECT_EQ(saved_voice(), 1);
  // One more click elsewhere proves the window has handled everything before it: still the one save.
  xdotool("mousemove " + screen_point(window, 40, 40) + " click 1");
  ui_run_until([] { return false; }, 100);
  EXPECT_EQ(stamp(), after);
}

TEST_F(MainWindow, TheSliderAnswersWhileItsSaveWaitsForTheSettingsFile) {
  const ui_window_id window = open_main();
  const std::string settings = phone::settings_file_path();
  // Another program holds the settings file for a while (at most 20 s, so that a window that waits for it is
  // seen as late rather than hung).
  std::mutex mutex;
  std::condition_variable changed;
  bool locked = false, release = false, held_to_the_end = false;
  std::thread holder([&] {
    phone::locked_file held;
    const bool opened = phone::open_locked_file(settings, held);
    std::unique_lock lock(mutex);
    locked = true;
    changed.notify_all();
    if (opened) held_to_the_end = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    phone::close_locked_file(held);
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return locked; });
  }
  const int y = ui::voice_slider_rect(460).y + 9;
  xdotool("mousemove " + screen_point(window, 202, y) + " click 1");
  ASSERT_TRUE(wait_for([&] { return phone::voice_level.load() == 3; }));
  xdotool("mousemove " + screen_point(window, 317, y) + " click 1");
  const bool answered = wait_for([&] { return phone::voice_level.load() == 5; });
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  holder.join();
  EXPECT_TRUE(answered && !held_to_the_end) << "the window waited for the settings file";
  auto saved_voice = [&] {
    const json doc = json::parse(test_support::read_text(settings), nullptr, false);
    return doc.is_object() ? doc.value("voice", 0) : 0;
  };
  EXPECT_TRUE(wait_for([&] { return saved_voice() == 5; })) << "the level was never written";
}

TEST_F(MainWindow, TheUpdateCheckOffersOnlyANewerBuildAndYesOpensTheDownloadPage) {
  fake_opener opener;
  struct row {
    const char* page;
    bool box;
    const char* latest;
  };
  const row rows[] = {
      {"<p>Current build: <b>Version 0.006</b></p>", true, "0.006"},
      {"<p>Current build: Version 0.004</p>", false, ""},
      {"<p>No build is published here.</p>", false, ""},
      {"<p>Current build: version 99999999999</p>", false, ""},
      {"<p>Current build: version 9999999.999</p>", false, ""},
  };
  for (const row& r : rows) {
    net_.admin_post("config", {{"update_page", r.page}});
    script_ = dialog_script{};
    script_.box_answers.push_back(box_answer::yes);
    // The check posts once; wait for the result to be handled (update_available is written by the handler).
    ui::update_available = !r.box;
    const ui_window_id window = open_main();
    ASSERT_TRUE(wait_for([&] { return ui::update_available.load() == r.box; })) << r.page;
    ui_run_until([] { return false; }, 50);
    if (r.box) {
      ASSERT_EQ(script_.boxes_shown.size(), 1u) << r.page;
      const box_request& box = script_.boxes_shown[0];
      EXPECT_EQ(box.caption, ui::update_box_caption);
      EXPECT_EQ(box.buttons, box_buttons::yes_no);
      EXPECT_NE(box.text.find(std::string("Latest:      ") + r.latest), std::string::npos) << box.text;
      EXPECT_NE(box.text.find("This build:  0.005"), std::string::npos) << box.text;
      ASSERT_TRUE(wait_for([&] { return !opener.opened().empty(); })) << "the download page never opened";
      EXPECT_EQ(opener.opened(), ui::download_page_address() + "\n");
    } else {
      EXPECT_TRUE(script_.boxes_shown.empty()) << r.page;
    }
    destroy_window(window);
    ui_reopen_loop();
    phone::app_running = true;
  }
}

// --- The Connect button's flows, with the wallet side scripted ----------------------------------------------------

class ConnectFlows : public MainWindow {
 protected:
  std::string status() {
    std::lock_guard lock(phone::state_mutex);
    return phone::status_text;
  }
  std::string identity() {
    std::lock_guard lock(phone::state_mutex);
    return phone::identity_line;
  }
  bool flows_done() { return phone::connect_flows_running() == 0; }
  void click_connect(ui_window_id window) {
    const ui_rect r = control_rect(window, ui::id_connect);
    xdotool("mousemove " + screen_point(window, r.x + r.width / 2, r.y + r.height / 2) + " click 1");
  }
  test_support::fake_services_scope fake_scope_;
};

// A broadcast that takes the wallet as soon as the balance has been asked, and holds it until released.
std::atomic<bool> broadcast_holds_wallet{false};
std::shared_future<void> broadcast_released;
std::thread broadcast;
const phone::service_table* before_broadcast = nullptr;
std::int64_t balance_then_broadcast() {
  broadcast = std::thread([] {
    std::unique_lock lock(phone::wallet_mutex);
    broadcast_holds_wallet = true;
    broadcast_released.wait();
  });
  while (!broadcast_holds_wallet) std::this_thread::yield();
  return before_broadcast->get_wallet_balance();
}

// The flow asks the wallet for the handle without holding state_mutex, which the window needs to paint: while a
// broadcast holds the wallet the state stays free, and the flow carries on once the wallet is.
TEST_F(ConnectFlows, TheFlowWaitsForABusyWalletWithoutHoldingTheState) {
  auto wallet_asks = [] {
    std::lock_guard l(test_support::fake_mutex());
    return std::count(test_support::fake().calls.begin(), test_support::fake().calls.end(), "load_wallet");
  };
  auto within = [](const std::function<bool()>& done) {
    return test_support::wait_until(done, std::chrono::seconds(30));
  };
  std::promise<void> release;
  broadcast_released = release.get_future().share();
  broadcast_holds_wallet = false;
  before_broadcast = &phone::services();
  static phone::service_table busy;
  busy = *before_broadcast;
  busy.get_wallet_balance = &balance_then_broadcast;
  phone::install_services(&busy);

  std::thread flow(&phone::connect_flow);
  const bool wallet_busy = within([] { return broadcast_holds_wallet.load(); });
  const auto asks_before = wallet_asks();
  std::unique_lock state(phone::state_mutex, std::defer_lock);
  const bool state_free = wallet_busy && within([&] { return state.try_lock(); });
  release.set_value();
  // Held by this thread now: the flow's question to the wallet does not wait for it.
  const bool asked_meanwhile = state_free && within([&] { return wallet_asks() > asks_before; });
  if (state.owns_lock()) state.unlock();
  flow.join();
  if (broadcast.joinable()) broadcast.join();
  phone::install_services(before_broadcast);
  EXPECT_TRUE(wallet_busy);
  EXPECT_TRUE(state_free) << "the flow held state_mutex while the wallet was busy";
  EXPECT_TRUE(asked_meanwhile) << "the flow asked the wallet only under state_mutex";
  EXPECT_EQ(status().rfind("Calls will divert to your answer-phone", 0), 0u) << status();
}

TEST_F(ConnectFlows, ConnectAndDisconnectReportAsTheyShould) {
  const ui_window_id window = open_main();
  struct row {
    std::string reply;
    bool answer_phone;
    std::string alias;
    std::int64_t balance;
    std::string status, identity, button;
  };
  const row rows[] = {
      {"success", true, "alice", 2500, "Calls will divert to your answer-phone after three rings.", "alice   2500 sats",
       "Disconnect"},
      {"success", false, "", 900, "Calls will divert to your answer-phone after ten rings.", "900 sats", "Disconnect"},
      // A balance that could not be fetched shows no amount, never "-1 sats".
      {"success", false, "bob", -1, "Calls will divert to your answer-phone after ten rings.", "bob", "Disconnect"},
      {"error: connect denied in Keldra.", false, "bob", 5, "error: connect denied in Keldra.", "", "Connect"},
      {"error: Keldra did not approve in time. Open Keldra.exe and try Connect again.", false, "bob", 5,
       "error: Keldra did not approve in time. Open Keldra.exe and try Connect again.", "", "Connect"},
  };
  for (const row& r : rows) {
    {
      std::lock_guard lock(test_support::fake_mutex());
      test_support::fake().connected = false;
      test_support::fake().connect_reply = r.reply;
      test_support::fake().balance = r.balance;
    }
    {
      std::lock_guard lock(phone::state_mutex);
      phone::identity_line.clear();
      phone::answer_phone_on = r.answer_phone;
    }
    phone::paymail_alias = r.alias;
    set_control_text(window, ui::id_connect, "Connect");
    click_connect(window);
    ASSERT_TRUE(wait_for([&] { return flows_done() && control_text(window, ui::id_connect) == r.button; }))
        << r.reply;
    ui_run_until([] { return false; }, 30);
    EXPECT_EQ(status(), r.status) << r.reply;
    EXPECT_EQ(identity(), r.identity) << r.reply;
    EXPECT_EQ(control_text(window, ui::id_connect), r.button) << r.reply;
  }

  // Disconnect while connected: the lines and the edit empty, the sets forgotten, the button back to "Connect".
  {
    std::lock_guard lock(test_support::fake_mutex());
    test_support::fake().connected = true;
  }
  {
    std::lock_guard lock(phone::state_mutex);
    phone::identity_line = "alice   2500 sats";
    phone::own_handle = "alice";
    phone::remember_id(phone::seen_txids, std::string(64, 'a'));
    phone::remember_id(phone::declined_calls, "0123456789abcdef", phone::unix_time());
  }
  set_control_text(window, ui::id_handle_edit, "bob");
  set_control_text(window, ui::id_connect, "Disconnect");
  click_connect(window);
  ASSERT_TRUE(wait_for([&] { return flows_done() && control_text(window, ui::id_connect) == "Connect"; }));
  ui_run_until([] { return false; }, 30);
  EXPECT_EQ(status(), phone::status_keldra_closed);
  EXPECT_EQ(identity(), "");
  EXPECT_EQ(control_text(window, ui::id_handle_edit), "");
  std::lock_guard lock(phone::state_mutex);
  EXPECT_TRUE(phone::own_handle.empty());
  EXPECT_TRUE(phone::seen_txids.ids.empty());
  EXPECT_TRUE(phone::declined_calls.ids.empty());
}

// A Connect still waiting for Keldra when a Disconnect is asked for: the Disconnect runs after it, so the phone
// ends up unbound and the last word is "Keldra closed.", never a connection reported after it.
TEST_F(ConnectFlows, ADisconnectWhileAConnectWaitsHasTheLastWord) {
  const ui_window_id window = open_main();
  static std::mutex gate_mutex;
  static std::condition_variable gate;
  static bool release = false;
  static std::atomic<bool> waiting{false};
  release = false;
  waiting = false;
  const phone::service_table* scripted = &phone::services();
  static phone::service_table slow;
  slow = *scripted;
  slow.connect_wallet = [] {
    waiting = true;
    std::unique_lock lock(gate_mutex);
    gate.wait(lock, [] { return release; });
    return std::string("success");
  };
  phone::install_services(&slow);
  phone::connect_thread();
  ASSERT_TRUE(wait_for([] { return waiting.load(); }));
  phone::disconnect_thread();
  ui_run_until([] { return false; }, 100);
  EXPECT_EQ(phone::connect_flows_running(), 2);
  {
    std::lock_guard lock(gate_mutex);
    release = true;
  }
  gate.notify_all();
  ASSERT_TRUE(wait_for([&] { return flows_done(); }));
  ui_run_until([] { return false; }, 50);
  EXPECT_EQ(status(), phone::status_keldra_closed);
  EXPECT_EQ(control_text(window, ui::id_connect), "Connect");
  phone::install_services(scripted);
}

}  // namespace

namespace {

TEST_F(MainWindow, PositionsComeBackOnceAfterASignIn) {
  const ui_window_id window = open_main();
  int frame_width = 0;
  int frame_height = 0;
  window_frame_size(window, frame_width, frame_height);
  phone::main_window_position = {300, 200, true};
  phone::restore_positions_pending = true;
  ui_post(window, phone::msg_wallet_connection, 1);
  int x = 0;
  int y = 0;
  // (A shown window moved by the program may land one pixel off on a screen without a window manager.)
  auto near = [](int a, int b) { return a - b <= 1 && b - a <= 1; };
  ASSERT_TRUE(wait_for([&] { return window_position(window, x, y) && near(x, 300) && near(y, 200); }))
      << x << "," << y;
  EXPECT_EQ(control_text(window, ui::id_connect), "Disconnect");
  EXPECT_FALSE(phone::restore_positions_pending.load());

  // The next connection message leaves the window where the user put it.
  move_window(window, 100, 120);
  ASSERT_TRUE(wait_for([&] { return window_position(window, x, y) && near(x, 100) && near(y, 120); }));
  const int moved_x = x;
  const int moved_y = y;
  ui_post(window, phone::msg_wallet_connection, 1);
  ui_run_until([] { return false; }, 200);
  ASSERT_TRUE(window_position(window, x, y));
  EXPECT_EQ(x, moved_x);
  EXPECT_EQ(y, moved_y);

  // A remembered place off every screen is brought into the work area.
  phone::main_window_position = {-4000, 9000, true};
  ui::restore_window_position(window, phone::main_window_position);
  ASSERT_TRUE(wait_for([&] { return window_position(window, x, y) && x >= -1 && x < 1280 && y >= -1; }));
  EXPECT_LE(y + frame_height, 1025) << y;

  // Disconnected: the edit is emptied and the button reads Connect again.
  set_control_text(window, ui::id_handle_edit, "bob");
  ui_post(window, phone::msg_wallet_connection, 0);
  ASSERT_TRUE(wait_for([&] { return control_text(window, ui::id_handle_edit).empty(); }));
  EXPECT_EQ(control_text(window, ui::id_connect), "Connect");
}

TEST_F(MainWindow, TheCallButtonPulsesWhileACallRingsInWithAVisualNotice) {
  const ui_window_id window = open_main();
  const ui_rect resting = ui::main_control_layout(460).call;
  struct row {
    std::int32_t notify_mode;
    bool pulses;
  };
  for (const row r : {row{0, true}, row{2, true}, row{1, false}, row{3, false}}) {
    phone::notify_mode = r.notify_mode;
    {
      std::lock_guard lock(phone::state_mutex);
      phone::call_state = phone::call_ringing;
    }
    ui_post(window, phone::msg_status_changed, 0);
    ui_post(window, phone::msg_ring_started, 0);
    ASSERT_TRUE(wait_for([&] { return control_text(window, ui::id_call) == "Answer"; }));
    if (r.pulses) {
      EXPECT_TRUE(wait_for([&] { return control_rect(window, ui::id_call).width > resting.width; }))
          << "mode " << r.notify_mode;
    } else {
      ui_run_until([] { return false; }, 400);  // five ticks of the pulse
      EXPECT_EQ(control_rect(window, ui::id_call), resting) << "mode " << r.notify_mode;
    }
    {
      std::lock_guard lock(phone::state_mutex);
      phone::call_state = phone::call_idle;
    }
    ui_post(window, phone::msg_status_changed, 0);
    ASSERT_TRUE(wait_for([&] {
      return control_text(window, ui::id_call) == "Call" && control_rect(window, ui::id_call) == resting;
    })) << "mode " << r.notify_mode;
    EXPECT_EQ(control_text(window, ui::id_call), "Call");
  }
  phone::notify_mode = 0;
}

TEST_F(MainWindow, TheClockSleepsWhileNothingIsTimedAndWakesForACall) {
  const ui_window_id window = open_main();
  ASSERT_TRUE(wait_for([&] { return !timer_running(window, ui::clock_timer); }))
      << "an idle phone's clock keeps waking";

  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_connected;
    phone::call_started_at = phone::unix_time() - 5;
  }
  ui_post(window, phone::msg_status_changed, 0);
  ASSERT_TRUE(wait_for([&] { return ui::main_elapsed_shown() >= 5; })) << "the call's time is not shown";
  EXPECT_TRUE(timer_running(window, ui::clock_timer));

  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_started_at = phone::unix_time() + 100;  // the system clock was set back during the call
  }
  ASSERT_TRUE(wait_for([&] { return ui::main_elapsed_shown() <= 0; }));
  EXPECT_EQ(ui::main_elapsed_shown(), 0) << "a clock that went back counts from 0:00, as the face shows it";

  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_idle;
    phone::call_started_at = 0;
  }
  ui_post(window, phone::msg_status_changed, 0);
  EXPECT_TRUE(wait_for([&] { return !timer_running(window, ui::clock_timer); }));
}


// What the window told its observer, counted.
int paints = 0, status_paints = 0, messages = 0;

TEST_F(MainWindow, AStatusMessageThatChangesNothingPaintsNothingAndLeavesTheClockAsleep) {
  const ui_window_id window = open_main();
  ASSERT_TRUE(wait_for([&] { return !timer_running(window, ui::clock_timer); }));
  paints = status_paints = messages = 0;
  ui::set_main_window_observer([](const char* event) {
    const std::string e = event;
    paints += e == "painted";
    status_paints += e == "status painted";
    messages += e == "message";
  });
  int width = 0, height = 0;
  ASSERT_TRUE(client_size(window, width, height));
  // A pixel in the corner, away from the status area: its paint takes in whatever else the window had to paint.
  auto paint_corner = [&] {
    const int before = paints;
    invalidate_rect(window, {width - 2, height - 2, 1, 1});
    return wait_for([&] { return paints > before; });
  };
  auto post_status = [&] {
    const int before = messages;
    ui_post(window, phone::msg_status_changed, 0);
    return wait_for([&] { return messages > before; });
  };
  auto set_status = [](const char* text) {
    std::lock_guard lock(phone::state_mutex);
    phone::status_text = text;
  };
  set_status("First.");
  ASSERT_TRUE(post_status());
  ASSERT_TRUE(paint_corner());

  status_paints = 0;
  ASSERT_TRUE(post_status());
  ASSERT_TRUE(paint_corner());
  EXPECT_EQ(status_paints, 0) << "an unchanged status was painted again";
  EXPECT_FALSE(timer_running(window, ui::clock_timer)) << "nothing is timed, yet the clock woke";

  set_status("Second.");
  ASSERT_TRUE(post_status());
  EXPECT_TRUE(wait_for([&] { return status_paints > 0; })) << "a new status was not painted";

  // A paint that showed a passing status before its message came: the status it went back to is painted again.
  set_status("Passing.");
  invalidate_window(window);
  const int before = paints;
  ASSERT_TRUE(wait_for([&] { return paints > before; }));
  set_status("Second.");
  status_paints = 0;
  ASSERT_TRUE(post_status());
  EXPECT_TRUE(wait_for([&] { return status_paints > 0; })) << "the passing status stays on screen";
  EXPECT_FALSE(timer_running(window, ui::clock_timer));
  ui::set_main_window_observer(nullptr);
}

}  // namespace
