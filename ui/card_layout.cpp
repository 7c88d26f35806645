/*
 * Works out where the card's controls go on each page and applies the result to the real window.
 * The geometry functions are pure arithmetic on a client size and a dpi; layout_card_page alone
 * touches controls. Menu pages take their height from the same button grid that later places their
 * buttons, and the Settings footer hangs from the bottom of that grid, so a change to the grid
 * moves all three together. List pages are instead built upwards from the bottom edge, with the
 * list taking what is left.
 */
#include "ui/card_layout.hpp"

#include <algorithm>
#include <initializer_list>

#include "platform/gui/controls.hpp"
#include "platform/gui/dpi.hpp"

namespace ui {

using platform::gui::ui_rect;
using platform::gui::ui_window_id;

namespace {

// Turns four edges into the x, y, width and height that ui_rect holds, so callers can think in
// right and bottom.
ui_rect edges(int left, int top, int right, int bottom) { return {left, top, right - left, bottom - top}; }

}  // namespace

std::string card_page_title(card_page page) {
  static constexpr const char* titles[] = {"",         "Contacts",     "Answer-phone", "Saved messages",
                                           "Settings", "Call history", "Fee list",     "Blocked",
                                           "Sounds",   "Fees",         "Options",      "Themes"};
  // The page test guards the array index; a new page needs its title here at the position of its
  // number.
  return is_card_page(page) ? titles[static_cast<int>(page)] : "";
}

button_rows button_rows_layout(int client_width, int count, int dpi) {
  const auto px = [dpi](int value) { return platform::gui::scale(value, dpi); };
  // At least one row must exist, as rows.back() below is undefined on an empty vector.
  count = std::clamp(count, 1, 6);
  button_rows out;
  // Height and gap are scaled apart and then added, so rounding leaves each gap the same. At 96
  // dpi the tops are 16, 70, 124 and so on, and six rows end at 328.
  const int step = px(42) + px(12);
  int top = px(16);
  for (int i = 0; i < count; ++i, top += step) {
    out.rows.push_back(edges(px(18), top, client_width - px(18), top + px(42)));
  }
  out.bottom = out.rows.back().y + out.rows.back().height;
  return out;
}

button_rows settings_rows_layout(int client_width, int dpi) { return button_rows_layout(client_width, 6, dpi); }

// Menu pages are 280 wide and as tall as their grid needs; the later assignments replace the
// general height set first. At 96 dpi Sounds, with three rows ending at 166, becomes 194 high, and
// Settings 328 + 78 = 406.
void card_client_size(card_page page, int& width, int& height, int dpi) {
  const auto px = [dpi](int value) { return platform::gui::scale(value, dpi); };
  using enum card_page;
  width = px(page == answer_phone ? 560 : (page == settings || page >= sounds) ? 280 : 460);
  height = px(page == call_history ? 520 : page == fee_list ? 420 : 460);
  // The 78 below the grid must hold the footer, whose clickable rectangle reaches 62 below it when
  // an update is offered.
  if (page == settings) height = settings_rows_layout(width, dpi).bottom + px(78);
  if (page == sounds || page == fees) height = button_rows_layout(width, 3, dpi).bottom + px(28);
  if (page == options) height = button_rows_layout(width, 4, dpi).bottom + px(28);
  if (page == themes) height = button_rows_layout(width, 6, dpi).bottom + px(28);
}

// At 96 dpi the grid ends at 328, so the rectangle runs from 342 to 364, or to 390 with an update.
// The taller one covers both painted lines, the shorter one stops before the second.
ui_rect card_footer_rect(int client_width, bool update_available, int dpi) {
  const auto px = [dpi](int value) { return platform::gui::scale(value, dpi); };
  const int bottom = settings_rows_layout(client_width, dpi).bottom;
  return edges(px(8), bottom + px(14), client_width - px(8), bottom + (update_available ? px(62) : px(36)));
}

card_page_places card_page_layout(card_page page, int W, int H, int dpi) {
  const auto px = [dpi](int value) { return platform::gui::scale(value, dpi); };
  // m the margin, h a button's height, g the gap between two rows of buttons. The rows count up from the bottom:
  // yB the bottom row, yA the row above it, yM the row above that; yF1 and yF2 the Call history's two filter rows;
  // yE the edit's top. w2 to w5: a button's width when two to five share a row (w2n: two, at least 72 wide).
  const int m = px(16), h = px(40), g = px(10), edit_h = px(36);
  // For a 460 high client at 96 dpi yB is 404, yA 354, yM 304 and yE 302. Contacts and Blocked use
  // yE and Answer-phone uses yM, so those two never meet on one page.
  const int yB = H - h - m;
  const int yA = yB - h - g;
  const int yM = yA - h - g;
  const int yF1 = yB - 2 * h - 2 * m;
  const int yF2 = yB - h - m;
  const int yE = yA - m - edit_h;
  const int w2 = (W - 3 * m) / 2;
  const int w2n = std::max(px(72), w2);
  // The minimum widths matter in a narrow client only: at 560 wide, five buttons share 560 - 96 =
  // 464 and get 92 each.
  const int w3 = std::max(px(72), (W - 4 * m) / 3);
  const int w4 = std::max(px(64), (W - 5 * m) / 4);
  const int w5 = std::max(px(52), (W - 6 * m) / 5);

  using enum card_page;
  card_page_places out;
  if (is_list_page(page)) {
    int list_bottom = yB - m;
    // Each case leaves one margin between the list and whatever is above the bottom row. With yA
    // 354 the list ends at 286 and the edit starts at 302. Fee list keeps the default, having just
    // the bottom row.
    if (page == contacts || page == blocked) list_bottom = yA - 2 * m - edit_h;
    if (page == answer_phone) list_bottom = yA - h - m - g;
    if (page == saved_messages) list_bottom = yA - m;
    if (page == call_history) list_bottom = yF1 - m;
    // The floor of 40 keeps the height from turning negative when the client is too short for the
    // rows below.
    out.list = {m, m, W - 2 * m, std::max(px(40), list_bottom - m)};
    if (page == contacts || page == blocked) out.edit = {m, yE, W - 2 * m, edit_h};
  }

  auto row = [&](int y, int width, std::initializer_list<int> ids) {
    int x = m;
    for (int id : ids) {
      out.buttons.push_back({id, {x, y, width, h}});
      x += width + m;
    }
  };
  auto whole_width = [&](int id) { out.buttons.push_back({id, {m, yB, W - 2 * m, h}}); };
  // Pairs ids with rows in order. The row count asked for must be no less than the number of ids,
  // or at() throws; card_client_size must use the same count for the page to fit.
  auto grid = [&](const button_rows& rows, std::initializer_list<int> ids) {
    std::size_t i = 0;
    for (int id : ids) out.buttons.push_back({id, rows.rows.at(i++)});
  };
  switch (page) {
    case contacts:
      row(yA, w3, {id_add_contact, id_remove_contact, id_use_contact});
      whole_width(id_close_card);
      break;
    case answer_phone:
      row(yM, w5, {id_save_message, id_delete_message, id_play_message, id_pause_playback, id_stop_playback});
      row(yA, w3, {id_record_greeting, id_play_greeting, id_delete_greeting});
      row(yB, w2, {id_answer_phone_switch, id_open_saved_messages});
      break;
    case saved_messages:
      row(yA, w4, {id_play_message, id_pause_playback, id_stop_playback, id_delete_message});
      whole_width(id_answer_phone_switch);
      break;
    case settings:
      grid(settings_rows_layout(W, dpi),
           {id_open_call_history, id_open_blocked, id_open_sounds, id_open_fees, id_open_options, id_open_themes});
      break;
    case call_history:
      row(yF1, w2, {id_calls_to, id_calls_from});
      row(yF2, w2, {id_show_all_calls, id_hide_call});
      whole_width(id_close_card);
      break;
    case fee_list: whole_width(id_close_card); break;
    case blocked:
      row(yA, w2n, {id_block_handle, id_unblock_handle});
      whole_width(id_close_card);
      break;
    case sounds: grid(button_rows_layout(W, 3, dpi), {id_output_device, id_volume, id_back_to_settings}); break;
    case fees: grid(button_rows_layout(W, 3, dpi), {id_open_fee_list, id_connection_fee, id_back_to_settings}); break;
    case options:
      grid(button_rows_layout(W, 4, dpi), {id_notifications, id_display_unit, id_startup_entry, id_back_to_settings});
      break;
    case themes:
      grid(button_rows_layout(W, 6, dpi),
           {id_theme_blue, id_theme_rose, id_theme_gold, id_theme_green, id_theme_black_gold, id_back_to_settings});
      break;
    case none: break;
  }
  return out;
}

// Call this after a page change or a resize with the current client size. The dpi is read once, so
// every place in one pass is scaled alike.
void layout_card_page(ui_window_id card, card_page page, int W, int H) {
  namespace gui = platform::gui;
  const card_page_places places = card_page_layout(page, W, H, current_dpi.load());
  const auto place_of = [&](int id) {
    return std::find_if(places.buttons.begin(), places.buttons.end(),
                        [id](const placed_control& p) { return p.id == id; });
  };
  // Walks all the buttons rather than the page's own, which is what hides those left from the
  // previous page. A button missing from card_buttons_in_order would be neither shown nor moved
  // here.
  for (const card_control id : card_buttons_in_order) gui::show_control(card, id, place_of(id) != places.buttons.end());
  gui::show_control(card, card_list_id, places.list.has_value());
  if (places.list) gui::move_control(card, card_list_id, *places.list);
  // A hidden control keeps no place where it could be hit or painted.
  const ui_rect nowhere{0, 0, 0, 0};
  gui::move_control(card, card_edit_id, places.edit.value_or(nowhere));
  gui::show_control(card, card_edit_id, places.edit.has_value());
  for (const card_control id : card_buttons_in_order) {
    const auto at = place_of(id);
    gui::move_control(card, id, at != places.buttons.end() ? at->place : nowhere);
  }
}

}  // namespace ui
