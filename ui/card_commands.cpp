/*
 * Carries out what the user does on the card: button presses, a double click on a call and the
 * menu of a saved message. card_phone_command sends each button id to its handler, which reads the
 * selected row from list_rows, turns it into a key for the engine and reports in the status line.
 * Quick changes are made at once under phone::state_mutex, while those that touch the wallet run
 * on a worker and post msg_card_change_done when the card has something to show. The card_page
 * handed back names the page whose rows may have changed, or none.
 */
#include "ui/card_commands.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "phone/answer_phone.hpp"
#include "phone/audio/codec.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/audio/playback.hpp"
#include "phone/blocking.hpp"
#include "phone/call_state.hpp"
#include "phone/calling.hpp"
#include "phone/greetings.hpp"
#include "phone/phone_record.hpp"
#include "phone/service_loop.hpp"
#include "phone/services.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/store_edits.hpp"
#include "phone/wallet_view.hpp"
#include "phone/window_events.hpp"
#include "phone/worker_threads.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/dialogs.hpp"
#include "platform/gui/list.hpp"
#include "platform/gui/shell.hpp"
#include "platform/network_settings.hpp"
#include "platform/text.hpp"
#include "ui/card_captions.hpp"
#include "ui/card_rows.hpp"
#include "ui/main_layout.hpp"
#include "ui/main_window.hpp"
#include "ui/palette.hpp"
#include "ui/startup_entry.hpp"
#include "ui/ui_state.hpp"
#include "wallet/text.hpp"

namespace ui {

namespace gui = platform::gui;
using gui::ui_window_id;

namespace {

void status(const std::string& text) { phone::set_status_text(text); }

int selection(ui_window_id card) { return card != 0 ? gui::list_selection(card, card_list_id) : -1; }

// The pointer leads into list_rows and holds only until the rows are rebuilt, so work that
// outlives the call has to copy what it needs. The bound check covers a selection that lies past
// the rows held now; no selection is -1 and gives null.
const list_row* selected_row(ui_window_id card) {
  const int s = selection(card);
  return s >= 0 && static_cast<std::size_t>(s) < list_rows.size() ? &list_rows[static_cast<std::size_t>(s)] : nullptr;
}

// At most as many characters (not bytes) of the edit as a typed handle may have, trimmed.
std::string edit_text(ui_window_id card) {
  // The cut comes before the trim, so leading blanks use up part of the limit: with two spaces in
  // front, two characters fewer of the handle itself can be kept.
  return trim_spaces_tabs(platform::first_characters(gui::control_text(card, card_edit_id), phone::typed_handle_limit));
}

// The stored item a row was built from, for the engine to find again wherever it is now.
phone::stored_item_key inbox_key(const list_row& row) {
  // A placeholder stands for no stored message, so it gets -1 where a real row gives its number.
  return {row.kind == row_placeholder ? -1 : row.number, row.item_id, row.item_time, {}};
}

phone::stored_item_key saved_key(const list_row& row) {
  // Saved messages are looked up without a time, which stays 0; any row of another kind gets -1 as
  // its reference.
  return {row.kind == row_saved_message ? row.ref : -1, row.item_id, 0, {}};
}

phone::stored_item_key call_key(const list_row& row) {
  // Calls are the one kind of item whose key also carries the transaction id.
  return {row.kind == row_placeholder ? -1 : row.ref, row.item_id, row.item_time, row.item_txid};
}

void open_explorer(const std::string& txid) {
  std::string error;
  gui::open_web_page(platform::current_network().explorer_base_url + "/tx/" + txid, error);
}

void save_setting() { phone::save_all_soon(); }

// Takes a plain function pointer, so the body cannot capture anything of the card, which may be
// closed before the thread ends.
void start_detached(void (*body)()) { std::thread(body).detach(); }

// Handed to choose_output_device as a callback without a card argument, so it finds the card
// through phone::card_hwnd. With no card open it returns 0, as for a menu closed without a choice.
// The menu opens at the button's lower left corner: a button at y 40 with a height of 24 puts it
// at y 64.
int show_output_menu(const std::vector<phone::audio::output_menu_item>& items) {
  const auto card = static_cast<ui_window_id>(phone::card_hwnd.load());
  if (card == 0 || !gui::window_exists(card)) return 0;
  std::vector<gui::menu_item> menu;
  for (const auto& item : items) menu.push_back({item.command, item.text, item.checked, true, false});
  const gui::ui_rect button = gui::control_rect(card, id_output_device);
  return gui::popup_menu(card, menu, button.x, button.y + button.height);
}

void cycle_notifications(ui_window_id card) {
  // The remainder takes the last mode, notification_mode_count - 1, back to 0.
  phone::notify_mode = (phone::notify_mode + 1) % phone::notification_mode_count;
  save_setting();
  gui::set_control_text(card, id_notifications, notify_caption(phone::notify_mode));
}

void switch_display_unit(ui_window_id card) {
  phone::display_bsv = !phone::display_bsv;
  save_setting();
  gui::set_control_text(card, id_display_unit, display_unit_caption(phone::display_bsv));
  // Asked before phone::state_mutex is taken, so the lock covers only the rewriting of the line.
  const bool connected = phone::wallet_view_connected();
  {
    std::lock_guard lock(phone::state_mutex);
    // Without a known balance or a connected wallet there is no amount to rewrite in the other
    // unit, and the line stays as it is.
    if (phone::balance_known && connected) {
      phone::identity_line = phone::identity_line_text(phone::own_handle, phone::balance_sats);
    }
  }
  if (const ui_window_id main = main_window(); main != 0) gui::invalidate_window(main);
}

void switch_startup(ui_window_id card) {
  std::string error;  // the caption reports what the desktop holds afterwards, whatever happened
  if (startup_entry_exists()) {
    gui::remove_autostart_entry(error);
  } else if (const std::string program = exe_path(); !program.empty()) {
    // With no program path nothing is written, and the caption below goes on offering what it
    // offered before.
    gui::write_autostart_entry(program, error);
  }
  gui::set_control_text(card, id_startup_entry, startup_caption(startup_entry_exists()));
}

void choose_output(ui_window_id card) {
  // A false result leaves the setting unsaved and the caption alone.
  if (!phone::audio::choose_output_device(&show_output_menu)) return;
  save_setting();
  gui::set_control_text(card, id_output_device, phone::audio::output_device_label());
}

void cycle_volume(ui_window_id card) {
  const std::int32_t now = next_volume(phone::volume_percent.load());
  phone::volume_percent.store(now);
  gui::set_control_text(card, id_volume, volume_caption(now));
  save_setting();
}

void step_fee(ui_window_id card) {
  std::int32_t fee = 0;
  {
    std::lock_guard lock(phone::state_mutex);
    // The new fee is stored and copied in one hold of the lock, so the caption shows the very
    // value this press set, even if the shared one changes afterwards.
    fee = phone::phone_fee = next_fee(phone::phone_fee);
    phone::save_all_soon();
  }
  gui::set_control_text(card, id_connection_fee, fee_caption(fee));
  // Started once the lock is released, on a thread of its own, so the window does not wait for the
  // publishing.
  start_detached(&phone::fee_publish_thread);
}

void pick_theme(int index) {
  phone::theme_index = index;
  save_setting();
  apply_theme();
}

// Copies the selected handle into the main window's edit, but only while the wallet view still
// lists it as a contact. A row that has gone stale, or one that is no contact at all, therefore
// changes nothing.
void use_contact(ui_window_id card, card_page page) {
  const list_row* row = selected_row(card);
  if (page != card_page::contacts || row == nullptr) return;
  const std::vector<phone::contact> contacts = phone::read_wallet_view().contacts;
  const bool listed =
      std::any_of(contacts.begin(), contacts.end(), [&](const phone::contact& c) { return c.dest == row->item_id; });
  if (const ui_window_id main = main_window(); listed && main != 0) {
    gui::set_control_text(main, id_handle_edit, row->item_id);
  }
}

void save_message(ui_window_id card, card_page page) {
  const list_row* row = selected_row(card);
  if (page != card_page::answer_phone || row == nullptr) return;
  // Without a number nothing was saved, and no success is reported here.
  const std::optional<std::int32_t> number = phone::save_inbox_message(inbox_key(*row));
  if (!number) return;
  status("Saved as message " + std::to_string(*number) + ".");
}

// Returns the page after a delete request whether or not the engine still found the item, so a row
// that had already gone can leave the list too. Only a missing selection gives none.
card_page delete_message(ui_window_id card, card_page page) {
  const list_row* row = selected_row(card);
  if (row == nullptr) return card_page::none;
  if (page == card_page::answer_phone) {
    phone::delete_inbox_message(inbox_key(*row));
  } else if (page == card_page::saved_messages) {
    phone::delete_saved_message(saved_key(*row));
  }
  return page;
}

// Takes both captions from the player itself rather than from the button pressed, so starting,
// failing to start and stopping can share it.
void show_playback_state(ui_window_id card) {
  gui::set_control_text(card, id_play_message, phone::audio::playback_playing.load() ? "Playing" : "Play");
  gui::set_control_text(card, id_pause_playback, phone::audio::playback_pause_button_text());
  if (const ui_window_id main = main_window(); main != 0) gui::invalidate_window(main);
}

// Works in three steps: fetch the recording for the row, make sure its codec can be used, then
// hand it to the player. On a page without messages the voice stays empty and the press ends at
// the first check.
void play_message(ui_window_id card, card_page page) {
  const list_row* row = selected_row(card);
  if (row == nullptr) return;
  phone::message_voice voice;
  if (page == card_page::answer_phone) {
    voice = phone::inbox_message_voice(inbox_key(*row));
  } else if (page == card_page::saved_messages) {
    voice = phone::saved_message_voice(saved_key(*row));
  }
  if (voice.audio.empty()) {
    return status(phone::wallet_view_connected() ? "That row has no message." : "Connect Keldra as the recipient.");
  }
  // "ima" audio does not need the GSM codec, so only other codecs are checked. Checking before the
  // start means that a missing codec leaves a message that is already playing undisturbed.
  if (voice.codec != "ima" && !phone::audio::gsm_codec_open()) return status("Could not open playback.");
  const phone::audio::playback_start_result result = phone::audio::start_message_playback(voice.codec, voice.audio);
  // A failed start may already have ended the message that was playing or paused: the captions and the main
  // window's playback time follow what the player does now, whatever the outcome.
  show_playback_state(card);
  switch (result) {
    case phone::audio::playback_start_result::started: wake_main_clock(); return;
    case phone::audio::playback_start_result::no_output: return status("Could not open the speakers.");
    case phone::audio::playback_start_result::nothing_to_play: return status("Could not play that message.");
  }
}

void stop_message(ui_window_id card) {
  phone::audio::stop_playback();
  show_playback_state(card);
}

// One button both starts and ends a recording. The state is copied under the lock and acted on
// after its release, since hanging up and recording run on threads of their own. In any state
// other than idle or recording, such as during a call, the press does nothing.
void record_greeting() {
  std::int32_t state = 0;
  {
    std::lock_guard lock(phone::state_mutex);
    state = phone::call_state;
  }
  if (state == phone::call_recording_greeting) {
    std::thread([] { phone::hang_up(); }).detach();
  } else if (state == phone::call_idle) {
    start_detached(&phone::record_greeting_worker);
  }
}

card_page filter_calls(ui_window_id card, call_filter_mode shown) {
  call_filter = next_call_filter(call_filter, shown);
  gui::invalidate_window(card);
  return card_page::call_history;
}

// Switches between two views: from "all" to the list with hidden calls, and from anything else
// back to "all". Starting at outgoing calls, the first press shows all, the second adds the hidden
// ones and the third takes them out again.
card_page show_all_calls(card_page page) {
  if (page != card_page::call_history) return card_page::none;
  const bool listing_hidden = call_filter == call_filter_mode::all;
  call_filter = listing_hidden ? call_filter_mode::with_hidden : call_filter_mode::all;
  if (listing_hidden) status("Hidden calls are listed.");
  return card_page::call_history;
}

// The engine's answer has three outcomes: true means the call is now hidden, false that it is
// shown again, and no value that nothing was toggled, in which case the list and the status line
// stay as they are.
card_page hide_call(ui_window_id card, card_page page) {
  if (page != card_page::call_history) return card_page::none;
  const list_row* row = selected_row(card);
  if (row == nullptr || row->kind == row_placeholder) {
    status("Select a call first.");
    return card_page::none;
  }
  const std::optional<bool> hidden = phone::toggle_call_hidden(call_key(*row));
  if (!hidden) return card_page::none;
  status(*hidden ? "Call hidden. Show all lists it." : "Call shown.");
  return card_page::call_history;
}

}  // namespace

std::string trim_spaces_tabs(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // Text of blanks alone has no first character to start from, and substr would throw on npos.
  if (first == std::string::npos) return {};
  // For two spaces, "bob" and a tab, first is 2 and the last non-blank is at 4, so 4 - 2 + 1 = 3
  // characters are kept.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Picks the first step above the fee, which relies on fee_steps being in rising order and not
// empty. A fee between two steps moves up to the nearer higher one, and one at or past the top
// returns to the first: with steps of 1, 5 and 10, say, 3 gives 5 and 10 gives 1.
std::int32_t next_fee(std::int32_t fee) {
  for (const std::int32_t step : fee_steps) {
    if (step > fee) return step;
  }
  return fee_steps.front();
}

std::int32_t next_volume(std::int32_t volume) {
  switch (volume) {
    case 50: return 100;
    case 100: return 150;
    case 150: return 200;
    // Both 200 and a value outside the cycle, such as 75, go to 50, so an odd stored volume falls
    // into the cycle at the next press.
    default: return 50;
  }
}

// Pressing the button of the filter already in force switches it off; pressing the other one
// replaces it without passing through "all".
call_filter_mode next_call_filter(call_filter_mode filter, call_filter_mode pressed) {
  return filter == pressed ? call_filter_mode::all : pressed;
}

// Add, Remove and Block change the wallet, whose lock a broadcast may hold for as long as the network takes: they
// run on a worker, which reports in the status line and posts msg_card_change_done for the card to show the change.
void add_contact_from_edit(ui_window_id card) {
  if (card == 0) return;
  // The edit is read here, while the capture is built on the calling thread; the worker sees only
  // the copied text and never touches the control.
  phone::start_worker([typed = edit_text(card)] {
    if (!phone::services().wallet_connected()) return status("Connect Keldra first.");
    if (typed.empty()) {
      status("Type a handle to add.");
      // Nothing was added, but the message is still posted because it carries the request to put
      // the focus in the edit.
      return phone::post_to_card(phone::msg_card_change_done,
                                 card_change(card_page::contacts, false) | card_change_focus_edit);
    }
    const std::string lowered = wallet::lowercase(typed);
    const std::string key = phone::block_key(typed);
    std::vector<phone::contact> contacts;
    phone::services().list_contacts(contacts);
    for (const phone::contact& c : contacts) {
      // Either match makes a duplicate: the same name apart from letter case, or two spellings
      // that phone::block_key reduces to one key.
      if (wallet::lowercase(c.dest) == lowered || phone::block_key(c.dest) == key) {
        return status("Already in contacts.");
      }
    }
    const std::string reply = phone::services().add_contact(typed, "");
    // A reply that does not begin with "success" is itself the text shown to the user.
    if (!reply.starts_with("success")) return status(reply);
    // Comes before the post, so that the card finds the new contact in the wallet view when it
    // handles the message.
    phone::refresh_wallet_view();
    status("Added " + typed + ".");
    phone::post_to_card(phone::msg_card_change_done, card_change(card_page::contacts, true));
  });
}

// Only a handle row can be removed, which keeps placeholders out. The handle is copied into the
// worker because the row may be rebuilt before the worker reads it.
void remove_selected_contact(ui_window_id card) {
  const list_row* row = selected_row(card);
  if (row == nullptr || row->kind != row_handle) return status("Pick a contact first.");
  phone::start_worker([dest = row->item_id] {
    const std::string reply = phone::services().remove_contact(dest);
    if (!reply.starts_with("success")) return status(reply);
    phone::refresh_wallet_view();
    status("Removed " + dest + ".");
    phone::post_to_card(phone::msg_card_change_done, card_change(card_page::contacts, false));
  });
}

// The worker goes through the wallet first and the engine second: it learns the published handle
// under phone::wallet_mutex, switches to that handle, and only then changes the blocked list under
// phone::state_mutex. The two locks are never held together here.
void block_handle_from_edit(ui_window_id card) {
  if (card == 0) return;
  const std::string key = phone::block_key(edit_text(card));
  phone::start_worker([key] {
    if (!phone::services().wallet_connected()) return status("Connect Keldra first.");
    std::string alias;
    {
      std::unique_lock lock(phone::wallet_mutex);
      // When the wallet does not load, alias stays empty and the check below ends the work.
      if (phone::services().load_wallet()) {
        phone::services().ensure_paymail_alias();
        alias = phone::paymail_alias;
      }
    }
    // Without a published handle there is no store to keep the block in: signing the store out and reporting a
    // block that is never saved would mislead.
    if (alias.empty()) return status(phone::status_connect_with_handle);
    phone::switch_handle(alias);
    if (key.empty()) {
      status("Type a handle to block.");
      return phone::post_to_card(phone::msg_card_change_done,
                                 card_change(card_page::blocked, false) | card_change_focus_edit);
    }
    phone::block_outcome outcome = phone::block_outcome::already_blocked;
    {
      std::lock_guard lock(phone::state_mutex);
      // Both sides pass through phone::block_key, so another spelling of the user's own handle is
      // caught as well.
      if (key == phone::block_key(phone::own_handle)) {
        // phone::state_mutex is held at this point, hence the locked form in place of status.
        phone::set_status_text_locked("That's you.");
        return;
      }
      outcome = phone::block_handle_locked(key);
      // An unchanged list needs no save; a repeated block ends with its message below and posts
      // nothing to the card.
      if (outcome == phone::block_outcome::added) phone::save_all_soon();
    }
    if (outcome == phone::block_outcome::already_blocked) return status("Already blocked.");
    status("Blocked " + key + ".");
    phone::post_to_card(phone::msg_card_change_done, card_change(card_page::blocked, true));
  });
}

// Needs no wallet, so it runs at once on the calling thread and hands the page back instead of
// posting a message. No selection, a placeholder and a handle that is no longer blocked all end in
// the same request to pick one.
card_page unblock_selected_handle(ui_window_id card) {
  const list_row* row = selected_row(card);
  bool removed = false;
  std::string key;
  if (row != nullptr && row->kind == row_handle) {
    key = phone::block_key(row->item_id);
    // Held to the end of this block only, so the status calls below run without it.
    std::lock_guard lock(phone::state_mutex);
    removed = phone::unblock_handle_locked(key);
    if (removed) phone::save_all_soon();
  }
  if (!removed) {
    status("Pick a handle first.");
    return card_page::none;
  }
  status("Unblocked " + key + ".");
  return card_page::blocked;
}

// Commands that depend on a page check it here or in their handler, so an id arriving while
// another page is shown is ignored. Settings apply on whichever page is open. Handlers that finish
// on a worker give none here, and the card learns of their change from the posted message.
card_page card_phone_command(ui_window_id card, card_page page, int command) {
  switch (command) {
    case id_notifications: cycle_notifications(card); return card_page::none;
    case id_display_unit: switch_display_unit(card); return card_page::none;
    case id_startup_entry: switch_startup(card); return card_page::none;
    case id_output_device: choose_output(card); return card_page::none;
    case id_volume: cycle_volume(card); return card_page::none;
    case id_connection_fee: step_fee(card); return card_page::none;
    case id_theme_blue:
    case id_theme_rose:
    case id_theme_gold:
    // The index is the distance from the blue id, so these four ids must stay consecutive and in
    // the order of the themes: blue gives 0 and green 3. Black-gold passes its index outright and
    // does not depend on where its id lies.
    case id_theme_green: pick_theme(command - id_theme_blue); return card_page::none;
    case id_theme_black_gold: pick_theme(4); return card_page::none;
    case id_answer_phone_switch: phone::toggle_answer_phone(); return card_page::none;
    case id_use_contact: use_contact(card, page); return card_page::none;
    case id_add_contact:
      if (page == card_page::contacts) add_contact_from_edit(card);
      return card_page::none;
    case id_remove_contact:
      if (page == card_page::contacts) remove_selected_contact(card);
      return card_page::none;
    case id_block_handle:
      if (page == card_page::blocked) block_handle_from_edit(card);
      return card_page::none;
    case id_unblock_handle: return page == card_page::blocked ? unblock_selected_handle(card) : card_page::none;
    case id_save_message: save_message(card, page); return card_page::none;
    case id_delete_message: return delete_message(card, page);
    case id_play_message: play_message(card, page); return card_page::none;
    case id_pause_playback:
      phone::audio::toggle_playback_pause();
      // Only the pause caption is refreshed here; the caption of the play button is left as it
      // was.
      gui::set_control_text(card, id_pause_playback, phone::audio::playback_pause_button_text());
      return card_page::none;
    case id_stop_playback: stop_message(card); return card_page::none;
    case id_record_greeting:
      if (page == card_page::answer_phone) record_greeting();
      return card_page::none;
    case id_play_greeting:
      if (page == card_page::answer_phone) start_detached(&phone::play_own_greeting_worker);
      return card_page::none;
    case id_delete_greeting:
      if (page == card_page::answer_phone) start_detached(&phone::delete_greeting);
      return card_page::none;
    case id_calls_to: return filter_calls(card, call_filter_mode::outgoing);
    case id_calls_from: return filter_calls(card, call_filter_mode::incoming);
    case id_show_all_calls: return show_all_calls(page);
    case id_hide_call: return hide_call(card, page);
    default: return card_page::none;
  }
}

// The index comes from the list control, so it is checked against the rows held now; a double
// click beside the rows may bring a negative one.
void card_call_double_click(card_page page, int index) {
  if (page != card_page::call_history || index < 0 || static_cast<std::size_t>(index) >= list_rows.size()) return;
  const std::string txid = phone::call_txid(call_key(list_rows[static_cast<std::size_t>(index)]));
  // Only 64 hexadecimal digits go on into the explorer's address; a call without a transaction
  // ends here.
  if (!wallet::is_hex64(txid)) return status("That call has no transaction.");
  open_explorer(txid);
}

void card_saved_message_menu(ui_window_id card, card_page page, int x, int y) {
  if (page != card_page::saved_messages || !gui::control_exists(card, card_list_id)) return;
  int index = -1;
  // The pair -1, -1 stands for a menu asked for without a mouse position, as from the keyboard. It
  // then opens below the selected row, slightly indented; with no selection or no visible
  // rectangle for it, no menu opens.
  if (x == -1 && y == -1) {
    index = gui::list_selection(card, card_list_id);
    gui::ui_rect item;
    if (index < 0 || !gui::list_item_rect(card, card_list_id, index, item)) return;
    x = item.x + S(12);
    y = item.y + item.height;
  } else {
    index = gui::list_item_at(card, card_list_id, x, y);
  }
  if (index < 0 || static_cast<std::size_t>(index) >= list_rows.size()) return;
  const list_row& row = list_rows[static_cast<std::size_t>(index)];
  if (row.kind == row_placeholder) return;
  // Moves the selection to the row under the pointer, so the highlighted row is the one the menu
  // speaks of.
  gui::list_select(card, card_list_id, index);
  const std::string txid = phone::saved_message_txid(saved_key(row));
  if (!wallet::is_hex64(txid)) return status("That message has no transaction.");
  const gui::ui_rect list = gui::control_rect(card, card_list_id);
  // x and y count from the list's corner and the menu wants the card's, so the list's origin is
  // added: a point at y 112 in a list that starts at y 50 becomes 162. The single item shows the
  // transaction id, and any result but its command 1 opens nothing. txid is a copy, so list_rows
  // is not needed again once the menu is open.
  if (gui::popup_menu(card, {{1, txid}}, list.x + x, list.y + y) == 1) open_explorer(txid);
}

}  // namespace ui
