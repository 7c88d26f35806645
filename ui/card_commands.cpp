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
#include "ui/card_layout.hpp"
#include "ui/card_rows.hpp"
#include "ui/card_window.hpp"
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

constexpr std::size_t edit_limit = 179;  // characters read from the handle edit

void status(const std::string& text) { phone::set_status_text(text); }

int selection(ui_window_id card) { return card != 0 ? gui::list_selection(card, card_list_id) : -1; }

const list_row* selected_row(ui_window_id card) {
  const int s = selection(card);
  return s >= 0 && static_cast<std::size_t>(s) < list_rows.size() ? &list_rows[static_cast<std::size_t>(s)] : nullptr;
}

// At most the first 179 characters (not bytes) of the edit, trimmed.
std::string edit_text(ui_window_id card) {
  const std::string text = gui::control_text(card, card_edit_id);
  std::size_t chars = 0, end = 0;
  for (; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && chars++ == edit_limit) break;
  }
  return trim_spaces_tabs(text.substr(0, end));
}

// The stored item a row was built from, for the engine to find again wherever it is now.
phone::stored_item_key inbox_key(const list_row& row) {
  return {row.kind == row_placeholder ? -1 : row.number, row.item_id, row.item_time, {}};
}

phone::stored_item_key saved_key(const list_row& row) {
  return {row.kind == row_saved_message ? row.ref : -1, row.item_id, 0, {}};
}

phone::stored_item_key call_key(const list_row& row) {
  return {row.kind == row_placeholder ? -1 : row.ref, row.item_id, row.item_time, row.item_txid};
}

void open_explorer(const std::string& txid) {
  std::string error;
  gui::open_web_page(platform::current_network().explorer_base_url + "/tx/" + txid, error);
}

void save_setting() { phone::save_all_soon(); }

void start_detached(void (*body)()) { std::thread(body).detach(); }

int show_output_menu(const std::vector<phone::audio::output_menu_item>& items) {
  const ui_window_id card = card_window();
  if (card == 0) return 0;
  std::vector<gui::menu_item> menu;
  for (const auto& item : items) menu.push_back({item.command, item.text, item.checked, true, false});
  const gui::ui_rect button = gui::control_rect(card, 2018);
  return gui::popup_menu(card, menu, button.x, button.y + button.height);
}

void cycle_notifications(ui_window_id card) {
  phone::notify_mode = (phone::notify_mode + 1) % 4;
  save_setting();
  gui::set_control_text(card, 2014, notify_caption(phone::notify_mode));
}

void switch_display_unit(ui_window_id card) {
  phone::display_bsv = !phone::display_bsv;
  save_setting();
  gui::set_control_text(card, 2015, phone::display_bsv ? "Display BSV" : "Display sats");
  const bool connected = phone::wallet_view_connected();
  {
    std::lock_guard lock(phone::state_mutex);
    if (phone::balance_known && connected) {
      const std::string amount = phone::format_amount(phone::balance_sats);
      phone::identity_line = phone::own_handle.empty() ? amount : phone::own_handle + "   " + amount;
    }
  }
  if (const ui_window_id main = main_window(); main != 0) gui::invalidate_window(main);
}

void switch_startup(ui_window_id card) {
  std::string error;  // the caption reports what the desktop holds afterwards, whatever happened
  if (startup_entry_exists()) {
    gui::remove_autostart_entry(error);
  } else if (const std::string program = exe_path(); !program.empty()) {
    gui::write_autostart_entry(program, error);
  }
  gui::set_control_text(card, 2016, startup_entry_exists() ? "Remove from Startup" : "Add to Startup");
}

void choose_output(ui_window_id card) {
  if (!phone::audio::choose_output_device(&show_output_menu)) return;
  save_setting();
  gui::set_control_text(card, 2018, phone::audio::output_device_label());
}

void cycle_volume(ui_window_id card) {
  const std::int32_t now = next_volume(phone::volume_percent.load());
  phone::volume_percent.exchange(now);
  gui::set_control_text(card, 2025, volume_caption(now));
  save_setting();
}

void step_fee(ui_window_id card) {
  std::int32_t fee = 0;
  {
    std::lock_guard lock(phone::state_mutex);
    fee = phone::phone_fee = next_fee(phone::phone_fee);
    phone::save_all_soon();
  }
  gui::set_control_text(card, 2029, fee_caption(fee));
  start_detached(&phone::fee_publish_thread);
}

void pick_theme(int index) {
  phone::theme_index = index;
  save_setting();
  apply_theme();
}

void use_contact(ui_window_id card) {
  const list_row* row = selected_row(card);
  if (current_page != 1 || row == nullptr) return;
  const std::vector<phone::contact> contacts = phone::read_wallet_view().contacts;
  const bool listed = std::any_of(contacts.begin(), contacts.end(),
                                  [&](const phone::contact& c) { return c.dest == row->item_id; });
  if (const ui_window_id main = main_window(); listed && main != 0) {
    gui::set_control_text(main, id_handle_edit, row->item_id);
  }
}

void save_message(ui_window_id card) {
  const list_row* row = selected_row(card);
  if (current_page != 2 || row == nullptr) return;
  const std::optional<std::int32_t> number = phone::save_inbox_message(inbox_key(*row));
  if (!number) return;
  status("Saved as message " + std::to_string(*number) + ".");
}

void delete_message(ui_window_id card) {
  const list_row* row = selected_row(card);
  if (row == nullptr) return;
  if (current_page == 2) {
    phone::delete_inbox_message(inbox_key(*row));
  } else if (current_page == 3) {
    phone::delete_saved_message(saved_key(*row));
  }
  open_card_page(current_page);
}

void show_playback_state(ui_window_id card) {
  gui::set_control_text(card, 2005, phone::audio::playback_playing.load() ? "Playing" : "Play");
  gui::set_control_text(card, 2022, phone::audio::playback_pause_button_text());
  if (const ui_window_id main = main_window(); main != 0) gui::invalidate_window(main);
}

void play_message(ui_window_id card) {
  const list_row* row = selected_row(card);
  if (row == nullptr) return;
  phone::message_voice voice;
  if (current_page == 2) {
    voice = phone::inbox_message_voice(inbox_key(*row));
  } else if (current_page == 3) {
    voice = phone::saved_message_voice(saved_key(*row));
  }
  if (voice.audio.empty()) {
    return status(phone::wallet_view_connected() ? "That row has no message." : "Connect Keldra as the recipient.");
  }
  if (voice.codec != "ima" && !phone::audio::gsm_codec_open()) return status("Could not open playback.");
  const phone::audio::playback_start_result result = phone::audio::start_message_playback(voice.codec, voice.audio);
  // A failed start may already have ended the message that was playing or paused: the captions and the main
  // window's playback time follow what the player does now, whatever the outcome.
  show_playback_state(card);
  switch (result) {
    case phone::audio::playback_start_result::started:
      wake_main_clock();
      return;
    case phone::audio::playback_start_result::no_output: return status("Could not open the speakers.");
    case phone::audio::playback_start_result::nothing_to_play: return status("Could not play that message.");
  }
}

void stop_message(ui_window_id card) {
  phone::audio::stop_playback();
  show_playback_state(card);
}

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

void filter_calls(ui_window_id card, std::int32_t t) {
  call_filter = next_call_filter(call_filter, t);
  gui::invalidate_window(card);
  open_card_page(5);
}

void show_all_calls() {
  if (current_page != 5) return;
  const bool listing_hidden = call_filter == 0;
  call_filter = listing_hidden ? 3 : 0;
  if (listing_hidden) status("Hidden calls are listed.");
  open_card_page(5);
}

void hide_call(ui_window_id card) {
  if (current_page != 5) return;
  const list_row* row = selected_row(card);
  if (row == nullptr || row->kind == row_placeholder) return status("Select a call first.");
  const std::optional<bool> hidden = phone::toggle_call_hidden(call_key(*row));
  if (!hidden) return;
  status(*hidden ? "Call hidden. Show all lists it." : "Call shown.");
  open_card_page(5);
}

}  // namespace

std::string trim_spaces_tabs(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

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
    default: return 50;
  }
}

std::int32_t next_call_filter(std::int32_t filter, std::int32_t t) { return filter == t ? 0 : t; }

bool is_txid(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Add, Remove and Block change the wallet, whose lock a broadcast may hold for as long as the network takes: they
// run on a worker, which reports in the status line and posts msg_card_change_done for the card to show the change.
void add_contact_from_edit() {
  const ui_window_id card = card_window();
  if (card == 0) return;
  phone::start_worker([typed = edit_text(card)] {
    if (!phone::services().wallet_connected()) return status("Connect Keldra first.");
    if (typed.empty()) {
      status("Type a handle to add.");
      return phone::post_to_card(phone::msg_card_change_done, card_change(1, false) | card_change_focus_edit);
    }
    const std::string lowered = wallet::lowercase(typed);
    const std::string key = phone::block_key(typed);
    std::vector<phone::contact> contacts;
    phone::services().list_contacts(contacts);
    for (const phone::contact& c : contacts) {
      if (wallet::lowercase(c.dest) == lowered || phone::block_key(c.dest) == key) {
        return status("Already in contacts.");
      }
    }
    const std::string reply = phone::services().add_contact(typed, "");
    if (!reply.starts_with("success")) return status(reply);
    phone::refresh_wallet_view();
    status("Added " + typed + ".");
    phone::post_to_card(phone::msg_card_change_done, card_change(1, true));
  });
}

void remove_selected_contact() {
  const list_row* row = selected_row(card_window());
  if (row == nullptr || row->kind != row_handle) return status("Pick a contact first.");
  phone::start_worker([dest = row->item_id] {
    const std::string reply = phone::services().remove_contact(dest);
    if (!reply.starts_with("success")) return status(reply);
    phone::refresh_wallet_view();
    status("Removed " + dest + ".");
    phone::post_to_card(phone::msg_card_change_done, card_change(1, false));
  });
}

void block_handle_from_edit() {
  const ui_window_id card = card_window();
  if (card == 0) return;
  const std::string key = phone::block_key(edit_text(card));
  phone::start_worker([key] {
    if (!phone::services().wallet_connected()) return status("Connect Keldra first.");
    std::string alias;
    {
      std::unique_lock lock(phone::wallet_mutex);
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
      return phone::post_to_card(phone::msg_card_change_done, card_change(7, false) | card_change_focus_edit);
    }
    phone::block_outcome outcome = phone::block_outcome::already_blocked;
    {
      std::lock_guard lock(phone::state_mutex);
      if (key == phone::block_key(phone::own_handle)) {
        phone::set_status_text_locked("That's you.");
        return;
      }
      outcome = phone::block_handle_locked(key);
      if (outcome == phone::block_outcome::added) phone::save_all_soon();
    }
    if (outcome == phone::block_outcome::already_blocked) return status("Already blocked.");
    status("Blocked " + key + ".");
    phone::post_to_card(phone::msg_card_change_done, card_change(7, true));
  });
}

void on_card_change_done(ui_window_id card, std::uintptr_t change) {
  const int page = static_cast<int>(change >> 2);
  if (current_page != page) return;
  if ((change & card_change_focus_edit) != 0) return gui::focus_control(card, card_edit_id);
  if ((change & card_change_clear_edit) != 0) gui::set_control_text(card, card_edit_id, "");
  open_card_page(page);
}

void unblock_selected_handle() {
  const list_row* row = selected_row(card_window());
  bool removed = false;
  std::string key;
  if (row != nullptr && row->kind == row_handle) {
    key = phone::block_key(row->item_id);
    std::lock_guard lock(phone::state_mutex);
    removed = phone::unblock_handle_locked(key);
    if (removed) phone::save_all_soon();
  }
  if (!removed) return status("Pick a handle first.");
  status("Unblocked " + key + ".");
  open_card_page(7);
}

void card_phone_command(ui_window_id card, int command) {
  switch (command) {
    case 2014: return cycle_notifications(card);
    case 2015: return switch_display_unit(card);
    case 2016: return switch_startup(card);
    case 2018: return choose_output(card);
    case 2025: return cycle_volume(card);
    case 2029: return step_fee(card);
    case 2010: case 2011: case 2012: case 2013: return pick_theme(command - 2010);
    case 2039: return pick_theme(4);
    case 2006: return phone::toggle_answer_phone();
    case 2002: return use_contact(card);
    case 2027:
      if (current_page == 1) add_contact_from_edit();
      return;
    case 2028:
      if (current_page == 1) remove_selected_contact();
      return;
    case 2031:
      if (current_page == 7) block_handle_from_edit();
      return;
    case 2032:
      if (current_page == 7) unblock_selected_handle();
      return;
    case 2003: return save_message(card);
    case 2004: return delete_message(card);
    case 2005: return play_message(card);
    case 2022:
      phone::audio::toggle_playback_pause();
      return gui::set_control_text(card, 2022, phone::audio::playback_pause_button_text());
    case 2019: return stop_message(card);
    case 2033:
      if (current_page == 2) record_greeting();
      return;
    case 2034:
      if (current_page == 2) start_detached(&phone::play_own_greeting_worker);
      return;
    case 2041:
      if (current_page == 2) start_detached(&phone::delete_greeting);
      return;
    case 2020: return filter_calls(card, 1);
    case 2021: return filter_calls(card, 2);
    case 2023: return show_all_calls();
    case 2024: return hide_call(card);
    default: return;
  }
}

void card_list_double_click(ui_window_id, int index) {
  if (current_page != 5 || index < 0 || static_cast<std::size_t>(index) >= list_rows.size()) return;
  const std::string txid = phone::call_txid(call_key(list_rows[static_cast<std::size_t>(index)]));
  if (!is_txid(txid)) return status("That call has no transaction.");
  open_explorer(txid);
}

void card_saved_message_menu(ui_window_id card, int x, int y) {
  if (current_page != 3 || !gui::control_exists(card, card_list_id)) return;
  int index = -1;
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
  gui::list_select(card, card_list_id, index);
  const std::string txid = phone::saved_message_txid(saved_key(row));
  if (!is_txid(txid)) return status("That message has no transaction.");
  const gui::ui_rect list = gui::control_rect(card, card_list_id);
  if (gui::popup_menu(card, {{1, txid}}, list.x + x, list.y + y) == 1) open_explorer(txid);
}

}  // namespace ui
