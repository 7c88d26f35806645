/*
 * Paints the buttons of the main window and the card, each from a snapshot of the program's state.
 * draw_owner_button gathers the button's place, its parent's size, the palette and the DPI, then
 * hands them to draw_button, which paints the parent's background first and a circular or
 * rectangular face over it. Below draw_owner_button the drawing takes its state as arguments, so a
 * face depends only on what is passed in. read_button_state makes the snapshot and is the one
 * place here that takes the state lock.
 */
#include "ui/owner_button.hpp"

#include <algorithm>
#include <mutex>

#include "phone/audio/capture_analysis.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/dpi.hpp"
#include "platform/text.hpp"
#include "ui/card_ids.hpp"
#include "ui/draw_primitives.hpp"
#include "ui/main_layout.hpp"
#include "ui/main_paint.hpp"
#include "ui/palette.hpp"
#include "ui/ui_state.hpp"

namespace ui {
namespace gui = platform::gui;
namespace {

constexpr gui::argb button_text = 0xFFF6F2E6;
constexpr std::size_t button_text_limit = 79;  // characters read from a caption

// The phase flips every 1100 ms: tick 2500 gives 2, even, so lit; tick 3500 gives 3, odd, so
// unlit.
bool flashing_phase(const button_state& state) { return ((state.tick_ms / 1100) & 1) == 0; }

// The table of rectangular buttons with a pair of their own.
bool own_pair(int control_id, colour_pair& out) {
  // A control without a case leaves out untouched; rectangular_button_colours relies on this to
  // keep the accent pair it put there beforehand.
  switch (control_id) {
    case id_connect:
    case id_use_contact: out = {0xFF40B0BA, 0xFF185A78}; return true;
    case id_close:
    case id_delete_message:
    case id_close_card:
    case id_delete_greeting: out = {0xFFC44048, 0xFF781C28}; return true;
    case id_play_message: out = {0xFF2EB068, 0xFF106840}; return true;
    case id_pause_playback: out = {0xFF4080B0, 0xFF1C4870}; return true;
    case id_stop_playback: out = {0xFF486080, 0xFF24344E}; return true;
    case id_theme_blue: out = {0xFF246EBA, 0xFF103A78}; return true;
    case id_theme_rose: out = {0xFFB04068, 0xFF6E1C3A}; return true;
    case id_theme_gold: out = {0xFFB88C2A, 0xFF704E10}; return true;
    case id_theme_green: out = {0xFF249454, 0xFF0E5430}; return true;
    case id_theme_black_gold: out = {0xFFB88C24, 0xFF0C0A08}; return true;
    default: return false;
  }
}

bool filter_active(int control_id, call_filter_mode call_filter) {
  switch (control_id) {
    case id_calls_to: return call_filter == call_filter_mode::outgoing;
    case id_calls_from: return call_filter == call_filter_mode::incoming;
    // Show all counts as active in with_hidden mode too, since neither direction is filtered out
    // then.
    case id_show_all_calls: return call_filter == call_filter_mode::all || call_filter == call_filter_mode::with_hidden;
    default: return false;
  }
}

bool current_theme_button(int control_id, int theme_index) {
  // The ids from blue to green must stay consecutive and in theme order, because the distance from
  // id_theme_blue is the theme index. Black-gold is matched by itself as index 4.
  return (control_id >= id_theme_blue && control_id <= id_theme_green && theme_index == control_id - id_theme_blue) ||
         (control_id == id_theme_black_gold && theme_index == 4);
}

void draw_parent_background(gui::canvas& c, const button_scene& scene, const palette& colours, int dpi) {
  gui::save(c);
  // Shifts the origin to the parent's top-left, so the part of the background under the button
  // lands on it. For a button at (40, 300), the parent's point (40, 300) falls on the button's (0,
  // 0), and the area outside the rounded or circular face continues the window's gradient without
  // a seam.
  gui::translate(c, -scene.place.x, -scene.place.y);
  if (scene.parent == button_parent::main_window) {
    draw_main_background(c, scene.parent_width, scene.parent_height, colours, dpi);
  } else {
    // At least 1 each way, so an empty client area still gives a usable rectangle and gradient.
    const double w = std::max(scene.parent_width, 1), h = std::max(scene.parent_height, 1);
    gui::fill(c, gui::path().rectangle({0, 0, w, h}),
              gui::vertical_gradient(0, h, colours[palette_slot::card_top], colours[palette_slot::card_bottom]));
  }
  gui::restore(c);
}

void fill_circle(gui::canvas& c, double x, double y, double d, const gui::brush& paint) {
  gui::fill(c, gui::path().ellipse({x, y, d, d}), paint);
}

void draw_circular(const gui::draw_item& item, const button_state& state) {
  gui::canvas& c = item.target;
  // The circle fits the shorter side less 2, which leaves a margin of 1 there: a 60 by 50 item
  // gives d = 48, x = 6, y = 1. Items too small for a circle keep just the background.
  const double d = std::min(item.width, item.height) - 2;
  if (d <= 0) return;
  const double x = (item.width - d) / 2, y = (item.height - d) / 2;
  auto three = [&](gui::argb a, gui::argb b, gui::argb e) {
    return gui::vertical_gradient(y, y + d, {{0, a}, {0.48, b}, {1, e}});
  };
  switch (item.control_id) {
    case id_call:
      fill_circle(c, x, y, d,
                  item.pressed ? three(0xFF5CB056, 0xFF3EBC4A, 0xFF0A5622) : three(0xFFBAF28A, 0xFF3EBC4A, 0xFF0E762E));
      // The icon is centred slightly below the middle of the circle, at 0.52 of its diameter.
      draw_handset_icon(c, x + d / 2, y + 0.52 * d, d, false);
      break;
    case id_hang_up:
      fill_circle(c, x, y, d,
                  item.pressed ? three(0xFFD64E46, 0xFFD63430, 0xFF6E1018) : three(0xFFFF9C84, 0xFFD63430, 0xFF8E121C));
      draw_handset_icon(c, x + d / 2, y + 0.52 * d, d, true);
      break;
    case id_mute:
      fill_circle(c, x, y, d,
                  state.mute_on ? gui::vertical_gradient(y, y + d, 0xFFD2605A, 0xFF781C24)
                                : gui::vertical_gradient(y, y + d, 0xFFBAC6D6, 0xFF46566C));
      draw_microphone_icon(c, x + d / 2, y + 0.52 * d, d, state.mute_on);
      break;
    // draw_button sends only four ids here, so what is left after the three cases above is
    // id_lamp.
    default:  // the answer-phone lamp
      fill_circle(c, x, y, d,
                  state.answer_phone_on ? gui::vertical_gradient(y, y + d, 0xFF96E678, 0xFF128230)
                                        : gui::vertical_gradient(y, y + d, 0xFFFF826E, 0xFF961C20));
      gui::fill(c, gui::path().ellipse({x + 0.28 * d, y + 0.12 * d, 0.28 * d, 0.18 * d}), gui::solid(0x5AFFFFFF));
      break;
  }
}

void draw_rectangular(const gui::draw_item& item, const button_state& state, const palette& colours, int dpi) {
  const auto px = [dpi](int value) { return gui::scale(value, dpi); };
  gui::canvas& c = item.target;
  const int w = item.width, h = item.height;
  const std::string text = platform::first_characters(item.text, button_text_limit);
  const colour_pair pair = rectangular_button_colours(item.control_id, item.pressed, item.disabled, state, colours);

  gui::path outer;
  add_rounded_rect_path(outer, {0, 0, w, h}, px(12));
  gui::fill(c, outer, gui::vertical_gradient(0, h, pair.top, pair.bottom));
  gui::path inner;
  add_rounded_rect_path(inner, {px(2), px(2), w - px(2), h - px(2)}, px(8));
  gui::stroke(c, inner, gui::pen{0xAAFFFFFF, 1.2});
  gui::stroke(c, outer, gui::pen{0x8C000000, 1.6});
  // Stroked after the dark outline on the same path and wider than it (2.6 against 1.6), so the
  // current theme's light ring covers it.
  if (current_theme_button(item.control_id, state.theme_index)) gui::stroke(c, outer, gui::pen{0xFFF8F4E6, 2.6});

  // These two show an icon in place of their caption, so they leave before any text is drawn.
  if (item.control_id == id_contacts || item.control_id == id_answer_phone) {
    draw_button_icon(c, {0, 0, w, h}, item.control_id, pair.bottom);
    return;
  }
  gui::text_style style;
  style.family = "Segoe UI";
  style.weight = 700;
  // The comparisons are strict: a button exactly px(64) high gets the px(16) size, and one exactly
  // px(44) high gets px(13).
  style.pixel_size = h > px(64) ? px(18) : h > px(44) ? px(16) : px(13);
  style.colour = button_text;
  style.horizontal = gui::text_align::centre;
  style.vertical = gui::text_align::centre;
  gui::draw_text(c, text, {0, 0, static_cast<double>(w), static_cast<double>(h)}, style);
}

}  // namespace

button_state read_button_state(call_filter_mode call_filter) {
  button_state state;
  state.mute_on = phone::audio::mute_on.load();
  {
    // The answer-phone switch is read under the state mutex, held for this one read so painting
    // does not keep it.
    std::lock_guard lock(phone::state_mutex);
    state.answer_phone_on = phone::answer_phone_on;
  }
  state.new_message = phone::new_message_flag.load();
  state.theme_index = phone::theme_index;
  state.call_filter = call_filter;
  state.tick_ms = phone::tick_ms();
  return state;
}

colour_pair rectangular_button_colours(int control_id, bool pressed, bool disabled, const button_state& state,
                                       const palette& colours) {
  // Order matters, as each later rule overrides the earlier ones: accent, the control's own pair,
  // Disconnect, disabled, then the new-message flash, which therefore shows even on a disabled
  // answer-phone button.
  colour_pair pair{colours[palette_slot::accent_top], colours[palette_slot::accent_bottom]};
  own_pair(control_id, pair);
  if (control_id == id_connect && state.wallet_connected) pair = {0xFF966030, 0xFF5C341C};  // it reads Disconnect
  if (disabled) pair = {0xFF464E5A, 0xFF2E343E};
  if (control_id == id_answer_phone && state.new_message && flashing_phase(state)) pair = {0xFF96DCFF, 0xFF2878D2};
  // Swapping the gradient's ends marks a button as pushed in. An active filter looks so at rest,
  // and pressing it swaps nothing, so it shows the raised look while held.
  if (pressed != filter_active(control_id, state.call_filter)) std::swap(pair.top, pair.bottom);
  return pair;
}

void draw_button(const gui::draw_item& item, const button_scene& scene, const button_state& state,
                 const palette& colours, int dpi) {
  // Comes first because the faces leave their corners uncovered, and those must show the parent's
  // background.
  draw_parent_background(item.target, scene, colours, dpi);
  switch (item.control_id) {
    case id_call:
    case id_hang_up:
    case id_mute:
    case id_lamp: draw_circular(item, state); break;
    default: draw_rectangular(item, state, colours, dpi); break;
  }
}

void draw_owner_button(gui::ui_window_id window, button_parent parent, const gui::draw_item& item,
                       const button_state& state) {
  button_scene scene;
  scene.parent = parent;
  // Place and client size are asked for at each paint, so the background stays aligned after the
  // layout moves the button or the window changes size.
  scene.place = gui::control_rect(window, item.control_id);
  gui::client_size(window, scene.parent_width, scene.parent_height);
  draw_button(item, scene, state, current_palette(), current_dpi.load());
}

}  // namespace ui
