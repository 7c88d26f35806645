#include "ui/card_layout.hpp"

#include <algorithm>
#include <mutex>

#include "phone/answer_phone.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/call_state.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/list.hpp"
#include "ui/card_colours.hpp"
#include "ui/main_window.hpp"
#include "ui/startup_entry.hpp"
#include "ui/ui_state.hpp"

namespace ui {

using platform::gui::ui_rect;
using platform::gui::ui_window_id;

namespace {

// Where each button is shown.
struct button_pages {
  int id;
  std::array<int, 4> pages;  // 0 ends the list
};
constexpr button_pages shown_on[] = {
    {2002, {1}},        {2003, {2}},        {2004, {2, 3}},     {2005, {2, 3}},     {2022, {2, 3}},
    {2019, {2, 3}},     {2006, {2, 3}},     {2008, {2}},        {2033, {2}},        {2034, {2}},
    {2041, {2}},        {2009, {4}},        {2017, {1, 5, 6, 7}}, {2020, {5}},      {2021, {5}},
    {2023, {5}},        {2024, {5}},        {2014, {10}},       {2015, {10}},       {2016, {10}},
    {2018, {8}},        {2025, {8}},        {2026, {9}},        {2029, {9}},        {2027, {1}},
    {2028, {1}},        {2030, {4}},        {2035, {4}},        {2036, {4}},        {2037, {4}},
    {2038, {4}},        {2031, {7}},        {2032, {7}},        {2010, {11}},       {2011, {11}},
    {2012, {11}},       {2013, {11}},       {2039, {11}},       {2040, {8, 9, 10, 11}},
};

bool shown_on_page(const button_pages& b, int page) {
  return std::find(b.pages.begin(), b.pages.end(), page) != b.pages.end() && page != 0;
}

ui_rect edges(int left, int top, int right, int bottom) { return {left, top, right - left, bottom - top}; }

}  // namespace

std::string card_page_title(int page) {
  static constexpr const char* titles[] = {"",          "Contacts", "Answer-phone", "Saved messages",
                                           "Settings",  "Call history", "Fee list", "Blocked",
                                           "Sounds",    "Fees",     "Options",      "Themes"};
  return is_card_page(page) ? titles[page] : "";
}

button_rows button_rows_layout(int client_width, int count) {
  count = std::clamp(count, 1, 6);
  button_rows out;
  const int step = S(42) + S(12);
  int top = S(16);
  for (int i = 0; i < count; ++i, top += step) out.rows.push_back(edges(S(18), top, client_width - S(18), top + S(42)));
  out.bottom = out.rows.back().y + out.rows.back().height;
  return out;
}

button_rows settings_rows_layout(int client_width) { return button_rows_layout(client_width, 6); }

void card_client_size(int page, int& width, int& height) {
  width = S(page == 2 ? 560 : (page == 4 || page >= 8) ? 280 : 460);
  height = S(page == 5 ? 520 : page == 6 ? 420 : 460);
  if (page == 4) height = settings_rows_layout(width).bottom + S(78);
  if (page == 8 || page == 9) height = button_rows_layout(width, 3).bottom + S(28);
  if (page == 10) height = button_rows_layout(width, 4).bottom + S(28);
  if (page == 11) height = button_rows_layout(width, 6).bottom + S(28);
}

ui_rect card_footer_rect(int client_width, bool update_available) {
  const int bottom = settings_rows_layout(client_width).bottom;
  return edges(S(8), bottom + S(14), client_width - S(8), bottom + (update_available ? S(62) : S(36)));
}

std::string notify_caption(int mode) {
  switch (mode) {
    case 1: return "Notifications sound";
    case 2: return "Notifications vibrate";
    case 3: return "Notifications off";
    default: return "Notifications all";
  }
}

std::string fee_caption(int fee) { return "Connection fee " + std::to_string(fee) + " sat/s"; }

std::vector<card_button> card_buttons() {
  bool answer_on = false;
  bool recording = false;
  int fee = 1;
  {
    std::lock_guard lock(phone::state_mutex);
    answer_on = phone::answer_phone_on;
    recording = phone::call_state == phone::call_recording_greeting;
    fee = phone::phone_fee;
  }
  return {
      {2002, "Use"},
      {2003, "Save"},
      {2004, "Delete"},
      {2005, "Play"},
      {2022, "Pause"},
      {2019, "Stop"},
      {2006, phone::answer_phone_caption(answer_on)},
      {2008, "Saved msgs"},
      {2033, recording ? "Stop" : "Record Greeting"},
      {2034, "Play Recording"},
      {2041, "Deleted Recording"},
      {2009, "Call history"},
      {2017, "Close"},
      {2020, "Calls to"},
      {2021, "Calls from"},
      {2023, "Show all"},
      {2024, "Hide"},
      {2014, notify_caption(phone::notify_mode)},
      {2015, phone::display_bsv ? "Display BSV" : "Display sats"},
      {2016, startup_entry_exists() ? "Remove from Startup" : "Add to Startup"},
      {2018, phone::audio::output_device_label()},
      {2025, volume_caption(phone::volume_percent.load())},
      {2026, "Fee list"},
      {2029, fee_caption(fee)},
      {2027, "Add"},
      {2028, "Remove"},
      {2030, "Blocked"},
      {2035, "Sounds"},
      {2036, "Fees"},
      {2037, "Options"},
      {2038, "Themes"},
      {2031, "Block"},
      {2032, "Unblock"},
      {2010, "Blue"},
      {2011, "Rose"},
      {2012, "Gold"},
      {2013, "Green"},
      {2039, "Black-gold"},
      {2040, "Back"},
  };
}

bool create_card_controls(ui_window_id card) {
  const ui_rect first{0, 0, 10, 10};
  bool ok = platform::gui::add_list(card, card_list_id, first, card_list_style());
  for (const card_button& b : card_buttons()) ok = platform::gui::add_button(card, b.id, first, b.caption) && ok;
  ok = platform::gui::add_edit(card, card_edit_id, first, card_edit_style()) && ok;
  platform::gui::show_control(card, card_edit_id, false);
  return ok;
}

void layout_card_page(ui_window_id card, int page, int W, int H) {
  namespace gui = platform::gui;
  const int m = S(16), h = S(40), g = S(10), edit_h = S(36);
  const int yB = H - h - m;
  const int yA = yB - h - g;
  const int yM = yA - h - g;
  const int yF1 = yB - 2 * h - 2 * m;
  const int yF2 = yB - h - m;
  const int yE = yA - m - edit_h;
  const int w2 = (W - 3 * m) / 2;
  const int w2n = std::max(S(72), w2);
  const int w3 = std::max(S(72), (W - 4 * m) / 3);
  const int w4 = std::max(S(64), (W - 5 * m) / 4);
  const int w5 = std::max(S(52), (W - 6 * m) / 5);

  for (const button_pages& b : shown_on) gui::show_control(card, b.id, shown_on_page(b, page));
  const bool list_page = is_list_page(page);
  gui::show_control(card, card_list_id, list_page);

  const ui_rect nowhere{0, 0, 0, 0};
  if (!list_page) {
    gui::show_control(card, card_edit_id, false);
    gui::move_control(card, card_edit_id, nowhere);
  } else {
    int list_bottom = yB - m;
    if (page == 1 || page == 7) list_bottom = yA - 2 * m - edit_h;
    if (page == 2) list_bottom = yA - h - m - g;
    if (page == 3) list_bottom = yA - m;
    if (page == 5) list_bottom = yF1 - m;
    gui::move_control(card, card_list_id, {m, m, W - 2 * m, std::max(S(40), list_bottom - m)});
    const bool edit = page == 1 || page == 7;
    gui::move_control(card, card_edit_id, edit ? ui_rect{m, yE, W - 2 * m, edit_h} : nowhere);
    gui::show_control(card, card_edit_id, edit);
  }

  auto row = [&](int y, int width, std::initializer_list<int> ids) {
    int x = m;
    for (int id : ids) {
      gui::move_control(card, id, {x, y, width, h});
      x += width + m;
    }
  };
  switch (page) {
    case 1: row(yA, w3, {2027, 2028, 2002}); break;
    case 7: row(yA, w2n, {2031, 2032}); break;
    case 2:
      row(yM, w5, {2003, 2004, 2005, 2022, 2019});
      row(yA, w3, {2033, 2034, 2041});
      row(yB, w2, {2006, 2008});
      break;
    case 3: row(yA, w4, {2005, 2022, 2019, 2004}); break;
    case 5:
      row(yF1, w2, {2020, 2021});
      row(yF2, w2, {2023, 2024});
      break;
    default: break;
  }
  gui::move_control(card, 2017, {m, yB, W - 2 * m, h});
  if (page != 2) gui::move_control(card, 2006, {m, yB, W - 2 * m, h});

  auto grid = [&](const button_rows& rows, std::initializer_list<int> ids) {
    std::size_t i = 0;
    for (int id : ids) gui::move_control(card, id, rows.rows.at(i++));
  };
  switch (page) {
    case 4: grid(settings_rows_layout(W), {2009, 2030, 2035, 2036, 2037, 2038}); break;
    case 8: grid(button_rows_layout(W, 3), {2018, 2025, 2040}); break;
    case 9: grid(button_rows_layout(W, 3), {2026, 2029, 2040}); break;
    case 10: grid(button_rows_layout(W, 4), {2014, 2015, 2016, 2040}); break;
    case 11: grid(button_rows_layout(W, 6), {2010, 2011, 2012, 2013, 2039, 2040}); break;
    default: break;
  }

  // A hidden button keeps no place where it could be hit or painted.
  for (const button_pages& b : shown_on) {
    if (!shown_on_page(b, page)) gui::move_control(card, b.id, nowhere);
  }
}

}  // namespace ui
