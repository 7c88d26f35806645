#pragma once
// The card's names for its pages, its controls and its call filter. The control numbers are what the window layer
// hands back with a click, and the test programs find the controls by them: they stay as they are.
#include <cstdint>

namespace ui {

// The card's pages, in the order of their titles.
enum class card_page : int {
  none = 0,  // before the first page is opened
  contacts = 1,
  answer_phone = 2,
  saved_messages = 3,
  settings = 4,
  call_history = 5,
  fee_list = 6,
  blocked = 7,
  sounds = 8,
  fees = 9,
  options = 10,
  themes = 11,
};

inline constexpr card_page card_first_page = card_page::contacts;
inline constexpr card_page card_last_page = card_page::themes;
inline bool is_card_page(card_page page) { return page >= card_first_page && page <= card_last_page; }
// Contacts, Answer-phone, Saved messages, Call history, Fee list and Blocked show the list; the rest are menus of
// buttons.
inline bool is_list_page(card_page page) {
  return (page >= card_page::contacts && page <= card_page::saved_messages) ||
         (page >= card_page::call_history && page <= card_page::blocked);
}
// The menus that the Back button returns from to Settings.
inline bool is_settings_menu(card_page page) { return page >= card_page::sounds && page <= card_page::themes; }

// The card's controls.
enum card_control : int {
  card_list_id = 2001,
  id_use_contact = 2002,
  id_save_message = 2003,
  id_delete_message = 2004,
  id_play_message = 2005,
  id_answer_phone_switch = 2006,
  id_open_saved_messages = 2008,
  id_open_call_history = 2009,
  id_theme_blue = 2010,
  id_theme_rose = 2011,
  id_theme_gold = 2012,
  id_theme_green = 2013,
  id_notifications = 2014,
  id_display_unit = 2015,
  id_startup_entry = 2016,
  id_close_card = 2017,
  id_output_device = 2018,
  id_stop_playback = 2019,
  id_calls_to = 2020,
  id_calls_from = 2021,
  id_pause_playback = 2022,
  id_show_all_calls = 2023,
  id_hide_call = 2024,
  id_volume = 2025,
  id_open_fee_list = 2026,
  id_add_contact = 2027,
  id_remove_contact = 2028,
  id_connection_fee = 2029,
  id_open_blocked = 2030,
  id_block_handle = 2031,
  id_unblock_handle = 2032,
  id_record_greeting = 2033,
  id_play_greeting = 2034,
  id_open_sounds = 2035,
  id_open_fees = 2036,
  id_open_options = 2037,
  id_open_themes = 2038,
  id_theme_black_gold = 2039,
  id_back_to_settings = 2040,
  id_delete_greeting = 2041,
  card_edit_id = 2100,  // a number no button or command uses: typing selects no command
};

// Every button, in the order the card creates them.
inline constexpr card_control card_buttons_in_order[] = {
    id_use_contact,     id_save_message,     id_delete_message,      id_play_message,
    id_pause_playback,  id_stop_playback,    id_answer_phone_switch, id_open_saved_messages,
    id_record_greeting, id_play_greeting,    id_delete_greeting,     id_open_call_history,
    id_close_card,      id_calls_to,         id_calls_from,          id_show_all_calls,
    id_hide_call,       id_notifications,    id_display_unit,        id_startup_entry,
    id_output_device,   id_volume,           id_open_fee_list,       id_connection_fee,
    id_add_contact,     id_remove_contact,   id_open_blocked,        id_open_sounds,
    id_open_fees,       id_open_options,     id_open_themes,         id_block_handle,
    id_unblock_handle,  id_theme_blue,       id_theme_rose,          id_theme_gold,
    id_theme_green,     id_theme_black_gold, id_back_to_settings,
};

// Which calls the Call history page lists. Not saved.
enum class call_filter_mode : std::int32_t {
  all = 0,          // every call not hidden
  outgoing = 1,     // "Calls to"
  incoming = 2,     // "Calls from"
  with_hidden = 3,  // every call, the hidden ones too
};

}  // namespace ui
