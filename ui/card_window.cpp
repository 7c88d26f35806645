/*
 * Opens the card, moves it between pages and answers its window's events. Page changes here go
 * through open_card_page, which records the page, creates the window if there is none, sizes and
 * places it, fills the list and lays out the controls. The handlers set up by card_handlers bring
 * buttons, messages, timers and clicks back into the same functions. The list control and
 * list_rows share one order, so an index from the control is an index into list_rows, and the two
 * must be refilled together.
 */
#include "ui/card_window.hpp"

#include <cstdio>
#include <vector>

#include "phone/audio/output_devices.hpp"
#include "phone/audio/playback.hpp"
#include "phone/greetings.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/window_events.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/list.hpp"
#include "platform/gui/logo.hpp"
#include "platform/gui/shell.hpp"
#include "platform/gui/work_area.hpp"
#include "platform/network_settings.hpp"
#include "ui/card_captions.hpp"
#include "ui/card_colours.hpp"
#include "ui/card_commands.hpp"
#include "ui/card_layout.hpp"
#include "ui/card_paint.hpp"
#include "ui/card_rows.hpp"
#include "ui/list_row_paint.hpp"
#include "ui/main_window.hpp"
#include "ui/owner_button.hpp"
#include "ui/palette.hpp"
#include "ui/ui_state.hpp"
#include "ui/update_check.hpp"

namespace ui {

namespace gui = platform::gui;
using gui::ui_window_id;

// Set before the window is created and left as it is when the card closes, so its value alone does
// not prove that a page is on screen: combine it with live_card(), as the current_page hook does.
card_page current_page = card_page::none;

namespace {

// True from the first msg_lists_changed until card_lists_timer ends or the card is destroyed.
// While it is true, further changes start no timer of their own.
bool lists_refill_waiting = false;
int lists_refills = 0;

// A stored handle counts only while its window exists. A stale one reads as 0, so callers need to
// test for 0 alone.
ui_window_id live_card() {
  const auto id = static_cast<ui_window_id>(phone::card_hwnd.load());
  return id != 0 && gui::window_exists(id) ? id : 0;
}

// Null for an index outside list_rows. The callers accept that: measure_item falls back to a
// default height and draw_list_row paints the background only.
const list_row* row_at(int index) {
  return index >= 0 && static_cast<std::size_t>(index) < list_rows.size() ? &list_rows[static_cast<std::size_t>(index)]
                                                                          : nullptr;
}

// Works from the page's own client size, not from a measurement of the window, so current_page
// must already be the page wanted.
void layout(ui_window_id card) {
  int w = 0, h = 0;
  card_client_size(current_page, w, h);
  layout_card_page(card, current_page, w, h);
}

void relayout_and_redraw(ui_window_id card) {
  layout(card);
  refresh_composited_frame(card);
  if (const ui_window_id main = main_window(); main != 0) refresh_composited_frame(main);
}

// The scheme is removed before the search for a slash; otherwise its own slashes would be found
// first and only "https:" would be left. An address with no slash after the host stays whole.
std::string web_host_name() {
  std::string base = platform::current_network().maker_base_url;
  if (base.starts_with("https://")) base.erase(0, 8);
  if (const std::size_t slash = base.find('/'); slash != std::string::npos) base.erase(slash);
  return base;
}

void paint(ui_window_id, gui::canvas& c) {
  card_face face;
  face.page = current_page;
  face.update_available = update_available;
  if (current_page == card_page::settings) face.footer_lines = {card_footer_line(0), card_footer_line(1)};
  paint_card_face(c, gui::canvas_width(c), gui::canvas_height(c), face, current_palette(), current_dpi.load());
}

// The pages that msg_lists_changed refills. This is asked when the timer is set and again when it
// ends, because the user may have moved to another page in between.
bool shows_store_list(card_page page) {
  return page == card_page::answer_phone || page == card_page::saved_messages || page == card_page::call_history;
}

// Gives the first row with this identity, or -1. An empty identity is what identity_at returns for
// "no row", so it is turned away here and cannot match a row by accident.
int row_index_of(const std::string& identity) {
  if (identity.empty()) return -1;
  for (std::size_t i = 0; i < list_rows.size(); ++i) {
    if (row_identity(list_rows[i]) == identity) return static_cast<int>(i);
  }
  return -1;
}

std::string identity_at(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= list_rows.size()) return {};
  return row_identity(list_rows[static_cast<std::size_t>(index)]);
}

// The page's rows again, with the selected item still selected and the item at the top still at the top.
void refill_list(ui_window_id card) {
  ++lists_refills;
  // The identities of the selected row and the top row are taken before build_page_rows replaces
  // list_rows; afterwards the control's indices would be looked up in the wrong rows.
  const std::string selected = identity_at(gui::list_selection(card, card_list_id));
  int top = -1;
  for (int i = 0, n = gui::list_count(card, card_list_id); i < n; ++i) {
    // The first item whose bottom edge is below the list's top edge counts as the top one, even
    // when partly scrolled out: y = -30 with height 50 ends at 20, so it qualifies, while y = -50
    // ends at 0 and does not.
    if (gui::ui_rect r; gui::list_item_rect(card, card_list_id, i, r) && r.y + r.height > 0) {
      top = i;
      break;
    }
  }
  const std::string top_item = identity_at(top);
  build_page_rows(current_page);
  gui::list_reset(card, card_list_id);
  for (const list_row& row : list_rows) gui::list_add(card, card_list_id, row.title);
  // A selected row that no longer exists gives -1 here. Scrolling follows the selection, so the
  // remembered top row has the last word on the position, and is skipped if that row is gone.
  gui::list_select(card, card_list_id, row_index_of(selected));
  if (const int at = row_index_of(top_item); at >= 0) gui::list_scroll_to(card, card_list_id, at);
  relayout_and_redraw(card);
}

// A worker finished a change for a page: shown again when the card still shows that page.
void on_card_change_done(ui_window_id card, std::uintptr_t change) {
  const card_page page = card_change_page(change);
  // A result for a page the user has left is dropped; opening that page again builds its rows
  // afresh.
  if (current_page != page) return;
  // The focus flag ends the handling: the page is not rebuilt and the edit keeps its text, even if
  // the clear flag is set too.
  if ((change & card_change_focus_edit) != 0) return gui::focus_control(card, card_edit_id);
  if ((change & card_change_clear_edit) != 0) gui::set_control_text(card, card_edit_id, "");
  open_card_page(page);
}

void on_message(ui_window_id card, unsigned message, std::uintptr_t wparam) {
  switch (message) {
    case phone::msg_lists_changed:
      // Only the first change starts the timer, and later ones do not restart it. Five changes
      // within 60 ms give one refill, and a steady stream still refills the list instead of
      // putting it off for ever.
      if (shows_store_list(current_page) && !lists_refill_waiting) {
        lists_refill_waiting = true;
        gui::set_timer(card, card_lists_timer, card_lists_delay_ms);
      }
      return;
    case phone::msg_playback_ended:
      phone::audio::playback_paused.store(false);
      phone::audio::paused_at.store(0);
      gui::set_control_text(card, id_play_message, "Play");
      gui::set_control_text(card, id_pause_playback, phone::audio::playback_pause_button_text());
      return;
    case phone::msg_record_caption:
      gui::set_control_text(card, id_record_greeting, phone::record_button_caption(wparam));
      return;
    // Rows look for their avatar with find_avatar while they are painted, so a repaint is enough
    // to show the new picture and the rows need no rebuilding.
    case phone::msg_avatar_loaded: gui::invalidate_control(card, card_list_id); return;
    case phone::msg_card_change_done: on_card_change_done(card, wparam); return;
    default: return;
  }
}

void on_timer(ui_window_id card, int timer) {
  if (timer == card_lists_timer) {
    // Both timers are stopped as soon as they fire, which makes them run once per request.
    gui::kill_timer(card, card_lists_timer);
    // Cleared even if the page no longer shows a store list; left true, it would keep every later
    // change from starting the timer.
    lists_refill_waiting = false;
    if (shows_store_list(current_page)) refill_list(card);
    return;
  }
  if (timer != card_relayout_timer) return;
  gui::kill_timer(card, card_relayout_timer);
  relayout_and_redraw(card);
}

void on_mouse(ui_window_id card, const gui::mouse_event& e) {
  if (current_page != card_page::settings || e.action != gui::mouse_action::release || e.button != 1) return;
  int w = 0, h = 0;
  card_client_size(card_page::settings, w, h);
  // The same rectangle as in hand_at, so the hand cursor appears exactly where a click opens the
  // page. It depends on update_available, so both must pass the same value.
  if (!card_footer_rect(w, update_available).contains(e.x, e.y)) return;
  std::string error;
  gui::open_web_page(card_footer_address(), error);
  (void)card;
}

bool hand_at(ui_window_id, int x, int y) {
  if (current_page != card_page::settings) return false;
  int w = 0, h = 0;
  card_client_size(card_page::settings, w, h);
  return card_footer_rect(w, update_available).contains(x, y);
}

void on_destroyed(ui_window_id card) {
  // Saved first, while the window and its handle are still there to be asked for the position, and
  // stored under the page shown at the end.
  if (is_card_page(current_page)) save_card_position(card, current_page);
  phone::save_all_soon();
  // Without this, a card closed during the 60 ms wait would leave the flag set, and the next card
  // would ignore changes to the lists.
  lists_refill_waiting = false;  // its timers go with it
  phone::card_hwnd.store(0);
}

gui::window_handlers card_handlers() {
  gui::window_handlers h;
  h.paint = paint;
  h.draw_item = [](ui_window_id card, const gui::draw_item& item) {
    draw_owner_button(card, button_parent::card_window, item, read_button_state(call_filter));
  };
  h.command = [](ui_window_id card, int id) { card_command(card, id); };
  h.edit_enter = [](ui_window_id card, int) {
    // Enter in the edit runs a button's command: blocking a handle on the blocked page, adding a
    // contact on any other.
    card_command(card, current_page == card_page::blocked ? id_block_handle : id_add_contact);
  };
  h.message = on_message;
  h.timer = on_timer;
  h.mouse = on_mouse;
  h.hand_cursor_at = hand_at;
  h.measure_item = [](ui_window_id, int, int index) {
    const list_row* row = row_at(index);
    return row != nullptr ? row->height : S(28);
  };
  h.draw_list_item = [](ui_window_id, const gui::list_draw_item& item) {
    // Palette and resolution are read at each paint, so a row takes up new colours at its next
    // repaint.
    draw_list_row(item.target, row_at(item.index), item.index, item.selected, item.width, item.height,
                  current_palette(), current_dpi.load());
  };
  h.list_double_click = [](ui_window_id card, int, int index) { card_list_double_click(card, index); };
  h.list_context_menu = [](ui_window_id card, int, int x, int y) { card_context_menu(card, x, y); };
  // Passes no position, so the card is resized here but not moved.
  h.dpi_changed = [](ui_window_id, int dpi) { card_dpi_changed(dpi); };
  h.destroyed = on_destroyed;
  return h;
}

// The list, the buttons and the handle edit, each at (0, 0), 10 x 10: the layout places them.
bool create_card_controls(ui_window_id card) {
  const gui::ui_rect first{0, 0, 10, 10};
  const palette& colours = current_palette();
  const int dpi = current_dpi.load();
  bool ok = gui::add_list(card, card_list_id, first, card_list_style(colours, dpi));
  // The add call stands before "&& ok" so that it still runs after an earlier failure; the other
  // way round, one failed button would leave out all that follow.
  for (const card_button& b : card_buttons()) ok = gui::add_button(card, b.id, first, b.caption) && ok;
  ok = gui::add_edit(card, card_edit_id, first, card_edit_style(colours, dpi)) && ok;
  gui::show_control(card, card_edit_id, false);
  return ok;
}

ui_window_id create_card(card_page page) {
  gui::window_spec spec;
  spec.title = "Quorvane";
  // A provisional size: open_card_page gives the window the page's own size right after it is
  // created.
  spec.client_width = S(460);
  spec.client_height = S(460);
  spec.owner = static_cast<ui_window_id>(phone::main_hwnd.load());
  spec.tool_window = true;
  spec.themed_title_bar = true;
  spec.title_colors = theme_title_bar_colors();
  spec.class_name = card_window_class;
  const phone::window_position at = phone::remembered_card_position(static_cast<int>(page));
  spec.has_position = at.valid;
  spec.x = at.x;
  spec.y = at.y;
  spec.handlers = card_handlers();
  std::string error;
  const ui_window_id card = gui::create_window(spec, error);
  if (card == 0) return 0;
  create_card_controls(card);
  std::vector<gui::image> icons;
  for (int size : {16, 32}) {
    // A size that cannot be made is left out, and with no icon at all the window's icons are not
    // touched.
    if (gui::image icon; gui::logo_image(size, icon)) icons.push_back(std::move(icon));
  }
  if (!icons.empty()) gui::set_window_icons(card, icons);
  // Published only once the controls exist. Until then live_card() gives 0, so nothing reaches a
  // half-built card through it.
  phone::card_hwnd.store(card);
  return card;
}

}  // namespace

ui_window_id card_window() { return live_card(); }

int card_list_refills() { return lists_refills; }

void install_card_window() {
  card_window_hooks hooks;
  hooks.open_card_page = &open_card_page;
  // Reports none while the card is closed, although the variable itself still holds the last page.
  hooks.current_page = [] { return live_card() != 0 ? current_page : card_page::none; };
  hooks.show_volume_caption = [](const std::string& caption) {
    if (const ui_window_id card = live_card(); card != 0) gui::set_control_text(card, id_volume, caption);
  };
  set_card_window_hooks(hooks);
}

std::string card_footer_line(int line) {
  // With an update available the second line is the very address a click opens; otherwise the
  // lines are the host name and the running version.
  if (update_available) return line == 0 ? "Update available" : card_footer_address();
  if (line == 0) return web_host_name();
  return "Version " + version_text(this_build_version);
}

std::string card_footer_address() {
  return update_available ? download_page_address() : platform::current_network().maker_base_url + "/";
}

void size_card_for_page(ui_window_id card, card_page page) {
  int w = 0, h = 0;
  card_client_size(page, w, h);
  gui::set_client_size(card, w, h);
}

void open_card_page(card_page page) {
  if (!is_card_page(page)) return;
  ui_window_id card = live_card();
  // The old page's position has to be saved before current_page changes, or it would be stored
  // under the new page.
  if (card != 0 && is_card_page(current_page)) save_card_position(card, current_page);
  current_page = page;
  // The page is already set at this point, so handlers called during creation see the new one. If
  // creation fails, current_page keeps the new value and nothing is shown.
  if (card == 0 && (card = create_card(page)) == 0) return;
  gui::set_window_title(card, card_page_title(page));
  if (page == card_page::sounds) gui::set_control_text(card, id_output_device, phone::audio::output_device_label());
  // Size comes before position, so the remembered place is applied to a window that already has
  // its final size.
  size_card_for_page(card, page);
  restore_window_position(card, phone::remembered_card_position(static_cast<int>(page)));
  gui::show_window(card);
  // Reopening the page already shown is how on_card_change_done refreshes it. Unlike refill_list,
  // this path does not carry over the selection or the scroll position.
  build_page_rows(page);
  gui::list_reset(card, card_list_id);
  for (const list_row& row : list_rows) gui::list_add(card, card_list_id, row.title);
  relayout_and_redraw(card);
}

void card_dpi_changed(int dpi, bool has_position, int x, int y) {
  // Stored even when the card is closed, because a card created later takes its control styles
  // from it.
  current_dpi.store(dpi);
  const ui_window_id card = live_card();
  if (card == 0) return;
  size_card_for_page(card, current_page);
  if (has_position) gui::move_window(card, x, y);
  recolour_card_controls(card);
  relayout_and_redraw(card);
  gui::set_timer(card, card_relayout_timer, 50);
}

void card_command(ui_window_id card, int command) {
  switch (command) {
    case id_open_saved_messages: return open_card_page(card_page::saved_messages);
    case id_open_call_history: return open_card_page(card_page::call_history);
    case id_open_fee_list: return open_card_page(card_page::fee_list);
    case id_open_blocked: return open_card_page(card_page::blocked);
    case id_open_sounds: return open_card_page(card_page::sounds);
    case id_open_fees: return open_card_page(card_page::fees);
    case id_open_options: return open_card_page(card_page::options);
    case id_open_themes: return open_card_page(card_page::themes);
    case id_back_to_settings:
      if (is_settings_menu(current_page)) open_card_page(card_page::settings);
      return;
    // Destroying the window leads to on_destroyed, which saves the position and clears the handle.
    case id_close_card: return gui::destroy_window(card);
    default:
      // Anything that is not a plain move between pages goes to card_phone_command, which answers
      // with the page to show next, or none to stay.
      if (const card_page next = card_phone_command(card, current_page, command); next != card_page::none) {
        open_card_page(next);
      }
      return;
  }
}

// The page goes along with the index, since the same index means a different kind of row on each
// page.
void card_list_double_click(ui_window_id, int index) { card_call_double_click(current_page, index); }

void card_context_menu(ui_window_id card, int x, int y) { card_saved_message_menu(card, current_page, x, y); }

}  // namespace ui
