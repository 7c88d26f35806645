#include "ui/card_window.hpp"

#include <cstdio>

#include "phone/audio/output_devices.hpp"
#include "phone/audio/playback.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/window_events.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/list.hpp"
#include "platform/gui/shell.hpp"
#include "platform/gui/work_area.hpp"
#include "platform/network_settings.hpp"
#include "ui/card_colours.hpp"
#include "ui/card_layout.hpp"
#include "ui/card_rows.hpp"
#include "ui/list_row_paint.hpp"
#include "ui/card_face.hpp"
#include "ui/ui_state.hpp"

namespace ui {

namespace gui = platform::gui;
using gui::ui_window_id;

int current_page = 0;
bool update_available = false;

namespace {

constexpr gui::argb update_colour = 0xFFFF5C48;

ui_window_id live_card() {
  const auto id = static_cast<ui_window_id>(phone::card_hwnd.load());
  return id != 0 && gui::window_exists(id) ? id : 0;
}

void save_position(ui_window_id window, phone::window_position& into) {
  if (window == 0 || gui::is_minimized(window)) return;
  int x = 0, y = 0;
  if (!gui::window_position(window, x, y)) return;
  into = {x, y, true};
}

void restore_position(ui_window_id window, const phone::window_position& from) {
  if (window == 0 || !from.valid) return;
  int x = from.x, y = from.y, w = 0, h = 0;
  gui::window_frame_size(window, w, h);
  gui::clamp_to_work_area(x, y, w, h);
  gui::move_window(window, x, y);
}

void layout(ui_window_id card) {
  int w = 0, h = 0;
  card_client_size(current_page, w, h);
  layout_card_page(card, current_page, w, h);
}

void relayout_and_redraw(ui_window_id card) {
  layout(card);
  gui::invalidate_window(card);
  if (const auto main = static_cast<ui_window_id>(phone::main_hwnd.load()); main != 0) gui::invalidate_window(main);
}

std::string web_host_name() {
  std::string base = platform::current_network().maker_base_url;
  if (base.starts_with("https://")) base.erase(0, 8);
  if (const std::size_t slash = base.find('/'); slash != std::string::npos) base.erase(slash);
  return base;
}

void paint(ui_window_id, gui::canvas& c) {
  const int w = gui::canvas_width(c), h = gui::canvas_height(c);
  const auto& palette = card_palette();
  gui::path whole;
  whole.rectangle({0, 0, static_cast<double>(w), static_cast<double>(h)});
  gui::fill(c, whole, gui::vertical_gradient(0, h, palette[6], palette[7]));
  if (current_page != 4) return;
  gui::text_style style;
  style.family = "Segoe UI";
  style.pixel_size = S(13);
  const int y = settings_rows_layout(w).bottom + S(16);
  for (int line = 0; line < 2; ++line) {
    const std::string text = card_footer_line(line);
    style.colour = update_available ? update_colour : static_cast<gui::argb>(palette[line == 0 ? 11 : 12]);
    const int text_width = gui::measure_text(text, style).width;
    const int x = std::max(S(6), (w - text_width) / 2);
    gui::draw_text(c, text, {static_cast<double>(x), static_cast<double>(y + (line ? S(22) : 0)),
                             static_cast<double>(w - x), static_cast<double>(S(22))},
                   style);
  }
}

void on_message(ui_window_id card, unsigned message, std::uintptr_t) {
  switch (message) {
    case phone::msg_lists_changed:
      if (current_page == 2 || current_page == 3 || current_page == 5) open_card_page(current_page);
      return;
    case phone::msg_playback_ended:
      phone::audio::playback_paused.exchange(false);
      phone::audio::paused_at.exchange(0);
      gui::set_control_text(card, 2005, "Play");
      gui::set_control_text(card, 2022, phone::audio::playback_paused.load() ? "Resume" : "Pause");
      return;
    case phone::msg_avatar_loaded:
      gui::invalidate_control(card, card_list_id);
      return;
    default: return;
  }
}

void on_timer(ui_window_id card, int timer) {
  if (timer != card_relayout_timer) return;
  gui::kill_timer(card, card_relayout_timer);
  relayout_and_redraw(card);
}

void on_mouse(ui_window_id card, const gui::mouse_event& e) {
  if (current_page != 4 || e.action != gui::mouse_action::release || e.button != 1) return;
  int w = 0, h = 0;
  card_client_size(4, w, h);
  if (!card_footer_rect(w, update_available).contains(e.x, e.y)) return;
  std::string error;
  gui::open_web_page(card_footer_address(), error);
  (void)card;
}

bool hand_at(ui_window_id, int x, int y) {
  if (current_page != 4) return false;
  int w = 0, h = 0;
  card_client_size(4, w, h);
  return card_footer_rect(w, update_available).contains(x, y);
}

void on_destroyed(ui_window_id card) {
  if (is_card_page(current_page)) save_position(card, phone::card_positions[current_page]);
  phone::save_all_taking_state();
  phone::card_hwnd.store(0);
}

gui::window_handlers card_handlers() {
  gui::window_handlers h;
  h.paint = paint;
  h.draw_item = [](ui_window_id, const gui::draw_item& item) { card_draw_button(item); };
  h.command = [](ui_window_id card, int id) { card_command(card, id); };
  h.edit_enter = [](ui_window_id card, int) { card_command(card, current_page == 7 ? 2031 : 2027); };
  h.message = on_message;
  h.timer = on_timer;
  h.mouse = on_mouse;
  h.hand_cursor_at = hand_at;
  h.measure_item = [](ui_window_id, int, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < list_rows.size() ? list_rows[static_cast<std::size_t>(index)].height : S(28);
  };
  h.draw_list_item = [](ui_window_id, const gui::list_draw_item& item) {
    draw_list_row(item.target, item.index, item.selected, item.width, item.height);
  };
  h.list_context_menu = [](ui_window_id card, int, int x, int y) { card_context_menu(card, x, y); };
  h.destroyed = on_destroyed;
  return h;
}

ui_window_id create_card(int page) {
  gui::window_spec spec;
  spec.title = "Quorvane";
  spec.client_width = S(460);
  spec.client_height = S(460);
  spec.owner = static_cast<ui_window_id>(phone::main_hwnd.load());
  spec.tool_window = true;
  spec.themed_title_bar = true;
  spec.title_colors = card_title_colors();
  const phone::window_position& at = phone::card_positions[page];
  spec.has_position = at.valid;
  spec.x = at.x;
  spec.y = at.y;
  spec.handlers = card_handlers();
  std::string error;
  const ui_window_id card = gui::create_window(spec, error);
  if (card == 0) return 0;
  create_card_controls(card);
  phone::card_hwnd.store(card);
  return card;
}

}  // namespace

ui_window_id card_window() { return live_card(); }

std::string card_footer_line(int line) {
  if (update_available) return line == 0 ? "Update available" : card_footer_address();
  if (line == 0) return web_host_name();
  char text[32];
  std::snprintf(text, sizeof text, "Version %.3f", product_version);
  return text;
}

std::string card_footer_address() {
  return platform::current_network().maker_base_url + (update_available ? "/quorvane/" : "/");
}

void size_card_for_page(ui_window_id card, int page) {
  int w = 0, h = 0;
  card_client_size(page, w, h);
  gui::set_client_size(card, w, h);
}

void open_card_page(int page) {
  if (!is_card_page(page)) return;
  ui_window_id card = live_card();
  if (card != 0 && is_card_page(current_page)) save_position(card, phone::card_positions[current_page]);
  current_page = page;
  if (card == 0 && (card = create_card(page)) == 0) return;
  gui::set_window_title(card, card_page_title(page));
  if (page == 8) gui::set_control_text(card, 2018, phone::audio::output_device_label());
  size_card_for_page(card, page);
  restore_position(card, phone::card_positions[page]);
  gui::show_window(card);
  build_page_rows(page);
  gui::list_reset(card, card_list_id);
  for (const list_row& row : list_rows) gui::list_add(card, card_list_id, row.title);
  relayout_and_redraw(card);
}

void card_dpi_changed(int dpi, bool has_position, int x, int y) {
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
    case 2008: return open_card_page(3);
    case 2009: return open_card_page(5);
    case 2026: return open_card_page(6);
    case 2030: return open_card_page(7);
    case 2035: return open_card_page(8);
    case 2036: return open_card_page(9);
    case 2037: return open_card_page(10);
    case 2038: return open_card_page(11);
    case 2040:
      if (current_page >= 8 && current_page <= 11) open_card_page(4);
      return;
    case 2017: return gui::destroy_window(card);
    default: return;  // the commands that act on the phone are not wired yet
  }
}

void card_context_menu(ui_window_id, int, int) {}

}  // namespace ui
