/*
 * Paints the main window's face from a copied state. paint_main_window gathers the state, the
 * controls' real places, the palette and the resolution, and paint_main_face draws with nothing
 * but those and the cached logo, from the background up to the slider. The status boxes serve both
 * the drawing here and the window's partial repaints, so text moved out of them would no longer be
 * refreshed. same_face decides whether a repaint is needed at all, while shown_elapsed and
 * elapsed_text turn start times into the running clock.
 */
#include "ui/main_paint.hpp"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "phone/audio/playback.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/dpi.hpp"
#include "ui/draw_primitives.hpp"
#include "ui/main_layout.hpp"
#include "ui/main_logo.hpp"
#include "ui/palette.hpp"
#include "ui/ui_state.hpp"

namespace ui {
namespace gui = platform::gui;
namespace {

constexpr gui::argb main_text = gui::cream_text;
constexpr gui::argb ringing_lit = 0xFFFFD660;
constexpr gui::argb ringing_plain = 0xFFFFFFFF;
constexpr gui::argb caption_on = 0xFF78DC82;
constexpr gui::argb caption_off = 0xFFE6605A;

gui::text_style body_font(gui::argb colour, int dpi) {
  return single_line_font("Segoe UI", gui::scale(15, dpi), 400, colour);
}
gui::text_style small_font(gui::argb colour, int dpi) {
  return single_line_font("Segoe UI", gui::scale(13, dpi), 700, colour);
}

// Negative sizes count as empty too.
bool empty(const gui::ui_rect& r) { return r.width <= 0 || r.height <= 0; }

// A colour made opaque with every channel changed by `change` (halved, lifted), kept within 0..255.
template <typename F>
gui::argb each_channel(gui::argb c, F change) {
  gui::argb out = 0xFF000000;
  for (int shift : {16, 8, 0}) {
    // The channel is widened to int first, so a change may overshoot: 230 + 48 = 278 is cut to 255
    // instead of spilling into the next channel.
    const int v = std::clamp(change(static_cast<int>((c >> shift) & 0xFF)), 0, 255);
    out |= static_cast<gui::argb>(v) << shift;
  }
  return out;
}

// The info line: the ringing notice, a running timer, or the status text.
void draw_info_line(gui::canvas& c, int width, const main_face_state& state, const palette& colours, int dpi) {
  const gui::rect_f box = main_status_area(width, dpi).info;
  gui::text_style style;
  std::string text;
  // The order is the priority: a ringing call hides a running playback's time, and either hides
  // the status text.
  if (state.call_state == phone::call_ringing) {
    text = state.peer_handle.empty() ? "Incoming call" : state.peer_handle + " is calling";
    // The colour swaps every 1100 ms: plain for ticks 0 to 1099, lit for 1100 to 2199. The
    // window's clock has to ask for the repaints, since nothing here does.
    style = single_line_font("Segoe UI", gui::scale(20, dpi), 700,
                             ((state.tick_ms / 1100) & 1) == 1 ? ringing_lit : ringing_plain);
  } else if (const std::int64_t elapsed = shown_elapsed(state); elapsed >= 0) {
    text = elapsed_text(elapsed, state.call_state);
    style = single_line_font("Segoe UI", gui::scale(22, dpi), 700, main_text);
  } else {
    text = state.status_text;
    style = body_font(colours[palette_slot::soft_text], dpi);
  }
  // Set after the branches because each of them replaces the whole style.
  style.ellipsis = true;
  gui::draw_text(c, text, box, style);
}

}  // namespace

// The atomics are read one by one, outside the lock, so they may be a moment apart from each other
// and from the call's fields. Only the fields copied under the lock belong together.
main_face_state read_main_face_state() {
  main_face_state state;
  state.playback_playing = phone::audio::playback_playing.load();
  state.playback_started_at = phone::audio::playback_started_at.load();
  state.playback_paused = phone::audio::playback_paused.load();
  state.paused_at = phone::audio::paused_at.load();
  state.voice_level = phone::voice_level.load();
  {
    std::lock_guard lock(phone::state_mutex);
    state.status_text = phone::status_text;
    state.identity_line = phone::identity_line;
    state.call_caption = phone::call_caption;
    state.peer_handle = phone::peer_handle;
    state.call_state = phone::call_state;
    state.call_started_at = phone::call_started_at;
    state.answer_phone_on = phone::answer_phone_on;
  }
  // Taken after the start times, so that a timing begun just before the copy does not seem to
  // start in the future.
  state.now = phone::unix_time();
  state.tick_ms = phone::tick_ms();
  return state;
}

main_face_controls laid_out_face_controls(int client_width, int dpi) {
  const main_layout layout = main_control_layout(client_width, dpi);
  return {layout.handle_edit, layout.contacts, layout.answer_phone};
}

main_status_boxes main_status_area(int client_width, int dpi) {
  const auto px = [dpi](int value) { return gui::scale(value, dpi); };
  const double line_x = px(18);
  // Leaves room for the button column on the right: width 460 gives 230, so the lines end at 248
  // while the buttons begin at 266. A client too narrow for both gets width 0, not a negative one.
  const double line_width = std::max(client_width - px(176) - px(18) - px(36), 0);
  main_status_boxes boxes;
  boxes.identity = {line_x, static_cast<double>(px(64)), line_width, static_cast<double>(px(22))};
  boxes.caption = {line_x, static_cast<double>(px(90)), line_width, static_cast<double>(px(22))};
  boxes.info = {static_cast<double>(px(12)), static_cast<double>(px(122)), static_cast<double>(client_width - px(24)),
                static_cast<double>(px(36))};
  return boxes;
}

bool same_face(const main_face_state& a, const main_face_state& b) {
  // std::tie makes a tuple of references, so comparing copies no string; both states must outlive
  // the comparison, as they do here.
  auto painted = [](const main_face_state& s) {
    return std::tie(s.status_text, s.identity_line, s.call_caption, s.peer_handle, s.call_state, s.call_started_at,
                    s.playback_playing, s.playback_paused, s.playback_started_at, s.paused_at, s.answer_phone_on,
                    s.voice_level);
  };
  return painted(a) == painted(b);
}

std::int64_t shown_elapsed(const main_face_state& state) {
  std::int64_t elapsed = -1;
  const std::int32_t s = state.call_state;
  // A call comes before playback. A call in one of these states without a start time falls
  // through, so a playback may still show its time.
  if ((s == phone::call_connected || s == phone::call_leaving_message || s == phone::call_recording_greeting) &&
      state.call_started_at > 0) {
    elapsed = state.now - state.call_started_at;
  } else if (state.playback_playing && state.playback_started_at > 0) {
    // A paused playback stands still at the moment of the pause: started at 1000 and paused at
    // 1012, it shows 12 seconds even when now is 1030.
    const std::int64_t until = state.playback_paused && state.paused_at > 0 ? state.paused_at : state.now;
    elapsed = until - state.playback_started_at;
  }
  if (elapsed == -1) return -1;
  return std::max<std::int64_t>(elapsed, 0);  // a clock that went back shows 0:00, not a negative time
}

std::string elapsed_text(std::int64_t elapsed, std::int32_t call_state) {
  elapsed = std::max<std::int64_t>(elapsed, 0);
  // Minutes are not split into hours: 65 gives "1:05" and 3605 gives "60:05".
  const std::int64_t seconds = elapsed % 60;
  std::string text = std::to_string(elapsed / 60) + (seconds < 10 ? ":0" : ":") + std::to_string(seconds);
  if (call_state == phone::call_leaving_message) text += "  /  1:00";
  if (call_state == phone::call_recording_greeting) text += "  /  0:10";
  return text;
}

void draw_main_background(gui::canvas& c, int width, int height, const palette& colours, int dpi) {
  const auto px = [dpi](int value) { return gui::scale(value, dpi); };
  // At least one pixel each way, so that the gradient below keeps a span even for an empty client.
  const int w = std::max(width, 1), h = std::max(height, 1);
  gui::fill(c, gui::path().rectangle({0, 0, static_cast<double>(w), static_cast<double>(h)}),
            gui::vertical_gradient(0, h, colours[palette_slot::window_top], colours[palette_slot::window_bottom]));
  // The band lies over the window's gradient and ends at 158, a little above the face panel's top
  // at 164 (both scaled).
  const int band = px(158);
  gui::fill(c, gui::path().rectangle({0, 0, static_cast<double>(w), static_cast<double>(band)}),
            gui::vertical_gradient(0, band, colours[palette_slot::band_top], colours[palette_slot::band_bottom]));
  gui::path panel;
  add_rounded_rect_path(panel, {px(10), main_layout_metrics(dpi).face_top, w - px(10), h - px(16)}, px(22));
  gui::fill(c, panel, gui::solid(colours[palette_slot::face_panel]));
  // Stroked after the fill and along the same path, so the fill cannot cover the outline.
  gui::stroke(c, panel, gui::pen{colours[palette_slot::face_outline], 1.2});
}

void draw_button_caption(gui::canvas& c, int client_width, const gui::ui_rect& button, const std::string& line1,
                         const std::string& line2, gui::argb line2_colour, int dpi) {
  if (empty(button)) return;
  const auto px = [dpi](int value) { return gui::scale(value, dpi); };
  // The same column width as in main_control_layout. The text is centred under the button but may
  // use the whole column: with width 460 and Contacts at 83..155, the centre is 119 and the box
  // runs from 119 - 101 = 18 to 221.
  const int column = (client_width - 3 * px(18)) / 2;
  const int left = button.x, right = button.x + button.width, bottom = button.y + button.height;
  const gui::rect_f box{static_cast<double>((left + right) / 2 - (client_width - 3 * px(18)) / 4),
                        static_cast<double>(bottom + px(3)), static_cast<double>(column), static_cast<double>(px(18))};
  gui::text_style style = small_font(main_text, dpi);
  style.horizontal = gui::text_align::centre;
  gui::draw_text(c, line1, box, style);
  if (!line2.empty()) {
    style.colour = line2_colour;
    // The second line starts 16 below the first, less than the box's height of 18, to keep the
    // pair close together.
    gui::draw_text(c, line2, {box.x, box.y + px(16), box.width, box.height}, style);
  }
}

void draw_voice_slider(gui::canvas& c, int client_width, int level, const palette& colours, int dpi) {
  const auto px = [dpi](int value) { return gui::scale(value, dpi); };
  const gui::ui_rect track = voice_slider_rect(client_width, dpi);
  const int x0 = track.x, y0 = track.y, w = track.width, h = track.height;
  // The knob is taller than the track by 8 scaled: 26 on a track of 18.
  const int kd = h + px(8);
  level = std::clamp(level, 1, 5);
  // The knob travels w - kd, so it stays within the track's ends. With a track of 230 from 115,
  // level 3 gives 115 + 204 * 2 / 4 = 217, which puts its centre at 230, the middle of a 460 wide
  // client.
  const int knob_left = x0 + (w - kd) * (level - 1) / 4;

  gui::text_style label = small_font(main_text, dpi);
  label.horizontal = gui::text_align::centre;
  label.vertical = gui::text_align::end;
  gui::draw_text(
      c, "Voice",
      {static_cast<double>(x0), static_cast<double>(y0 - px(22)), static_cast<double>(w), static_cast<double>(px(18))},
      label);

  // A translucent copy of the track, two lower, drawn first so that only its lower edge shows as a
  // shadow.
  fill_rounded_rect(c, gui::solid(0x5A000000), x0, y0 + px(2), w, h, h / 2);
  // Derived from the palette's accent instead of fixed, so the groove follows the theme.
  const gui::argb track_top = each_channel(colours[palette_slot::accent_bottom], [](int v) { return v / 2; });
  fill_rounded_rect(c, gui::vertical_gradient(y0, y0 + h, track_top, colours[palette_slot::edit_background]), x0, y0, w,
                    h, h / 2);

  gui::path outline;
  outline.rounded_rectangle(
      {static_cast<double>(x0), static_cast<double>(y0), static_cast<double>(w), static_cast<double>(h)}, h / 2);
  // The coloured part reaches to the knob's centre, where the knob covers its straight right edge.
  // At level 1 that is 13 on a track of 18 high, still more than the rounded end of 9.
  const int filled = knob_left + kd / 2 - x0;
  if (filled > h / 2) {
    // The clip gives the plain rectangle the track's rounded ends. It has to be undone before the
    // knob is drawn, because the knob sticks out above and below the track and would be cut off.
    gui::save(c);
    gui::clip(c, outline);
    const gui::argb fill_top = each_channel(colours[palette_slot::accent_top], [](int v) { return v + 48; });
    gui::fill(c,
              gui::path().rectangle({static_cast<double>(x0), static_cast<double>(y0), static_cast<double>(filled),
                                     static_cast<double>(h)}),
              gui::vertical_gradient(y0, y0 + h, fill_top, colours[palette_slot::accent_bottom]));
    gui::restore(c);
  }
  gui::stroke(c, outline, gui::pen{colours[palette_slot::face_outline], 1.2});

  // Negative inside the brackets: (18 - 26) / 2 = -4 lifts the knob so that it is centred on the
  // track.
  const double kx = knob_left, ky = y0 + (h - kd) / 2;
  gui::fill(c, gui::path().ellipse({kx, ky + px(2), static_cast<double>(kd), static_cast<double>(kd)}),
            gui::solid(0x50000000));
  const gui::path knob = gui::path().ellipse({kx, ky, static_cast<double>(kd), static_cast<double>(kd)});
  gui::fill(c, knob, gui::vertical_gradient(ky, ky + kd, 0xFFFFF8EC, colours[palette_slot::accent_top]));
  gui::stroke(c, knob, gui::pen{colours[palette_slot::title_border], 1.2});
  // A small translucent highlight in the knob's upper left, in parts of kd so that it scales
  // along.
  gui::fill(c, gui::path().ellipse({kx + 0.28 * kd, ky + 0.14 * kd, 0.28 * kd, 0.18 * kd}), gui::solid(0x8CFFFFFF));
}

void paint_main_face(gui::canvas& c, int width, int height, const main_face_state& state,
                     const main_face_controls& controls, const palette& colours, int dpi) {
  const auto px = [dpi](int value) { return gui::scale(value, dpi); };
  // Covers the whole client, so it has to come before everything else.
  draw_main_background(c, width, height, colours, dpi);

  // Without a logo its place stays blank; the title does not move.
  if (const gui::image* logo = main_logo(px(46))) {
    gui::draw_image(c, *logo,
                    {static_cast<double>(px(16)), static_cast<double>(px(12)), static_cast<double>(px(46)),
                     static_cast<double>(px(46))});
  }
  gui::draw_text(c, "Quorvane",
                 {static_cast<double>(px(70)), static_cast<double>(px(18)),
                  static_cast<double>(std::max(width - px(70), 1)), static_cast<double>(px(28) * 3 / 2)},
                 single_line_font("Georgia", px(28), 700, main_text));

  const main_status_boxes lines = main_status_area(width, dpi);
  gui::text_style identity = body_font(colours[palette_slot::bright_text], dpi);
  identity.wrap = true;
  gui::draw_text(c, state.identity_line, lines.identity, identity);
  gui::text_style caption = body_font(main_text, dpi);
  caption.wrap = true;
  // While the phone rings the info line carries the notice, so the caption reads "Ready" whatever
  // call_caption holds.
  const bool ready = state.call_state == phone::call_ringing || state.call_caption.empty();
  gui::draw_text(c, ready ? std::string("Ready") : state.call_caption, lines.caption, caption);

  // Skipped without an edit, since the hint takes its place from the edit's rectangle.
  if (!empty(controls.handle_edit)) {
    const gui::ui_rect& edit = controls.handle_edit;
    gui::draw_text(c, "Type in a handle to call",
                   {static_cast<double>(edit.x), static_cast<double>(edit.y - px(22)),
                    static_cast<double>(std::max(width - edit.x, 1)), static_cast<double>(px(22))},
                   small_font(main_text, dpi));
  }
  draw_button_caption(c, width, controls.contacts, "Contacts", "", main_text, dpi);
  draw_button_caption(c, width, controls.answer_phone, "Answer-phone", state.answer_phone_on ? "on" : "off",
                      state.answer_phone_on ? caption_on : caption_off, dpi);
  draw_info_line(c, width, state, colours, dpi);
  draw_voice_slider(c, width, state.voice_level, colours, dpi);
}

// Returns the very state it painted, so that the caller can compare it with the one a repaint was
// asked for; reading the phone again could give a newer one.
main_face_state paint_main_window(gui::ui_window_id window, gui::canvas& c) {
  main_face_state state = read_main_face_state();
  // Asks the window for the controls' real places instead of the layout, so the captions follow
  // the controls even when they have not been moved yet.
  auto place = [&](int id) { return gui::control_exists(window, id) ? gui::control_rect(window, id) : gui::ui_rect{}; };
  const main_face_controls controls{place(id_handle_edit), place(id_contacts), place(id_answer_phone)};
  paint_main_face(c, gui::canvas_width(c), gui::canvas_height(c), state, controls, current_palette(),
                  current_dpi.load());
  return state;
}

}  // namespace ui
