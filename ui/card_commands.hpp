#pragma once
// What the card's buttons, its edit's Enter, a double-click on a call and the saved messages' context menu do.
// UI thread only. Every outcome the user sees is a status line text or a button caption. A command that acts on a
// list row hands the engine what identifies the row's item, for the engine to find it again: a worker may have
// added or dropped entries (and so shifted every index) since the page was built.
#include <array>
#include <cstdint>
#include <string>

#include "platform/gui/window.hpp"

namespace ui {

inline constexpr std::array<std::int32_t, 6> fee_steps = {1, 5, 10, 25, 50, 100};

// Leading, then trailing spaces and tabs removed.
std::string trim_spaces_tabs(const std::string& text);
// The first step above the fee, or 1 from 100 and above.
std::int32_t next_fee(std::int32_t fee);
// 50, 100, 150, 200, 50; any other value steps to 50.
std::int32_t next_volume(std::int32_t volume);
// "Calls to" (t 1) and "Calls from" (t 2): the same button again returns to every call.
std::int32_t next_call_filter(std::int32_t filter, std::int32_t t);
// A txid the explorer link is opened for: exactly 64 hexadecimal digits.
bool is_txid(const std::string& text);

// The commands beyond page moves and Close; unknown commands do nothing.
void card_phone_command(platform::gui::ui_window_id card, int command);
// A double-click on a list row (index -1: not on a row).
void card_list_double_click(platform::gui::ui_window_id card, int index);
// The saved messages' one-item menu: x, y in the list's coordinates, or -1, -1 for the keyboard.
void card_saved_message_menu(platform::gui::ui_window_id card, int x, int y);

// Run on a worker; the card hears of a change through msg_card_change_done.
void add_contact_from_edit();
void remove_selected_contact();
void block_handle_from_edit();

// What a worker's msg_card_change_done asks of the card, when it still shows the page the change was made on.
inline constexpr std::uintptr_t card_change_clear_edit = 1;
inline constexpr std::uintptr_t card_change_focus_edit = 2;
constexpr std::uintptr_t card_change(int page, bool clear_edit) {
  return static_cast<std::uintptr_t>(page) << 2 | (clear_edit ? card_change_clear_edit : 0);
}
void on_card_change_done(platform::gui::ui_window_id card, std::uintptr_t change);
void unblock_selected_handle();

}  // namespace ui
