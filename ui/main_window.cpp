/*
 * Runs the main window: it creates the controls, lays them out, and answers clicks, timers,
 * pointer events and messages from the phone. Phone state shared with other threads is copied
 * under phone::state_mutex or read from atomics, while the window's own variables belong to the UI
 * thread. Messages start the clock and the ring pulse, and those timers stop themselves once a
 * tick finds nothing left to do. Controls are placed by layout_main_window alone, except that the
 * pulse moves the Call button meanwhile. create_main_window must store the window's id before
 * layout or theming, because both look it up through main_window().
 */
#include "ui/main_window.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "phone/answer_phone.hpp"
#include "phone/app_state.hpp"
#include "phone/audio/capture_analysis.hpp"
#include "phone/audio/playback.hpp"
#include "phone/call_state.hpp"
#include "phone/calling.hpp"
#include "phone/connect_flow.hpp"
#include "phone/services.hpp"
#include "phone/store.hpp"
#include "phone/window_events.hpp"
#include "phone/worker_threads.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/dialogs.hpp"
#include "platform/gui/logo.hpp"
#include "platform/gui/shell.hpp"
#include "platform/gui/work_area.hpp"
#include "platform/network_settings.hpp"
#include "ui/main_paint.hpp"
#include "ui/owner_button.hpp"
#include "ui/palette.hpp"
#include "ui/ui_state.hpp"
#include "ui/update_check.hpp"

namespace ui {
namespace gui = platform::gui;

// Holds the outcome of the latest version result: on_update_result sets it for a newer version and
// clears it otherwise.
std::atomic<bool> update_available{false};

namespace {

// Window state; UI thread only.
gui::ui_rect call_button_rect;
// Not reset when a pulse stops, so the next ring goes on from the step reached; only a new window
// starts at 0.
int ring_pulse_step = 0;
// While set, layout_main_window leaves the Call button to the pulse.
bool ring_pulse_active = false;
// Remembers the urgent mark, so that the 80 ms tick changes it only when needed.
bool taskbar_flashing = false;
bool slider_dragging = false;
bool icons_asked = false;
// -1 equals neither phase, so the first tick counts as a change of phase.
int tick_phase = -1;
// 0 both for nothing timed and for the first second.
std::int64_t last_elapsed_shown = 0;
// The face the status area was last repainted for, and whether a paint has since shown another (a paint reads the
// state afresh, which may have moved on before its message arrives): a status message that changes neither leaves
// the window alone, as the wallet's refresh every few seconds mostly does.
std::optional<main_face_state> status_face_asked;
bool status_face_moved = false;
bool wallet_shown_connected = false;  // what the Connect button shows: it reads Disconnect and takes its colours

// Each hook may be unset; the helpers below test for that and then report no page or do nothing.
card_window_hooks card_hooks;
void (*observer)(const char*) = nullptr;

void observe(const char* event) {
  if (observer != nullptr) observer(event);
}

card_page shown_card_page() { return card_hooks.current_page ? card_hooks.current_page() : card_page::none; }

void open_card_page(card_page page) {
  if (card_hooks.open_card_page) card_hooks.open_card_page(page);
}

void retheme() { ui::apply_theme(main_window(), static_cast<ui_window_id>(phone::card_hwnd.load())); }

int main_client_height() { return main_layout_metrics().client_height; }

// Flips a switch in one step: a flip from another thread at the same moment is never lost.
void toggle(std::atomic<bool>& value) {
  // A failed exchange puts the current value into seen, so the next round inverts what is really
  // there. The weak form may also fail without a change, which costs one more round.
  bool seen = value.load();
  while (!value.compare_exchange_weak(seen, !seen)) {
  }
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Built afresh on each call because the sizes follow the resolution and the background the
// palette; on_dpi_changed applies it again for the new scale.
gui::edit_style handle_edit_style() {
  gui::edit_style style;
  style.text_colour = edit_text_colour;
  style.background = current_palette()[palette_slot::edit_background];
  style.cue = "name";
  style.font_family = "Segoe UI";
  style.font_pixels = S(16);
  style.padding_left = S(10);
  style.padding_right = S(8);
  style.max_chars = static_cast<int>(phone::typed_handle_limit);
  return style;
}

// --- Commands ---------------------------------------------------------------------------------------------------

void on_command(ui_window_id window, int control) {
  switch (control) {
    case id_connect: phone::toggle_connection_thread(); break;
    case id_call: {
      std::int32_t state = 0;
      {
        // Only the copy is made under the lock; the worker starts after it is released.
        std::lock_guard lock(phone::state_mutex);
        state = phone::call_state;
      }
      // Ringing answers and idle dials. In other states a click on Call does nothing, so a running
      // call cannot be dialled over.
      if (state == phone::call_ringing) {
        phone::start_worker(&phone::answer_worker);
      } else if (state == phone::call_idle) {
        // Read here, at the click: the worker never touches the window.
        const std::string typed = gui::control_text(window, id_handle_edit);
        phone::start_worker([typed] { phone::dial_worker(typed); });
      }
      break;
    }
    case id_hang_up: phone::start_worker([] { phone::hang_up(); }); break;
    case id_contacts: open_card_page(card_page::contacts); break;
    case id_settings: open_card_page(card_page::settings); break;
    case id_answer_phone:
      // Cleared before the repaint is asked for, so the button is drawn without the new message;
      // the clock also loses this reason to run.
      phone::new_message_flag.store(false);
      gui::invalidate_control(window, id_answer_phone);
      open_card_page(card_page::answer_phone);
      refresh_composited_frame(window);
      break;
    // Returns at once: the window is going away, and on_destroyed does the rest.
    case id_close: gui::destroy_window(window); return;
    case id_mute:
      toggle(phone::audio::mute_on);
      gui::invalidate_control(window, id_mute);
      break;
    case id_lamp: phone::toggle_answer_phone(); break;
    default: break;
  }
}

// Whether a paint's area takes in some of the status area (what a status message repaints).
bool overlaps_status_area(const gui::rect_f& area, int width) {
  const main_status_boxes boxes = main_status_area(width);
  for (const gui::rect_f& box : {boxes.identity, boxes.caption, boxes.info}) {
    // Strict comparisons, so an area that only touches a box's edge does not count: y from 86 to
    // 90 lies exactly between the identity line (64 to 86) and the caption (90 to 112) and meets
    // neither.
    if (area.x < box.x + box.width && box.x < area.x + area.width && area.y < box.y + box.height &&
        box.y < area.y + area.height)
      return true;
  }
  return false;
}

// --- Timers -----------------------------------------------------------------------------------------------------

// Only what the elapsed time is counted from, and the call's state.
main_face_state read_timed_state() {
  // The texts, the voice level and the tick keep their defaults: good for shown_elapsed, but not
  // for same_face or painting.
  main_face_state timed;
  {
    std::lock_guard lock(phone::state_mutex);
    timed.call_state = phone::call_state;
    timed.call_started_at = phone::call_started_at;
  }
  namespace pa = phone::audio;
  timed.playback_playing = pa::playback_playing.load();
  timed.playback_started_at = pa::playback_started_at.load();
  timed.playback_paused = pa::playback_paused.load();
  timed.paused_at = pa::paused_at.load();
  timed.now = unix_now();
  return timed;
}

// The clock runs while something is timed, the phone rings or the answer-phone lamp flashes.
bool clock_wanted(std::int32_t state, bool timing) {
  return state == phone::call_ringing || timing || phone::new_message_flag.load();
}

// Repaints only what changed since the last tick. At 400 ms a tick, most ticks within one second
// find the same number and draw nothing.
void clock_tick(ui_window_id window) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  // Two phases of 1100 ms each. The tick only looks every 400 ms, so a change may show up to one
  // tick late.
  const int phase = static_cast<int>((ms / 1100) & 1);
  const main_face_state timed = read_timed_state();
  const std::int32_t state = timed.call_state;
  const std::int64_t shown = shown_elapsed(timed);
  const bool timing = shown >= 0;
  const std::int64_t elapsed = timing ? shown : 0;
  if ((state == phone::call_ringing && phase != tick_phase) || (timing && elapsed != last_elapsed_shown)) {
    invalidate_status_area(window);
  }
  if (phone::new_message_flag.load() && phase != tick_phase) gui::invalidate_control(window, id_answer_phone);
  // Stored after both tests above; storing earlier would hide the change of phase from the lamp's
  // test.
  tick_phase = phase;
  last_elapsed_shown = elapsed;
  // With nothing timed, ringing or flashing the clock sleeps, so that an idle phone does not wake the desktop
  // every 400 ms; whatever starts one of them reaches the window as a message, which then wakes the clock.
  if (!clock_wanted(state, timing)) gui::kill_timer(window, clock_timer);
}

void stop_taskbar_flashing(ui_window_id window) {
  if (!taskbar_flashing) return;
  gui::set_urgent(window, false);
  taskbar_flashing = false;
}

void stop_ring_pulse() {
  if (!ring_pulse_active) return;
  // Cleared first, because layout_main_window puts the Call button back at its resting place only
  // while no pulse is active.
  ring_pulse_active = false;
  layout_main_window();
}

// Runs every 80 ms from msg_ring_started on and chooses between the urgent mark for a minimized
// window and the pulsing button for a visible one. Each branch ends the other's effect, so the two
// never run together.
void ring_pulse_tick(ui_window_id window) {
  bool ringing = false;
  {
    std::lock_guard lock(phone::state_mutex);
    ringing = phone::call_state == phone::call_ringing;
  }
  // The timer's only end: whatever stops the ringing, the next tick notices and puts button and
  // urgent mark back.
  if (!ringing) {
    gui::kill_timer(window, ring_pulse_timer);
    stop_taskbar_flashing(window);
    stop_ring_pulse();
    return;
  }
  // The timer keeps running in these modes, so a change of mode during a ring takes effect at the
  // next tick.
  if (phone::notify_mode == phone::notify_sound || phone::notify_mode == phone::notify_off) {
    stop_taskbar_flashing(window);
    stop_ring_pulse();
    return;
  }
  if (gui::is_minimized(window)) {
    if (!taskbar_flashing) {
      gui::set_urgent(window, true);
      taskbar_flashing = true;
    }
    stop_ring_pulse();
    return;
  }
  stop_taskbar_flashing(window);
  // The rectangle is empty until the first layout; there is nothing to scale before that.
  if (!gui::control_exists(window, id_call) || call_button_rect.width <= 0) return;
  ring_pulse_active = true;
  ring_pulse_step = (ring_pulse_step + 1) % 16;
  // Scaled from the resting place, not from the button's current one, so the growth never adds up.
  // 16 steps of 80 ms make the cycle of 1280 ms.
  gui::move_control(window, id_call, ring_pulse_rect(call_button_rect, ring_pulse_step));
}

// Scaling the logo to six sizes costs a good share of the start-up: the window shows first, the icons follow.
void give_icons(ui_window_id window) {
  std::vector<gui::image> icons;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    gui::image icon;
    // A size that cannot be made is left out, and the others still serve.
    if (gui::logo_image(size, icon)) icons.push_back(std::move(icon));
  }
  if (!icons.empty()) gui::set_window_icons(window, icons);
}

void on_timer(ui_window_id window, int timer) {
  if (timer == icon_timer) {
    // A timer repeats until it is killed; stopping it first makes this one run once.
    gui::kill_timer(window, icon_timer);
    give_icons(window);
  } else if (timer == clock_timer) {
    clock_tick(window);
  } else if (timer == ring_pulse_timer) {
    ring_pulse_tick(window);
  } else if (timer == dpi_settle_timer) {
    gui::kill_timer(window, dpi_settle_timer);
    // The frame has settled by now: the last of the passes on_dpi_changed explains.
    layout_main_window();
    refresh_composited_frame(window);
    layout_main_window();
    refresh_composited_frame(window);
  }
  observe("timer");
}

// --- The Voice slider -------------------------------------------------------------------------------------------

void on_mouse(ui_window_id window, const gui::mouse_event& event) {
  // The width the window is being given, not its allocation: that lags a resolution change by a loop pass or more,
  // and the window's width is fixed anyway. The hand cursor and the layout measure the same way.
  const int width = main_client_width();
  if (event.action == gui::mouse_action::press && event.button == 1) {
    // A press elsewhere starts no drag, so later moves are ignored as well.
    if (!voice_slider_hit_rect(width).contains(event.x, event.y)) return;
    slider_dragging = true;  // the layer keeps the pointer with the window while the button is held
    phone::voice_level.store(voice_level_at(event.x, width));
    gui::invalidate_window(window);
  } else if (event.action == gui::mouse_action::move && slider_dragging) {
    // Outside the track the level stays at 1 or 5. The window is repainted only when the level
    // changes, not for each pixel moved.
    const int level = voice_level_at(event.x, width);
    if (level != phone::voice_level.load()) {
      phone::voice_level.store(level);
      gui::invalidate_window(window);
    }
  } else if (event.action == gui::mouse_action::release && event.button == 1 && slider_dragging) {
    slider_dragging = false;
    // Saved at the release, so a drag across all the levels asks for one save.
    phone::save_all_soon();
  }
  observe("mouse");
}

// --- Private messages -------------------------------------------------------------------------------------------

void on_status_changed(ui_window_id window) {
  std::int32_t state = 0;
  {
    std::lock_guard lock(phone::state_mutex);
    state = phone::call_state;
  }
  const char* caption = state == phone::call_ringing ? "Answer" : "Call";
  // Set only when it differs, so repeated status messages do not touch the button.
  if (gui::control_text(window, id_call) != caption) gui::set_control_text(window, id_call, caption);
  main_face_state face = read_main_face_state();
  // Repaints for a first message, for a face other than the one last asked for, or after a paint
  // showed another in between. The last case matters when the state goes from A to B and back to
  // A: comparing with A alone would leave B on the screen.
  if (status_face_moved || !status_face_asked || !same_face(face, *status_face_asked)) {
    invalidate_status_area(window);
    status_face_asked = std::move(face);
    status_face_moved = false;
  }
  if (phone::new_message_flag.load()) gui::invalidate_control(window, id_answer_phone);
}

void on_wallet_connection(ui_window_id window, bool connected) {
  // Stored before the caption changes, since draw_item takes the button's look from it.
  wallet_shown_connected = connected;
  gui::set_control_text(window, id_connect, connected ? "Disconnect" : "Connect");
  // A disconnect also empties the handle typed so far.
  if (!connected) gui::set_control_text(window, id_handle_edit, "");
  if (connected) {
    retheme();
    const std::uint64_t card = phone::card_hwnd.load();
    if (card != 0 && card_hooks.show_volume_caption) {
      card_hooks.show_volume_caption(volume_caption(phone::volume_percent.load()));
    }
    // The exchange takes the request and clears it in one step, so the positions are restored once
    // and a later reconnect leaves the windows where the user moved them.
    if (phone::restore_positions_pending.exchange(false)) {
      restore_window_position(window, phone::remembered_main_position());
      const card_page page = shown_card_page();
      // Positions are remembered for each card page, so the one for the page now shown is used.
      if (const phone::window_position at = phone::remembered_card_position(static_cast<int>(page));
          card != 0 && at.valid) {
        restore_window_position(static_cast<ui_window_id>(card), at);
      }
    }
  }
  gui::invalidate_window(window);
}

void on_update_result(ui_window_id window, std::uintptr_t wparam) {
  const std::int32_t latest = update_result_version(wparam);
  const bool newer = latest > this_build_version;
  // Stored, and the settings page repainted, before the question below, which holds this function
  // until it is answered.
  update_available = newer;
  if (const std::uint64_t card = phone::card_hwnd.load(); card != 0 && shown_card_page() == card_page::settings) {
    gui::invalidate_window(static_cast<ui_window_id>(card));
  }
  if (!newer) return;
  const gui::box_answer answer = gui::message_box(window, update_box_text(latest), update_box_caption,
                                                  gui::box_buttons::yes_no, gui::box_icon::warning);
  if (answer == gui::box_answer::yes) {
    std::string error;
    gui::open_web_page(download_page_address(), error);  // a failure shows nothing, as the question said
  }
}

void on_message(ui_window_id window, unsigned message, std::uintptr_t wparam) {
  // Comes first and for every message, because a sleeping clock has no other way to learn that
  // something began to be timed, to ring or to flash.
  wake_main_clock();
  switch (message) {
    case phone::msg_status_changed: on_status_changed(window); break;
    case phone::msg_wallet_connection: on_wallet_connection(window, wparam != 0); break;
    // The pulse ends itself in ring_pulse_tick; no message stops it.
    case phone::msg_ring_started: gui::set_timer(window, ring_pulse_timer, 80); break;
    case phone::msg_update_result: on_update_result(window, wparam); break;
    default: break;
  }
  // A handler may have run a message box, and the window may have been closed by the time it
  // returns.
  if (gui::window_exists(window)) observe("message");
}

// --- Resolution changes -----------------------------------------------------------------------------------------

void on_dpi_changed(ui_window_id window, int dpi) {
  // Has to come first: the edit style and the layout functions called without a dpi read
  // current_dpi at each call and would otherwise use the old scale.
  current_dpi = dpi;
  gui::set_edit_style(window, id_handle_edit, handle_edit_style());
  gui::set_client_size(window, main_client_width(), main_client_height());
  // Two layout-and-refresh passes now and two more when the settle timer fires. The layout depends on the dpi
  // alone, so a repeat moves nothing; the repeats are there for the refreshes: the frame takes its new size from
  // the window manager some while after set_client_size, and each refresh repaints what was drawn meanwhile at
  // the old scale.
  layout_main_window();
  refresh_composited_frame(window);
  layout_main_window();
  refresh_composited_frame(window);
  gui::set_timer(window, dpi_settle_timer, 50);
  observe("dpi");
}

// --- Going away -------------------------------------------------------------------------------------------------

void on_destroyed(ui_window_id window) {
  // The card window, being owned, went first and saved its own position.
  if (!gui::is_minimized(window)) {
    int x = 0;
    int y = 0;
    if (gui::window_position(window, x, y)) phone::remember_main_position({x, y, true});
  }
  // Saves while the phone still counts as running. Once main_hwnd is 0, main_window() gives 0 and
  // the clock, the layout and raising the window all turn into no-ops; ending the loop comes last.
  phone::save_all_taking_state();
  phone::app_running.store(false);
  phone::main_hwnd = 0;
  gui::ui_end_loop();
}

gui::window_handlers main_handlers() {
  gui::window_handlers h;
  h.paint = [](ui_window_id window, gui::canvas& c) {
    // The area asked for, kept for the observer's "status painted" below.
    const gui::rect_f asked = gui::clip_box(c);
    const main_face_state painted = paint_main_window(window, c);
    // This paint may show a newer state than the one a repaint was asked for; the mark makes the
    // next status message repaint even if it brings the old face back.
    if (!status_face_asked || !same_face(painted, *status_face_asked)) status_face_moved = true;
    // Set from the first paint, so the icons wait until the window has been drawn. If the timer
    // cannot be set the variable stays false, and the next paint tries again.
    if (!icons_asked) icons_asked = gui::set_timer(window, icon_timer, 0);
    observe("painted");
    if (overlaps_status_area(asked, gui::canvas_width(c))) observe("status painted");
  };
  h.draw_item = [](ui_window_id window, const gui::draw_item& item) {
    button_state state = read_button_state();
    // Overrides the state just read with what this window was last told, so the Connect button's
    // colours always match its caption.
    state.wallet_connected = wallet_shown_connected;
    draw_owner_button(window, button_parent::main_window, item, state);
  };
  h.command = on_command;
  h.edit_enter = [](ui_window_id, int) {};  // Enter neither dials nor does anything else in the handle edit
  h.message = on_message;
  h.timer = on_timer;
  h.mouse = on_mouse;
  h.hand_cursor_at = [](ui_window_id, int x, int y) {
    return voice_slider_hit_rect(main_client_width()).contains(x, y);
  };
  h.dpi_changed = on_dpi_changed;
  h.destroyed = on_destroyed;
  return h;
}

}  // namespace

ui_window_id main_window() { return static_cast<ui_window_id>(phone::main_hwnd.load()); }

void set_card_window_hooks(const card_window_hooks& hooks) { card_hooks = hooks; }
void set_main_window_observer(void (*o)(const char*)) { observer = o; }

void wake_main_clock() {
  const ui_window_id window = main_window();
  // A running clock is left alone, so messages do not disturb its rhythm.
  if (window == 0 || gui::timer_running(window, clock_timer)) return;
  const main_face_state timed = read_timed_state();
  if (clock_wanted(timed.call_state, shown_elapsed(timed) >= 0)) gui::set_timer(window, clock_timer, 400);
}

void raise_main_window() {
  const ui_window_id window = main_window();
  if (window == 0) return;
  gui::restore_and_raise(window);
  observe("raised");
}

std::int64_t main_elapsed_shown() { return last_elapsed_shown; }

ui_window_id create_main_window(bool has_position, int x, int y, std::string& error) {
  gui::window_spec spec;
  spec.title = main_window_title;
  spec.class_name = main_window_class;
  spec.client_width = main_client_width();
  spec.client_height = main_client_height();
  spec.themed_title_bar = true;
  spec.title_colors = theme_title_bar_colors();
  spec.has_position = has_position;
  spec.x = x;
  spec.y = y;
  spec.handlers = main_handlers();
  const ui_window_id window = gui::create_window(spec, error);
  // On failure nothing below has run: main_hwnd and the window's variables keep their values, and
  // the error text is left to create_window.
  if (window == 0) return 0;
  // Must precede layout_main_window and retheme, which find the window through it.
  phone::main_hwnd = window;
  // Clears what an earlier window may have left, so that a new one does not begin in the middle of
  // a pulse or a drag.
  call_button_rect = {};
  ring_pulse_step = 0;
  ring_pulse_active = taskbar_flashing = slider_dragging = icons_asked = false;
  tick_phase = -1;
  last_elapsed_shown = 0;
  wallet_shown_connected = false;

  // A placeholder for every control; layout_main_window below gives them their real places.
  const gui::ui_rect start{0, 0, 10, 10};
  gui::add_button(window, id_connect, start, "Connect");
  gui::add_button(window, id_call, start, "Call");
  gui::add_button(window, id_hang_up, start, "Hang up");
  gui::add_button(window, id_mute, start, "Mute");
  gui::add_button(window, id_contacts, start, "Contacts");
  gui::add_button(window, id_answer_phone, start, "Answer-phone");
  gui::add_button(window, id_lamp, start, "Answer-phone lamp");
  gui::add_button(window, id_settings, start, "Settings");
  gui::add_button(window, id_close, start, "Close");
  // Started without asking whether it is wanted: the first tick stops it if nothing is timed,
  // ringing or flashing.
  gui::set_timer(window, clock_timer, 400);
  gui::add_edit(window, id_handle_edit, start, handle_edit_style());
  layout_main_window();
  retheme();
  gui::set_client_size(window, main_client_width(), main_client_height());
  // Detached, so neither this function nor the window's end waits for the check.
  std::thread(&update_check_thread, window).detach();
  return window;
}

void layout_main_window() {
  const ui_window_id window = main_window();
  // The stored id may be set while its window no longer exists, so both are tested.
  if (window == 0 || !gui::window_exists(window)) return;
  const main_layout r = main_control_layout(main_client_width());
  gui::move_control(window, id_contacts, r.contacts);
  gui::move_control(window, id_answer_phone, r.answer_phone);
  gui::move_control(window, id_lamp, r.lamp);
  gui::move_control(window, id_handle_edit, r.handle_edit);
  // Recorded even during a pulse, so that after a change of resolution the next tick scales from
  // the new resting place.
  call_button_rect = r.call;
  if (!ring_pulse_active) gui::move_control(window, id_call, r.call);
  gui::move_control(window, id_hang_up, r.hang_up);
  gui::move_control(window, id_mute, r.mute);
  gui::move_control(window, id_connect, r.connect);
  gui::move_control(window, id_settings, r.settings);
  gui::move_control(window, id_close, r.close);
}

void invalidate_status_area(ui_window_id window) {
  int width = 0;
  int height = 0;
  if (!gui::client_size(window, width, height)) return;
  const main_status_boxes boxes = main_status_area(width);
  for (const gui::rect_f& box : {boxes.identity, boxes.caption, boxes.info}) {
    // Rounded outwards so that no partly covered pixel is missed: 64.4 to 86.6 becomes 64 to 87.
    const int left = static_cast<int>(std::floor(box.x)), top = static_cast<int>(std::floor(box.y));
    const int right = static_cast<int>(std::ceil(box.x + box.width));
    const int bottom = static_cast<int>(std::ceil(box.y + box.height));
    gui::invalidate_rect(window, {left, top, right - left, bottom - top});
  }
}

void refresh_composited_frame(ui_window_id window) { gui::invalidate_window(window); }

// The argument reaches only the card's switch caption; the lamp is merely asked to redraw and
// takes its look from the state read then.
void paint_answer_phone(bool on) {
  const ui_window_id window = main_window();
  gui::invalidate_control(window, id_lamp);
  refresh_composited_frame(window);
  if (const std::uint64_t card = phone::card_hwnd.load(); card != 0) {
    gui::set_control_text(static_cast<ui_window_id>(card), id_answer_phone_switch, phone::answer_phone_caption(on));
    refresh_composited_frame(static_cast<ui_window_id>(card));
  }
}

void save_window_position(ui_window_id window, phone::window_position& position) {
  // Returns without touching position, so the caller's earlier value survives a missing or
  // minimized window.
  if (window == 0 || !gui::window_exists(window) || gui::is_minimized(window)) return;
  int x = 0;
  int y = 0;
  if (gui::window_position(window, x, y)) position = {x, y, true};
}

void save_card_position(ui_window_id card, card_page page) {
  // Starts from the remembered position, so when the card's cannot be read the old one is written
  // back instead of an invalid one.
  phone::window_position position = phone::remembered_card_position(static_cast<int>(page));
  save_window_position(card, position);
  phone::remember_card_position(static_cast<int>(page), position);
}

void clamp_frame_to_work_area(ui_window_id window, int& x, int& y) {
  int width = 0;
  int height = 0;
  // The size of the whole frame, not of the client area, so title bar and borders are kept within
  // the work area too.
  gui::window_frame_size(window, width, height);
  gui::clamp_to_work_area(x, y, width, height);
}

void restore_window_position(ui_window_id window, const phone::window_position& position) {
  if (window == 0 || !gui::window_exists(window) || !position.valid) return;
  int x = position.x;
  int y = position.y;
  // Clamped at each restore, because the work area may have changed since the position was saved.
  clamp_frame_to_work_area(window, x, y);
  gui::move_window(window, x, y);
}

std::string volume_caption(std::int32_t volume_percent) {
  switch (volume_percent) {
    case 50: return "Volume 50%";
    case 150: return "Volume 150%";
    case 200: return "Volume 200%";
    // Any other value, such as 75, also reads as 100%.
    default: return "Volume 100%";
  }
}

std::string update_box_text(std::int32_t latest) {
  return "A newer Quorvane is available.\n\nThis build:  " + version_text(this_build_version) +
         "\nLatest:      " + version_text(latest) + "\n\nOpen " + download_page_address() + " to download it?";
}

// Put together at each call, so it follows the network settings in force at that moment.
std::string download_page_address() { return platform::current_network().maker_base_url + "/quorvane/"; }

}  // namespace ui
