// The phone program itself, with its window, on the test's own display: started, started again, closed by a
// polite kill and by its Close button, connected through Keldra's approval, and calling a phone without windows
// on the same local network, all driven by a synthesised pointer and keyboard. The program reports what its window
// shows through a probe file (support/probed_program).
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/file_lock.hpp"
#include "support/held_map_display.hpp"
#include "support/keldra_program.hpp"
#include "support/localnet_fixture.hpp"
#include "support/phone_process.hpp"
#include "support/program_window.hpp"
#include "support/temp_home.hpp"
#include "ui/card_ids.hpp"
#include "ui/main_layout.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

#if defined(QUORVANE_PROBED_PROGRAM) && defined(QUORVANE_PROGRAM)

using test_support::control_centre;
using test_support::program_run;
using test_support::run_text;
using test_support::wait_until;

void xdotool(const std::string& arguments) { ASSERT_TRUE(test_support::xdotool(arguments)) << "xdotool " << arguments; }

using test_support::screenshot;

using ui::id_call;
using ui::id_close;
using ui::id_connect;
using ui::id_handle_edit;
using ui::id_hang_up;
using ui::id_settings;
constexpr int call_idle = 0, call_calling = 1, call_ringing = 2, call_connected = 3, call_leaving_message = 4;
constexpr int settings_page = static_cast<int>(ui::card_page::settings);
constexpr int blocked_page = static_cast<int>(ui::card_page::blocked);
// A run that dials counts its coins, so that the test dials once they are ready.
const std::vector<std::string> calls_paid{test_support::count_call_coins};

class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "the program's window needs a display";
    test_support::set_program_environment(runtime_.path);
  }

  // The programs this test starts use the test's local network, never the compiled-in hosts.
  void use_network(const test_support::localnet_fixture& net) {
    ::setenv("QUORVANE_NETWORK", net.settings_file.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QUORVANE_NETWORK"); }

  bool shown(const json& p) { return p.value("shown", false) && p["client"][2] == 460 && p["client"][3] == 552; }

  test_support::temp_home home_;
  test_support::temp_folder runtime_;
  test_support::temp_folder work_;
};

TEST_F(ProgramWindow, StartsOnceInsideTheWorkAreaAndAPoliteKillClosesItAsCloseDoes) {
  test_support::localnet_fixture net;
  use_network(net);
  // A position remembered on a monitor that is no longer there.
  const std::string store = home_.data_folder + "/vphone";
  ASSERT_EQ(::system(("mkdir -p '" + store + "'").c_str()), 0);
  test_support::write_text(store + "/phone.json", R"({"main_x": -5000, "main_y": 9000})");

  program_run first(work_.path);
  json p;
  ASSERT_TRUE(first.wait_probe([&](const json& j) { return shown(j); }, 30s, &p)) << p.dump() << first.log();
  EXPECT_EQ(p["status"], "Connect Keldra, then type a handle.");
  EXPECT_EQ(p["connect"], "Connect");
  // The desktop finds the window by its class.
  const std::string found = run_text("xdotool search --class VPhoneShell");
  EXPECT_NE(found.find(std::to_string(p["xid"].get<unsigned long>())), std::string::npos) << found;
  // Inside the 1280 x 1024 screen whole (the client area, and the frame but for the one-pixel border the X server
  // may place off the edge).
  const json& client = p["client"];
  const json& frame = p["frame"];
  EXPECT_GE(client[0].get<int>(), 0) << client.dump();
  EXPECT_GE(client[1].get<int>(), 0) << client.dump();
  EXPECT_LE(client[0].get<int>() + client[2].get<int>(), 1280) << client.dump();
  EXPECT_LE(client[1].get<int>() + client[3].get<int>(), 1024) << client.dump();
  EXPECT_GE(frame[0].get<int>(), -1) << frame.dump();
  EXPECT_LE(frame[1].get<int>() + frame[3].get<int>(), 1025) << frame.dump();
  screenshot("program-started.png");

  // A second start on the same data folder raises the first and leaves with 0; two at once never both run.
  {
    program_run second(work_.path, QUORVANE_PROGRAM);
    program_run third(work_.path, QUORVANE_PROGRAM);
    ASSERT_TRUE(second.wait_exit(30s));
    ASSERT_TRUE(third.wait_exit(30s));
    EXPECT_EQ(second.exit_status, 0) << second.log();
    EXPECT_EQ(third.exit_status, 0) << third.log();
  }
  ASSERT_TRUE(first.wait_probe([](const json& j) { return j.value("raised", 0) == 2; }, 10s, &p)) << p.dump();

  // Another data folder is another phone: it runs beside the first.
  {
    test_support::temp_folder other;
    ::setenv("LOCALAPPDATA", other.path.c_str(), 1);
    program_run beside(work_.path);
    ::setenv("LOCALAPPDATA", home_.local_app_data.c_str(), 1);
    json q;
    EXPECT_TRUE(beside.wait_probe([&](const json& j) { return shown(j); }, 30s, &q)) << q.dump() << beside.log();
    ::kill(beside.pid, SIGTERM);
    ASSERT_TRUE(beside.wait_exit(30s));
    EXPECT_EQ(beside.exit_status, 0) << beside.log();
  }

  // Moved, then a polite kill: the position is saved as by the Close button, and the program ends cleanly.
  xdotool("windowmove " + std::to_string(p["xid"].get<unsigned long>()) + " 200 150");
  ::kill(first.pid, SIGTERM);
  ASSERT_TRUE(first.wait_exit(30s)) << "the program did not end";
  EXPECT_EQ(first.exit_status, 0) << first.log();
  EXPECT_TRUE(first.sanitizer_quiet()) << first.log();
  const json settings = json::parse(test_support::read_text(store + "/phone.json"), nullptr, false);
  ASSERT_TRUE(settings.is_object());
  EXPECT_NE(settings.value("main_x", -5000), -5000) << settings.dump();
}

TEST_F(ProgramWindow, ConnectsThroughKeldraCallsAPhoneAndClosesDuringACall) {
  // The program talks through the sound server; make test runs a private one.
  const char* sound = std::getenv("PULSE_SERVER");
  if (sound == nullptr || *sound == '\0') GTEST_SKIP() << "a call needs the tests' sound server (PULSE_SERVER)";
  test_support::localnet_fixture net;
  use_network(net);
  auto bob = std::make_unique<test_support::phone_process>("bob", net.settings_file);
  net.fund(bob->main_address, 1'000'000);
  net.mine();
  json last;
  ASSERT_TRUE(bob->wait_until_ready_to_call(90s, &last)) << last.dump();

  // Two wallets in the phone's data folder: nothing is bound at start, so Connect asks Keldra.
  const json alice = test_support::run_keldra("create --name alice --handle alice --network '" + net.settings_file + "'")
                         .result();
  ASSERT_TRUE(alice.is_object() && alice.contains("id")) << alice.dump();
  ASSERT_TRUE(test_support::run_keldra("create --name spare").result().is_object());
  net.fund(alice["main_address"].get<std::string>(), 1'000'000);
  net.mine();

  auto program = std::make_unique<program_run>(work_.path, test_support::probed_program(), calls_paid);
  json p;
  ASSERT_TRUE(program->wait_probe([&](const json& j) { return shown(j); }, 30s, &p)) << p.dump() << program->log();
  EXPECT_EQ(p["connect"], "Connect");

  // Keldra's user approves the request the Connect button makes.
  std::thread approver([&] {
    test_support::run_keldra("approve --wallet " + alice["id"].get<std::string>() + " --timeout 60");
  });
  xdotool("mousemove " + control_centre(p, id_connect) + " click 1");
  const bool connected = program->wait_probe(
      [](const json& j) {
        return j["connect"] == "Disconnect" &&
               j["status"] == "Calls will divert to your answer-phone after ten rings.";
      },
      70s, &p);
  approver.join();
  ASSERT_TRUE(connected) << p.dump() << program->log();
  // Signed in to its handle.
  ASSERT_TRUE(program->wait_probe(
      [](const json& j) { return j["identity"].get<std::string>().rfind("alice", 0) == 0; }, 60s, &p))
      << p.dump();

  // Once the program has coins ready, types the handle and calls, once: bob's phone rings.
  auto ring_bob = [&] {
    if (!program->wait_probe([](const json& j) { return j["call_state"] == call_idle; }, 60s, &p)) return false;
    if (!wait_until([&] { return program->coins_ready() >= test_support::coins_for_a_call; }, 120s)) {
      ADD_FAILURE() << "the program has " << program->coins_ready() << " coins ready";
      return false;
    }
    xdotool("mousemove " + control_centre(p, id_handle_edit) + " click 1");
    if (!program->wait_probe([](const json& j) { return j["edit_focus"] == true; }, 60s, &p)) return false;
    xdotool("key ctrl+a BackSpace");
    xdotool("type --delay 20 bob");
    if (!program->wait_probe([](const json& j) { return j["edit"] == "bob"; }, 60s, &p)) return false;
    xdotool("mousemove " + control_centre(p, id_call) + " click 1");
    return bob->wait_for([](const json& s) { return s.value("state", -1) == call_ringing; }, 60s, &last);
  };
  ASSERT_TRUE(ring_bob()) << last.dump() << " / " << program->probe().dump();
  bob->command("answer");
  ASSERT_TRUE(program->wait_probe(
      [](const json& j) { return j["call_state"] == call_connected && j["elapsed"].get<int>() >= 2; }, 60s, &p))
      << p.dump();
  screenshot("program-in-call.png");

  // Hang up ends it on both sides.
  xdotool("mousemove " + control_centre(p, id_hang_up) + " click 1");
  ASSERT_TRUE(program->wait_probe([](const json& j) { return j["call_state"] == call_idle; }, 60s, &p)) << p.dump();
  ASSERT_TRUE(bob->wait_for([](const json& s) { return s.value("state", -1) == call_idle; }, 60s, &last))
      << last.dump();

  // Close during a call: the program ends with 0, its audio workers joined, nothing reported by the sanitizers.
  ASSERT_TRUE(ring_bob()) << last.dump();
  bob->command("answer");
  ASSERT_TRUE(program->wait_probe([](const json& j) { return j["call_state"] == call_connected; }, 60s, &p));
  xdotool("mousemove " + control_centre(p, id_close) + " click 1");
  ASSERT_TRUE(program->wait_exit(60s)) << "Close did not end the program";
  EXPECT_EQ(program->exit_status, 0) << program->log();
  EXPECT_TRUE(program->sanitizer_quiet()) << program->log();
  // Closing sends no hang-up: bob's side ends the call itself.
  bob->command("hangup");
  ASSERT_TRUE(bob->wait_for([](const json& s) { return s.value("state", -1) == call_idle; }, 60s, &last))
      << last.dump();

  // Again, and a polite kill during the call.
  program = std::make_unique<program_run>(work_.path, test_support::probed_program(), calls_paid);
  ASSERT_TRUE(program->wait_probe([](const json& j) { return j["connect"] == "Disconnect"; }, 60s, &p))
      << p.dump() << program->log();
  ASSERT_TRUE(ring_bob()) << last.dump();
  bob->command("answer");
  ASSERT_TRUE(program->wait_probe([](const json& j) { return j["call_state"] == call_connected; }, 60s, &p));
  ::kill(program->pid, SIGTERM);
  ASSERT_TRUE(program->wait_exit(60s)) << "a polite kill did not end the program";
  EXPECT_EQ(program->exit_status, 0) << program->log();
  EXPECT_TRUE(program->sanitizer_quiet()) << program->log();
  bob->command("hangup");
  ASSERT_TRUE(bob->wait_for([](const json& s) { return s.value("state", -1) == call_idle; }, 60s, &last))
      << last.dump();

  // Close while sound plays: bob's answer-phone takes the call and his greeting plays on the program's speaker.
  bob->command("answerphone on");
  bob->command("say 1300");
  bob->command("record-greeting");
  ASSERT_TRUE(bob->wait_for([](const json& s) { return s.value("status", "") == "Recording the greeting."; }, 30s,
                            &last))
      << last.dump();
  // Three seconds of tone, counted from when the microphone first heard it.
  const auto spoken_since = [&] { return bob->command("said").value("started_ms", std::int64_t{0}); };
  ASSERT_TRUE(wait_until([&] { return spoken_since() > 0; }, 30s));
  const std::int64_t spoken = spoken_since();
  ASSERT_TRUE(bob->wait_for(
      [&](const json&) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                       .count() - spoken > 3000;
      },
      30s, &last));
  bob->command("stop-recording");
  ASSERT_TRUE(bob->wait_for([](const json& s) { return s.value("greet_on", false) && s.value("state", -1) == 0; },
                            60s, &last))
      << last.dump();
  bob->command("say silence");

  program = std::make_unique<program_run>(work_.path, test_support::probed_program(), calls_paid);
  ASSERT_TRUE(program->wait_probe([](const json& j) { return j["connect"] == "Disconnect"; }, 60s, &p))
      << p.dump() << program->log();
  ASSERT_TRUE(ring_bob()) << last.dump();
  ASSERT_TRUE(program->wait_probe([](const json& j) { return j["status"] == "Their greeting."; }, 90s, &p))
      << p.dump();
  screenshot("program-greeting-playing.png");
  xdotool("mousemove " + control_centre(p, id_close) + " click 1");
  ASSERT_TRUE(program->wait_exit(60s)) << "Close did not end the program";
  EXPECT_EQ(program->exit_status, 0) << program->log();
  EXPECT_TRUE(program->sanitizer_quiet()) << program->log();
}

// Bob's window rings with a call from a phone without windows; on his card's Blocked page he types the caller's
// handle and presses Block. The ring stops there and then, long before the ring limit would have ended it, and
// alice's call is declined as a blocked caller's is: nothing answers it, it rings out to bob's answer-phone, and
// bob's phone never rings for it again.
TEST_F(ProgramWindow, BlockingARingingCallerOnTheCardStopsTheRingAndDeclinesTheCall) {
  const char* sound = std::getenv("PULSE_SERVER");
  if (sound == nullptr || *sound == '\0') GTEST_SKIP() << "a call needs the tests' sound server (PULSE_SERVER)";
  test_support::localnet_fixture net;
  use_network(net);
  // Bob's only wallet: the program binds it at start.
  const json made = test_support::run_keldra("create --name bob --handle bob --network '" + net.settings_file + "'")
                        .result();
  ASSERT_TRUE(made.is_object() && made.contains("main_address")) << made.dump();
  net.fund(made["main_address"].get<std::string>(), 1'000'000);
  auto alice = std::make_unique<test_support::phone_process>("alice", net.settings_file);
  net.fund(alice->main_address, 1'000'000);
  net.mine();

  program_run bob(work_.path);
  json p, last;
  ASSERT_TRUE(bob.wait_probe(
      [&](const json& j) {
        return shown(j) && j["connect"] == "Disconnect" && j["call_state"] == call_idle &&
               j["identity"].get<std::string>().rfind("bob", 0) == 0;
      },
      90s, &p))
      << p.dump() << bob.log();
  ASSERT_TRUE(alice->wait_until_ready_to_call(90s, &last)) << last.dump();

  // Settings, then the Blocked page; alice's handle typed into the page's edit, as a user would (any case).
  xdotool("mousemove " + control_centre(p, id_settings) + " click 1");
  ASSERT_TRUE(bob.wait_probe([](const json& j) { return j["card_page"] == settings_page && j.contains("card_client"); },
                             20s, &p))
      << p.dump();
  xdotool("mousemove " + test_support::card_control_centre(p, ui::id_open_blocked) + " click 1");
  ASSERT_TRUE(bob.wait_probe(
      [](const json& j) {
        return j["card_page"] == blocked_page && j["card_rows"] == json::array({"No one is blocked."}) &&
               j["card_controls"][std::to_string(ui::card_edit_id)][2].get<int>() > 0;
      },
      20s, &p))
      << p.dump();
  xdotool("mousemove " + test_support::card_control_centre(p, ui::card_edit_id) + " click 1");
  xdotool("type --delay 20 ALICE");
  ASSERT_TRUE(bob.wait_probe([](const json& j) { return j.value("card_edit", "") == "ALICE"; }, 20s, &p)) << p.dump();

  // Alice, with her coins ready, dials once and bob's window rings.
  ASSERT_TRUE(alice->wait_for([](const json& s) { return s.value("state", -1) == call_idle; }, 60s, &last))
      << last.dump();
  alice->command("dial bob");
  ASSERT_TRUE(bob.wait_probe([](const json& j) { return j["call_state"] == call_ringing && j["call"] == "Answer"; },
                             60s, &p))
      << p.dump() << " / " << alice->status().dump();
  screenshot("program-block-ringing.png");

  xdotool("mousemove " + test_support::card_control_centre(p, ui::id_block_handle) + " click 1");
  ASSERT_TRUE(bob.wait_probe([](const json& j) { return j["call_state"] == call_idle && j["call"] != "Answer"; },
                             20s, &p))
      << p.dump();
  // Alice still rings out: bob's ring ended by the block, not by running out of rings.
  last = alice->status();
  EXPECT_EQ(last.value("state", -1), call_calling) << last.dump();
  EXPECT_EQ(last.value("status", "").rfind("Ringing", 0), 0u) << last.dump();
  ASSERT_TRUE(bob.wait_probe(
      [](const json& j) { return j["status"] == "Blocked alice." && j["card_rows"] == json::array({"alice"}); }, 20s,
      &p))
      << p.dump();

  // Nothing answers alice's call: it rings out to bob's answer-phone, and bob's phone stays quiet meanwhile.
  bool answered = false, rang_again = false;
  ASSERT_TRUE(alice->wait_for(
      [&](const json& s) {
        answered = answered || s.value("state", -1) == call_connected;
        const json b = bob.probe();
        rang_again = rang_again || (b.is_object() && b["call_state"] != call_idle);
        return s.value("state", -1) == call_leaving_message;
      },
      120s, &last))
      << last.dump();
  EXPECT_FALSE(answered);
  EXPECT_FALSE(rang_again) << bob.probe().dump();
  alice->command("hangup");
  ASSERT_TRUE(alice->wait_for([](const json& s) { return s.value("state", -1) == call_idle; }, 60s, &last))
      << last.dump();

  ::kill(bob.pid, SIGTERM);
  ASSERT_TRUE(bob.wait_exit(60s)) << "a polite kill did not end the program";
  EXPECT_EQ(bob.exit_status, 0) << bob.log();
  EXPECT_TRUE(bob.sanitizer_quiet()) << bob.log();
}

// A window closed before the loop starts (while the program waits for it to appear) ends the program: nothing
// stays behind without a window, holding the phone's lock so that every later start would leave at once. The
// program is held before its loop, handling events, and the test's own display closes the window in that moment.
TEST_F(ProgramWindow, AWindowClosedBeforeItAppearsEndsTheProgramAndTheNextStartRuns) {
  test_support::held_map_display screen;
  if (screen.display.empty()) GTEST_SKIP() << "needs Xvfb for a display of the test's own";
  test_support::localnet_fixture net;
  use_network(net);
  const std::string store = home_.data_folder + "/vphone";
  ASSERT_EQ(::system(("mkdir -p '" + store + "'").c_str()), 0);
  test_support::write_text(store + "/phone.json", R"({"main_x": 100, "main_y": 80})");
  const std::vector<std::string> on_screen = {"DISPLAY=" + screen.display};

  {
    std::vector<std::string> held = on_screen;
    held.push_back("QUORVANE_HOLD_BEFORE_LOOP_MS=60000");
    program_run first(work_.path, test_support::probed_program(), held);
    const unsigned long window = screen.wait_for_map_request(60s);
    ASSERT_NE(window, 0u) << "the program never showed its window\n" << first.log();
    ASSERT_TRUE(screen.close_window(window));
    ASSERT_TRUE(first.wait_exit(30s)) << "the program outlived its window\n" << first.log();
    EXPECT_EQ(first.exit_status, 0) << first.log();
    EXPECT_TRUE(first.sanitizer_quiet()) << first.log();
  }
  int locks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(runtime_.path)) {
    if (entry.path().extension() != ".lock") continue;
    ++locks;
    platform::byte_lock lock;
    std::string error;
    EXPECT_EQ(platform::try_lock_first_byte_status(entry.path().string(), lock, error), platform::lock_attempt::taken)
        << error;
  }
  EXPECT_GE(locks, 1) << "the single-instance lock file in " << runtime_.path;

  screen.let_maps_through();
  program_run next(work_.path, test_support::probed_program(), on_screen);
  json p;
  ASSERT_TRUE(next.wait_probe([&](const json& j) { return shown(j); }, 60s, &p)) << p.dump() << next.log();
  ::kill(next.pid, SIGTERM);
  ASSERT_TRUE(next.wait_exit(30s)) << "a polite kill did not end the program";
  EXPECT_EQ(next.exit_status, 0) << next.log();
}

#endif

}  // namespace
