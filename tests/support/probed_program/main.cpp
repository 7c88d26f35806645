// The phone program with a window on it for end-to-end runs: the same program, which after every event its main
// window handles writes what the window shows to a file named on its command line (replaced whole each time), so
// that a test driving it with a synthesised pointer and keyboard can see the result. With QUORVANE_PROBE_COINS set,
// beside it in the probe's name with ".coins" added: how many coins are ready for paying a call (off by default, so
// that the start-up and memory figures taken with this program stay those of the program).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <time.h>
#include <unistd.h>

#include "phone/audio/capture_analysis.hpp"
#include "phone/audio/playback.hpp"
#include "phone/call_state.hpp"
#include "phone/services.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "platform/files.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/window.hpp"
#include "ui/card_layout.hpp"
#include "ui/card_rows.hpp"
#include "ui/card_window.hpp"
#include "ui/main_window.hpp"
#include "ui/program.hpp"
#include "ui/ui_state.hpp"

namespace {

std::string probe_file;
int raised = 0;
std::int64_t first_paint_ms = 0;  // wall clock, for the start-up benchmark
std::int64_t first_paint_cpu_ms = 0;  // CPU of the whole process until then, which a busy machine does not stretch
std::int64_t first_paint_ui_cpu_ms = 0;  // of it, the UI thread's: the work the paint waited for on an idle machine

std::int64_t cpu_ms(clockid_t clock) {
  timespec cpu{};
  ::clock_gettime(clock, &cpu);
  return static_cast<std::int64_t>(cpu.tv_sec) * 1000 + cpu.tv_nsec / 1000000;
}

// Counting the coins waits on the wallet, which a broadcast may hold for as long as the explorer takes: it runs on
// a thread of its own so that the window never waits for it. Started once the window is there, so that it runs
// only in a process that ends through the program's own ending, which runs no destructors under it.
void watch_call_coins() {
  int written = -1;
  for (;;) {
    const int ready = phone::services().count_ready_coins();
    if (ready != written) {
      std::string error;
      if (platform::replace_file(probe_file + ".coins", nlohmann::json{{"ready", ready}}.dump(), 0600, error)) {
        written = ready;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

void write_probe(const char* event) {
  using namespace platform::gui;
  if (std::string(event) == "raised") ++raised;
  if (std::string(event) == "painted") {
    if (first_paint_ms != 0) return;  // paints are many; only the first one is news
    first_paint_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    first_paint_cpu_ms = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    first_paint_ui_cpu_ms = cpu_ms(CLOCK_THREAD_CPUTIME_ID);  // painting runs on the UI thread
  }
  const ui_window_id window = ui::main_window();
  if (window == 0) return;
  static const bool coins_watched = [] {
    const char* wanted = std::getenv("QUORVANE_PROBE_COINS");
    if (wanted == nullptr || *wanted == '\0') return false;
    std::thread(&watch_call_coins).detach();
    return true;
  }();
  (void)coins_watched;
  nlohmann::json out;
  {
    std::lock_guard lock(phone::state_mutex);
    out["status"] = phone::status_text;
    out["identity"] = phone::identity_line;
    out["call_state"] = phone::call_state;
    out["answer_phone_on"] = phone::answer_phone_on;
  }
  out["pid"] = ::getpid();
  out["event"] = event;
  out["raised"] = raised;
  out["first_paint_ms"] = first_paint_ms;
  out["first_paint_cpu_ms"] = first_paint_cpu_ms;
  out["first_paint_ui_cpu_ms"] = first_paint_ui_cpu_ms;
  out["elapsed"] = ui::main_elapsed_shown();
  out["playing"] = phone::audio::playback_playing.load();
  out["send_latency_ms"] = phone::audio::latency_avg_ms.load();  // what the length of the next voice chunk follows
  out["voice_level"] = phone::voice_level.load();
  out["dpi"] = ui::current_dpi.load();
  out["connect"] = control_text(window, ui::id_connect);
  out["call"] = control_text(window, ui::id_call);
  out["edit"] = control_text(window, ui::id_handle_edit);
  out["edit_focus"] = control_has_focus(window, ui::id_handle_edit);
  int x = 0, y = 0, w = 0, h = 0;
  out["shown"] = client_origin(window, x, y);
  client_size(window, w, h);
  out["client"] = {x, y, w, h};
  window_position(window, x, y);
  window_frame_size(window, w, h);
  out["frame"] = {x, y, w, h};
  out["xid"] = native_window_id(window);
  nlohmann::json controls = nlohmann::json::object();
  for (int id : {ui::id_connect, ui::id_call, ui::id_hang_up, ui::id_mute, ui::id_close, ui::id_handle_edit,
                 ui::id_answer_phone, ui::id_settings, ui::id_lamp}) {
    const ui_rect r = control_rect(window, id);
    controls[std::to_string(id)] = {r.x, r.y, r.width, r.height};
  }
  out["controls"] = controls;
  // The card: the page it shows (0 while it is closed) and the titles and details of that page's list rows.
  out["card_page"] = ui::card_window() != 0 ? static_cast<int>(ui::current_page) : 0;
  nlohmann::json titles = nlohmann::json::array(), details = nlohmann::json::array();
  if (ui::card_window() != 0) {
    for (const ui::list_row& row : ui::list_rows) {
      titles.push_back(row.title);
      details.push_back(row.detail);
    }
  }
  out["card_rows"] = titles;
  out["card_row_details"] = details;
  // Where the card and the controls of its pages are on the screen, for a test to click them, and its edit's text.
  if (const ui_window_id card = ui::card_window(); card != 0) {
    int cx = 0, cy = 0, cw = 0, ch = 0;
    client_origin(card, cx, cy);
    client_size(card, cw, ch);
    out["card_client"] = {cx, cy, cw, ch};
    nlohmann::json card_controls = nlohmann::json::object();
    for (int id : {ui::card_edit_id, ui::id_open_call_history, ui::id_open_blocked, ui::id_block_handle,
                   ui::id_unblock_handle, ui::id_back_to_settings}) {
      const ui_rect r = control_rect(card, id);
      card_controls[std::to_string(id)] = {r.x, r.y, r.width, r.height};
    }
    out["card_controls"] = card_controls;
    out["card_edit"] = control_text(card, ui::card_edit_id);
  }
  std::string error;
  platform::replace_file(probe_file, out.dump(), 0600, error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    probe_file = argv[1];
    ui::set_main_window_observer(&write_probe);
  }
  return ui::run_program();
}
