#pragma once
// What the card's buttons, its edit's Enter, a double-click on a call and the saved messages' context menu do.
// UI thread only. Every outcome the user sees is a status line text or a button caption. A command that acts on a
// list row hands the engine what identifies the row's item, for the engine to find it again: a worker may have
// added or dropped entries (and so shifted every index) since the page was built.
#include <array>
#include <cstdint>
#include <string>

#include "platform/gui/window.hpp"
#include "ui/card_ids.hpp"

namespace ui {

inline constexpr std::array<std::int32_t, 6> fee_steps = {1, 5, 10, 25, 50, 100};

// Leading, then trailing spaces and tabs removed.
std::string trim_spaces_tabs(const std::string& text);
// The first step above the fee, or 1 from 100 and above.
std::int32_t next_fee(std::int32_t fee);
// 50, 100, 150, 200, 50; any other value steps to 50.
std::int32_t next_volume(std::int32_t volume);
// "Calls to" and "Calls from": the same button again returns to every call.
call_filter_mode next_call_filter(call_filter_mode filter, call_filter_mode pressed);

// The commands of the page shown beyond page moves and Close; unknown commands do nothing. What the card is to
// show afterwards: a page to open (again) for the change to show, or card_page::none.
card_page card_phone_command(platform::gui::ui_window_id card, card_page page, int command);
// A double-click on a row of the page shown (index -1: not on a row): a call's transaction in the explorer.
void card_call_double_click(card_page page, int index);
// The saved messages' one-item menu: x, y in the list's coordinates, or -1, -1 for the keyboard.
void card_saved_message_menu(platform::gui::ui_window_id card, card_page page, int x, int y);

// Run on a worker; the card hears of a change through msg_card_change_done.
void add_contact_from_edit(platform::gui::ui_window_id card);
void remove_selected_contact(platform::gui::ui_window_id card);
void block_handle_from_edit(platform::gui::ui_window_id card);

// What a worker's msg_card_change_done asks of the card, when it still shows the page the change was made on.
inline constexpr std::uintptr_t card_change_clear_edit = 1;
inline constexpr std::uintptr_t card_change_focus_edit = 2;
constexpr std::uintptr_t card_change(card_page page, bool clear_edit) {
  return static_cast<std::uintptr_t>(page) << 2 | (clear_edit ? card_change_clear_edit : 0);
}
constexpr card_page card_change_page(std::uintptr_t change) { return static_cast<card_page>(change >> 2); }

}  // namespace ui
