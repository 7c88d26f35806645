#include "ui/program.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "phone/answer_phone.hpp"
#include "phone/app_state.hpp"
#include "phone/call_state.hpp"
#include "phone/calling.hpp"
#include "phone/phone_record.hpp"
#include "phone/settings.hpp"
#include "phone/startup.hpp"
#include "phone/window_events.hpp"
#include "platform/curl_transfer.hpp"
#include "platform/files.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/dialogs.hpp"
#include "platform/gui/dpi.hpp"
#include "platform/gui/logo.hpp"
#include "platform/gui/loop.hpp"
#include "platform/gui/single_instance.hpp"
#include "platform/gui/window.hpp"
#include "platform/gui/work_area.hpp"
#include "platform/paths.hpp"
#include "ui/card_window.hpp"
#include "ui/main_window.hpp"
#include "ui/startup_entry.hpp"
#include "ui/status_line.hpp"
#include "ui/ui_state.hpp"

namespace ui {
namespace gui = platform::gui;
namespace {

void post_to_window(std::uint64_t window, unsigned message, std::uintptr_t wparam) {
  gui::ui_post(static_cast<gui::ui_window_id>(window), message, wparam);
}

// The price question of a dial, asked on the UI thread while the dialling worker waits; No when the loop is gone.
bool ask_price(const std::string& caption, const std::string& text) {
  const int answer = gui::ui_invoke_sync(
      [caption, text] {
        return static_cast<int>(
            gui::message_box(main_window(), text, caption, gui::box_buttons::yes_no, gui::box_icon::question));
      },
      static_cast<int>(gui::box_answer::no));
  return answer == static_cast<int>(gui::box_answer::yes);
}

}  // namespace

int run_program() {
  // One phone per data folder, settled before anything is read: a later start raises the first and leaves.
  gui::single_instance instance;
  std::string error;
  const std::string instance_name =
      gui::instance_name_for_folder(main_window_class, platform::join_path(platform::local_app_data(), "Veltrio"));
  switch (gui::claim_single_instance(instance_name, instance, error)) {
    case gui::instance_claim::another_running: return 0;
    case gui::instance_claim::failed: std::fprintf(stderr, "quorvane: %s\n", error.c_str()); return 1;
    case gui::instance_claim::first: break;
  }

  // The logo's decode runs beside the toolkit's start-up instead of inside the first paint. Without a thread the
  // paint decodes it itself.
  std::jthread logo_decode;
  try {
    logo_decode = std::jthread([] { gui::prepare_logo(); });
  } catch (const std::system_error&) {
  }

  if (!gui::ui_start(error)) {
    std::fprintf(stderr, "quorvane: %s\n", error.c_str());
    return 1;
  }
  platform::start_curl();

  phone::set_window_poster(&post_to_window);
  phone::set_price_question(&ask_price);
  phone::set_answer_phone_painter(&paint_answer_phone);
  install_card_window();
  phone::install_phone_record_sync();

  {
    std::lock_guard lock(phone::state_mutex);
    phone::status_text = initial_status_text;
  }
  phone::load_settings_and_bind(&migrate_startup_entry);

  current_dpi = gui::screen_dpi();
  const phone::window_position remembered = phone::remembered_main_position();
  bool has_position = remembered.valid;
  int x = remembered.x;
  int y = remembered.y;
  if (has_position) gui::clamp_to_work_area(x, y, main_client_width(), main_layout_metrics().client_height);
  const gui::ui_window_id window = create_main_window(has_position, x, y, error);
  if (window == 0) {
    std::fprintf(stderr, "quorvane: %s\n", error.c_str());
    return 1;
  }
  gui::show_window(window);
  // The frame's real size is known once it is on the screen: the remembered place is clamped again with it.
  if (has_position) {
    gui::ui_run_until([window] { return gui::window_visible(window); }, 5000);
    int fx = remembered.x;
    int fy = remembered.y;
    clamp_frame_to_work_area(window, fx, fy);
    // Moved only when the whole frame does not fit where it opened: a needless move of a shown window lands a
    // pixel off, and the remembered place would creep on every run.
    if (fx != x || fy != y) gui::move_window(window, fx, fy);
  }
  gui::listen_for_raise_requests(instance, &raise_main_window);
  // Ctrl-C and a polite kill close the window the way the Close button does, so that nothing is lost.
  gui::on_quit_signals([] {
    if (const gui::ui_window_id w = main_window(); w != 0)
      gui::destroy_window(w);
    else
      gui::ui_end_loop();
  });

  phone::engine_workers workers;
  phone::start_engine_workers(workers);
  gui::ui_hold_before_loop(window);
  // A window closed while the program waited for it to show has ended the loop already: a loop run now would
  // serve no window and never end.
  if (!gui::ui_loop_ended()) gui::ui_run_loop();
  // From here a later start waits for the lock, which goes with this process, instead of raising a window that
  // is gone.
  gui::stop_listening(instance);

  // The window has saved the positions and the store and cleared app_running.
  phone::app_running = false;
  phone::stop_engine(workers);
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached workers may still be inside a network request and touch process-wide state when they wake: the
  // process ends without running static destructors under them.
  std::_Exit(0);
}

}  // namespace ui
