// Two phone programs with their windows on one local network, as two users meet them: alice types "bob" and
// presses Call, bob's window rings and he presses Answer, each hears the other, alice hangs up. Everything is done
// through the windows with a synthesised pointer and keyboard; what the windows show is read from the program's
// probe. Each phone has a speaker and a microphone of its own on the tests' sound server: the microphone is a steady
// tone (a different one per user) and the speaker a silent sink whose monitor the test records. Afterwards bob
// switches his answer-phone on, alice's second call diverts to it and her message shows on bob's card.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "phone/audio/tone_power.hpp"
#include "phone/tolls.hpp"
#include "support/keldra_program.hpp"
#include "support/localnet_fixture.hpp"
#include "support/phone_process.hpp"
#include "support/program_window.hpp"
#include "support/pulse_tools.hpp"
#include "support/temp_home.hpp"
#include "ui/card_ids.hpp"
#include "ui/main_layout.hpp"

namespace {

#if defined(QUORVANE_PROBED_PROGRAM)

using nlohmann::json;
using namespace std::chrono_literals;
namespace ts = test_support;

using ui::id_answer_phone;
using ui::id_call;
using ui::id_handle_edit;
using ui::id_hang_up;
using ui::id_lamp;
constexpr int call_idle = 0, call_ringing = 2, call_connected = 3, call_leaving_message = 4;
constexpr int messages_page = static_cast<int>(ui::card_page::answer_phone);
constexpr int alice_tone = 700, bob_tone = 1300;  // apart from the ring tone (440/480 Hz) and the beep (880 Hz)

// What a speaker plays, recorded from its sink's monitor at 8 kHz mono into a file until the recorder goes away.
struct speaker_record {
  std::string file;
  pid_t pid = -1;
  speaker_record(const std::string& sink, const std::string& path) : file(path) {
    const std::string device = "--device=" + sink + ".monitor";
    pid = ::fork();
    if (pid == 0) {
      const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::execlp("parec", "parec", device.c_str(), "--format=s16le", "--rate=8000", "--channels=1", "--raw",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~speaker_record() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Whether some 200 ms of the record is the tone and little else: its power well above that of the phone's own
  // sounds and of frequencies around it.
  bool heard(int frequency) const {
    const std::string pcm = ts::read_text(file);
    const std::size_t samples = pcm.size() / 2, window = 1600;
    for (std::size_t first = 0; first + window <= samples; first += 400) {
      const double tone = audio_test::tone_power(pcm, first, window, frequency);
      double others = 0;
      for (const double f : {300.0, 440.0, 480.0, 880.0, frequency * 0.8, frequency * 1.25, 2400.0}) {
        others += audio_test::tone_power(pcm, first, window, f);
      }
      // A quiet record has no tone: the power of a full-scale tone over the window is about (window * 16384)^2.
      if (tone > 10 * others && tone > 1e12) return true;
    }
    return false;
  }
};

// A sound server module, unloaded when the test ends.
struct pulse_module {
  int number = -1;
  ~pulse_module() { ts::pulse_unload_module(number); }
};

// One user: a data folder and config folder of their own, a wallet with a handle and coins, a speaker and a
// microphone of their own, and the phone program on them.
struct user {
  std::string name;
  ts::temp_folder folder;
  std::string data, config, speaker, microphone, address;
  pulse_module speaker_module, microphone_module;
  std::unique_ptr<ts::program_run> program;

  user(const std::string& who, int tone, int x, const ts::localnet_fixture& net) : name(who) {
    data = folder.path + "/lad";
    config = folder.path + "/config";
    ts::run_text("mkdir -p '" + data + "/Veltrio/vphone' '" + config + "' '" + folder.path + "/share'");
    speaker = ts::pulse_unique_name(who + "_speaker");
    microphone = ts::pulse_unique_name(who + "_microphone");
    speaker_module.number = ts::pulse_load_null_sink(speaker);
    microphone_module.number = ts::pulse_load_sine_source(microphone, tone);
    // The wallet is made by Keldra in the user's own folders; one wallet, so the phone binds it at start.
    ::setenv("LOCALAPPDATA", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const json made =
        ts::run_keldra("create --name " + who + " --handle " + who + " --network '" + net.settings_file + "'").result();
    if (made.is_object()) address = made.value("main_address", "");
    // Side by side, and the phone's speaker picked in its settings as its speaker menu does.
    ts::write_text(data + "/Veltrio/vphone/phone.json",
                   json{{"main_x", x}, {"main_y", 40}, {"output", speaker}}.dump());
  }

  void start() {
    program = std::make_unique<ts::program_run>(
        folder.path, ts::probed_program(),
        std::vector<std::string>{"LOCALAPPDATA=" + data, "XDG_CONFIG_HOME=" + config,
                                 "XDG_DATA_HOME=" + folder.path + "/share", "PULSE_SOURCE=" + microphone,
                                 ts::count_call_coins});
  }
  bool wait(const std::function<bool(const json&)>& done, std::chrono::milliseconds timeout, json* last) const {
    return program->wait_probe(done, timeout, last);
  }
  bool click(int control) const {
    const json p = program->probe();
    return p.is_object() && ts::xdotool("mousemove " + ts::control_centre(p, control) + " click 1");
  }
  // Whether the phone has the coins a call is paid with; a dial before then may be held instead of ringing.
  bool coins_ready() const { return program->coins_ready() >= ts::coins_for_a_call; }
};

class TwoWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "the program's windows need a display";
    if (!ts::pulse_server_configured()) GTEST_SKIP() << "a call needs the tests' sound server (PULSE_SERVER)";
    test_support::set_program_environment(runtime_.path);
  }
  void TearDown() override { ::unsetenv("QUORVANE_NETWORK"); }

  ts::temp_home home_;
  ts::temp_folder runtime_;
};

bool ready(const json& p, const std::string& who) {
  return p.value("shown", false) && p["connect"] == "Disconnect" && p["call_state"] == call_idle &&
         p["identity"].get<std::string>().rfind(who, 0) == 0;
}

TEST_F(TwoWindows, AliceCallsBobThroughTheWindowsEachHearsTheOtherThenLeavesAMessage) {
  ts::localnet_fixture net;
  ::setenv("QUORVANE_NETWORK", net.settings_file.c_str(), 1);
  user alice("alice", alice_tone, 20, net);
  user bob("bob", bob_tone, 640, net);
  ASSERT_GE(alice.speaker_module.number, 0);
  ASSERT_GE(bob.microphone_module.number, 0);
  ASSERT_FALSE(alice.address.empty());
  ASSERT_FALSE(bob.address.empty());
  net.fund(alice.address, 1'000'000);
  net.fund(bob.address, 1'000'000);
  net.mine();

  alice.start();
  bob.start();
  json a, b;
  ASSERT_TRUE(alice.wait([](const json& p) { return ready(p, "alice"); }, 90s, &a)) << a.dump() << alice.program->log();
  ASSERT_TRUE(bob.wait([](const json& p) { return ready(p, "bob"); }, 90s, &b)) << b.dump() << bob.program->log();

  // Bob answers with coins of his own.
  ASSERT_TRUE(ts::wait_until([&] { return bob.coins_ready(); }, 120s)) << bob.program->coins_ready();

  // Once alice has coins ready, she types the handle and presses Call, once: bob's window rings.
  const auto alice_calls_bob = [&] {
    if (!alice.wait([](const json& p) { return p["call_state"] == call_idle; }, 60s, &a)) return false;
    if (!ts::wait_until([&] { return alice.coins_ready(); }, 120s)) {
      ADD_FAILURE() << "alice has " << alice.program->coins_ready() << " coins ready";
      return false;
    }
    if (!alice.click(id_handle_edit) || !alice.wait([](const json& p) { return p["edit_focus"] == true; }, 60s, &a) ||
        !ts::xdotool("key ctrl+a BackSpace") || !ts::xdotool("type --delay 20 bob") ||
        !alice.wait([](const json& p) { return p["edit"] == "bob"; }, 60s, &a) || !alice.click(id_call)) {
      return false;
    }
    return bob.wait([](const json& p) { return p["call_state"] == call_ringing && p["call"] == "Answer"; }, 60s, &b);
  };
  ASSERT_TRUE(alice_calls_bob()) << b.dump() << " / " << a.dump();
  ts::screenshot("two-windows-ringing.png");

  ASSERT_TRUE(bob.click(id_call));
  ASSERT_TRUE(bob.wait([](const json& p) { return p["call_state"] == call_connected; }, 60s, &b)) << b.dump();
  ASSERT_TRUE(alice.wait([](const json& p) { return p["call_state"] == call_connected; }, 60s, &a)) << a.dump();

  // Each tone crosses to the other side's speaker.
  {
    speaker_record at_alice(alice.speaker, alice.folder.path + "/speaker.raw");
    speaker_record at_bob(bob.speaker, bob.folder.path + "/speaker.raw");
    EXPECT_TRUE(ts::wait_until([&] { return at_bob.heard(alice_tone); }, 60s)) << "bob did not hear alice";
    EXPECT_TRUE(ts::wait_until([&] { return at_alice.heard(bob_tone); }, 60s)) << "alice did not hear bob";
    EXPECT_FALSE(at_alice.heard(alice_tone)) << "alice hears her own microphone";
    ts::screenshot("two-windows-in-call.png");
  }

  ASSERT_TRUE(alice.click(id_hang_up));
  EXPECT_TRUE(alice.wait([](const json& p) { return p["call_state"] == call_idle; }, 60s, &a)) << a.dump();
  EXPECT_TRUE(bob.wait([](const json& p) { return p["call_state"] == call_idle && p["call"] == "Call"; }, 60s, &b))
      << b.dump();
  ts::screenshot("two-windows-after.png");

  // The ledger holds alice's tolls to bob, and nothing the phones sent was refused.
  std::string memo_hex;
  for (const unsigned char c : std::string(phone::toll_memo)) {
    static const char digits[] = "0123456789abcdef";
    memo_hex += digits[c >> 4];
    memo_hex += digits[c & 15];
  }
  int tolls = 0;
  const ts::http_reply history = net.get(net.chain_url("/v1/bsv/main/address/" + bob.address + "/history"));
  ASSERT_EQ(history.status, 200) << history.body;
  for (const json& entry : json::parse(history.body)) {
    const ts::http_reply tx = net.get(net.chain_url("/v1/bsv/main/tx/hash/" + entry["tx_hash"].get<std::string>()));
    if (tx.body.find(memo_hex) != std::string::npos) ++tolls;
  }
  EXPECT_GE(tolls, 1);
  EXPECT_EQ(net.admin_get("refusals")["refusals"], json::array());

  // Bob switches his answer-phone on with the lamp; alice calls again, nobody answers, the call diverts and alice's
  // tone is left as a message of a few seconds.
  ASSERT_TRUE(bob.click(id_lamp));
  ASSERT_TRUE(bob.wait([](const json& p) { return p["answer_phone_on"] == true; }, 10s, &b)) << b.dump();
  ASSERT_TRUE(alice_calls_bob()) << b.dump() << " / " << a.dump();
  ASSERT_TRUE(alice.wait([](const json& p) { return p["call_state"] == call_leaving_message; }, 90s, &a)) << a.dump();
  EXPECT_TRUE(bob.wait([](const json& p) { return p["call_state"] == call_idle; }, 30s, &b)) << b.dump();
  const std::int64_t message_from = a["elapsed"].get<std::int64_t>();
  ASSERT_TRUE(alice.wait([&](const json& p) { return p["elapsed"].get<std::int64_t>() >= message_from + 4; }, 60s, &a))
      << a.dump();
  ASSERT_TRUE(alice.click(id_hang_up));
  ASSERT_TRUE(alice.wait([](const json& p) { return p["call_state"] == call_idle; }, 60s, &a)) << a.dump();
  EXPECT_EQ(a["status"], "Message left for bob.");

  // Bob opens the answer-phone's page of his card, where alice's message shows (it may still be on its way).
  ASSERT_TRUE(bob.click(id_answer_phone));
  EXPECT_TRUE(bob.wait(
      [](const json& p) {
        return p["card_page"] == messages_page && p["card_rows"] == json::array({"alice"});
      },
      60s, &b))
      << b.dump();
  // The row's detail ends with the message's length, "<seconds>s", only when the message holds sound. Of alice's
  // four seconds a busy machine may record only part, so any length will do.
  const json details = b.value("card_row_details", json::array());
  const std::string detail = details.empty() ? "" : details[0].get<std::string>();
  const std::size_t space = detail.rfind(' ');
  ASSERT_TRUE(space != std::string::npos && detail.ends_with('s')) << b.dump();
  EXPECT_GE(std::atoi(detail.c_str() + space + 1), 1) << b.dump();
  ts::screenshot("two-windows-message.png");
  EXPECT_EQ(net.admin_get("refusals")["refusals"], json::array());

  // Both close through their normal close.
  for (user* u : {&alice, &bob}) {
    ::kill(u->program->pid, SIGTERM);
    ASSERT_TRUE(u->program->wait_exit(60s)) << u->name;
    EXPECT_EQ(u->program->exit_status, 0) << u->program->log();
    EXPECT_TRUE(u->program->sanitizer_quiet()) << u->program->log();
  }
}

#endif

}  // namespace
