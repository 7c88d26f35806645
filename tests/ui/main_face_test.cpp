// The main window's face drawn on image surfaces, in every theme, in the main call states, at 96 and 144 dpi,
// checked with probes at places derived from the layout. The pictures are kept for people to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "phone/call_state.hpp"
#include "phone/settings.hpp"
#include "platform/gui/snapshot.hpp"
#include "ui/draw_primitives.hpp"
#include "ui/main_layout.hpp"
#include "ui/main_logo.hpp"
#include "ui/main_paint.hpp"
#include "ui/owner_button.hpp"
#include "ui/palette.hpp"
#include "ui/ui_state.hpp"
#include "ui_fixture.hpp"
#include "ui_scopes.hpp"

namespace {

namespace gui = platform::gui;
using gui::argb;
using ui::S;
using ui_test::dpi_scope;
using ui_test::theme_scope;

// The expected main text colour is written out here because the checks use the same one in every
// theme.
constexpr argb main_text = 0xFFF4ECDC;
// A fixed clock makes the elapsed times in the cases come out the same on every run.
constexpr std::int64_t now = 1'800'000'000;

int channel(argb c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// Blends the four channels separately, alpha included, with t held between 0 and 1. Channels of
// 100 and 200 at 0.25 give 125.
argb mix(argb a, argb b, double t) {
  argb out = 0;
  for (int shift : {24, 16, 8, 0}) {
    const double v = channel(a, shift) + (channel(b, shift) - channel(a, shift)) * std::clamp(t, 0.0, 1.0);
    out |= static_cast<argb>(std::lround(v)) << shift;
  }
  return out;
}

// A translucent colour over an opaque one.
argb over(argb top, argb below) {
  // The top colour's alpha is its share of the result: 200 at alpha 128 over 100 gives 150. The
  // result is opaque because the colour below is taken to be.
  const double alpha = channel(top, 24) / 255.0;
  argb out = 0xFF000000;
  for (int shift : {16, 8, 0}) {
    out |= static_cast<argb>(std::lround(channel(top, shift) * alpha + channel(below, shift) * (1 - alpha))) << shift;
  }
  return out;
}

// A vertical three-stop gradient at offset t.
argb three_stops(argb a, argb b, argb c, double t) {
  // The middle colour sits at 0.48, and each part is stretched to run from 0 to 1. An offset of
  // 0.74 is (0.74 - 0.48) / 0.52 = 0.5, half way from b to c.
  return t < 0.48 ? mix(a, b, t / 0.48) : mix(b, c, (t - 0.48) / 0.52);
}

// The bounding box of the pixels of a colour inside an area.
gui::ui_rect ink(const gui::image& picture, const gui::ui_rect& area, argb colour, int tolerance = 40) {
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  // The area is cut to the picture first, so a box that reaches past an edge reads no pixel
  // outside it.
  for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, picture.height); ++y) {
    for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, picture.width); ++x) {
      if (!ui_test::near_colour(picture.at(x, y), colour, tolerance)) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? gui::ui_rect{} : gui::ui_rect{left, top, right - left + 1, bottom - top + 1};
}

// The width comes from the same text layer that paints the face, so expectations follow the fonts
// found on the machine instead of fixed numbers.
int text_width(const std::string& text, const char* family, int pixels, int weight) {
  gui::text_style style;
  style.family = family;
  style.pixel_size = pixels;
  style.weight = weight;
  return gui::measure_text(text, style).width;
}

// The Connect button's text also decides its state: paint_face and check_face take "Disconnect" to
// mean a connected wallet.
struct button_texts {
  std::string connect = "Connect";
};

// The whole face as the window shows it, in a palette at a resolution: the painting under the controls, then every
// button over it (the edit, drawn by the layer, is left out).
gui::image paint_face(const ui::main_face_state& state, const ui::button_state& buttons, const button_texts& texts,
                      const ui::palette& colours, int dpi) {
  const int width = ui::main_client_width(dpi);
  const int height = ui::main_layout_metrics(dpi).client_height;
  const ui::main_layout layout = ui::main_control_layout(width, dpi);
  gui::image picture;
  EXPECT_TRUE(gui::paint_image(
      width, height,
      [&](gui::canvas& c) {
        ui::paint_main_face(c, width, height, state, ui::laid_out_face_controls(width, dpi), colours, dpi);
        const std::pair<int, std::string> controls[] = {
            {ui::id_connect, texts.connect}, {ui::id_settings, "Settings"},         {ui::id_close, "Close"},
            {ui::id_contacts, "Contacts"},   {ui::id_answer_phone, "Answer-phone"}, {ui::id_lamp, "Answer-phone lamp"},
            {ui::id_call, "Call"},           {ui::id_hang_up, "Hang up"},           {ui::id_mute, "Mute"}};
        for (const auto& [id, text] : controls) {
          const gui::ui_rect place = ui::main_control_rect(layout, id);
          // Every button is painted from its own (0, 0), moved into place and clipped to its
          // rectangle. Without the save and restore around it, each move and clip would add to the
          // one before.
          gui::save(c);
          gui::translate(c, place.x, place.y);
          gui::clip_rect(c, {0, 0, static_cast<double>(place.width), static_cast<double>(place.height)});
          const gui::draw_item item{id, c, place.width, place.height, false, false, text};
          ui::button_state shown = buttons;
          // The flag is derived from the text, so the label and the colours cannot disagree.
          shown.wallet_connected = texts.connect == "Disconnect";
          ui::draw_button(item, {ui::button_parent::main_window, place, width, height}, shown, colours, dpi);
          gui::restore(c);
        }
      },
      picture));
  return picture;
}

// The style expected of the info line; check_face picks its colour, size and weight from this.
enum class info_kind { status, ringing, timer };

// The state, buttons and texts go into the painting; info, info_text and caption_text are what
// check_face then expects to find.
struct face_case {
  const char* name;
  ui::main_face_state state;
  ui::button_state buttons;
  button_texts texts;
  info_kind info;
  std::string info_text;
  std::string caption_text;
};

std::vector<face_case> face_cases() {
  // Every case starts from a copy of this state and changes just what it is about.
  ui::main_face_state base;
  base.status_text = "Calls will divert to your answer-phone after ten rings.";
  base.identity_line = "alice@example.com   0.5 bsv";
  base.now = now;
  std::vector<face_case> cases;

  face_case idle{"idle", base, {}, {}, info_kind::status, base.status_text, "Ready"};
  cases.push_back(idle);

  face_case ringing{"ringing", base, {}, {"Disconnect"}, info_kind::ringing, "bob is calling", "Ready"};
  ringing.state.call_state = phone::call_ringing;
  ringing.state.peer_handle = "bob";
  ringing.state.call_caption = "Calling bob";  // the caption line still reads Ready while it rings
  ringing.state.tick_ms = 1100;                // the lit phase of the notice
  // The flag is set twice because the face's caption follows the state while the lamp follows the
  // button state.
  ringing.state.answer_phone_on = ringing.buttons.answer_phone_on = true;
  ringing.state.voice_level = 1;
  cases.push_back(ringing);

  // A caller without a handle, in the plain phase of the notice.
  face_case unknown{"ringing-unknown", base, {}, {}, info_kind::ringing, "Incoming call", "Ready"};
  unknown.state.call_state = phone::call_ringing;
  // The phase is the tick count divided by 1100, lit when odd: 2200 gives 2, the plain phase,
  // where 1100 gave 1.
  unknown.state.tick_ms = 2200;
  cases.push_back(unknown);

  face_case talking{"in-call", base, {}, {"Disconnect"}, info_kind::timer, "12:34", "In a call with bob"};
  talking.state.call_state = phone::call_connected;
  // 754 seconds are 12 minutes and 34 seconds.
  talking.state.call_started_at = now - 754;
  talking.state.call_caption = talking.caption_text;
  talking.state.voice_level = 5;
  cases.push_back(talking);

  face_case message{"leaving-message", base, {}, {"Disconnect"}, info_kind::timer, "1:15  /  1:00", "Leave a message"};
  message.state.call_state = phone::call_leaving_message;
  // 75 seconds, past the minute shown beside it: the count goes on as 1:15 and does not stop at
  // the limit.
  message.state.call_started_at = now - 75;
  message.state.call_caption = message.caption_text;
  message.state.answer_phone_on = message.buttons.answer_phone_on = true;
  cases.push_back(message);

  face_case muted{"muted", base, {}, {"Disconnect"}, info_kind::timer, "0:07", "In a call with bob"};
  muted.state.call_state = phone::call_connected;
  muted.state.call_started_at = now - 7;
  muted.state.call_caption = muted.caption_text;
  muted.state.voice_level = 2;
  // Muting is part of the button state; the face state has nothing to set for it here.
  muted.buttons.mute_on = true;
  cases.push_back(muted);
  return cases;
}

void expect_near(const gui::image& picture, int x, int y, argb expected, int tolerance, const std::string& what) {
  EXPECT_TRUE(ui_test::near_colour(picture.at(x, y), expected, tolerance))
      << what << " at " << x << "," << y << " is " << std::hex << picture.at(x, y) << ", expected " << expected;
}

void check_face(const gui::image& picture, const face_case& fc, const std::string& label) {
  // The palette, metrics and S() all follow the theme and resolution in force, so the picture must
  // have been painted with the same ones.
  const ui::palette& t = ui::current_palette();
  const int width = picture.width, height = picture.height;
  const ui::main_metrics m = ui::main_layout_metrics();
  const ui::main_layout layout = ui::main_control_layout(width);

  // Gradient ends: the top band's, and the background's at the bottom left, outside the face panel.
  const int band = S(158);
  // A pixel row shows the gradient at its middle, hence the half: row 0 is at 0.5 / band and the
  // last row at (band - 0.5) / band.
  expect_near(picture, 1, 0, mix(t[ui::palette_slot::band_top], t[ui::palette_slot::band_bottom], 0.5 / band), 3,
              label + " band top");
  expect_near(picture, 1, band - 1,
              mix(t[ui::palette_slot::band_top], t[ui::palette_slot::band_bottom], (band - 0.5) / band), 3,
              label + " band bottom");
  // The background's gradient runs over the full height of the window, starting behind the band
  // and not below it.
  expect_near(picture, 1, height - 1,
              mix(t[ui::palette_slot::window_top], t[ui::palette_slot::window_bottom], (height - 0.5) / height), 3,
              label + " background bottom");
  // The face panel's translucent fill over the background, between the icon buttons.
  const int py = m.face_top + S(8);
  expect_near(picture, width / 2, py,
              over(t[ui::palette_slot::face_panel],
                   mix(t[ui::palette_slot::window_top], t[ui::palette_slot::window_bottom], (py + 0.5) / height)),
              3, label + " face panel");

  // Circular buttons near the top of their circles, clear of their glyphs.
  auto circle_probe = [&](const gui::ui_rect& r, double offset, auto colour_at, const std::string& what) {
    // The circle is 2 pixels smaller than the button's shorter side and centred vertically. The
    // offset picks a row, and the gradient position is then worked out again from that row's
    // middle, so rounding does not matter. A button 72 high at y 0 has a circle of 70 starting at
    // 1; offset 0.1 gives row 8 and a position of 7.5 / 70, about 0.107.
    const double d = std::min(r.width, r.height) - 2;
    const double top = r.y + (r.height - d) / 2;
    const int y = static_cast<int>(top + offset * d);
    expect_near(picture, r.x + r.width / 2, y, colour_at((y + 0.5 - top) / d), 4, label + " " + what);
  };
  circle_probe(
      layout.call, 0.1, [](double u) { return three_stops(0xFFBAF28A, 0xFF3EBC4A, 0xFF0E762E, u); }, "call");
  circle_probe(
      layout.hang_up, 0.1, [](double u) { return three_stops(0xFFFF9C84, 0xFFD63430, 0xFF8E121C, u); }, "hang up");
  const bool mute = fc.buttons.mute_on;
  circle_probe(
      layout.mute, 0.06,
      [mute](double u) { return mute ? mix(0xFFD2605A, 0xFF781C24, u) : mix(0xFFBAC6D6, 0xFF46566C, u); }, "mute");
  const bool lamp_on = fc.buttons.answer_phone_on;
  circle_probe(
      layout.lamp, 0.7,
      [lamp_on](double u) { return lamp_on ? mix(0xFF96E678, 0xFF128230, u) : mix(0xFFFF826E, 0xFF961C20, u); },
      "lamp");
  // The mute stroke, where it passes clear of the microphone.
  {
    const gui::ui_rect& r = layout.mute;
    // The icon is as large as the circle, with its centre 0.52 of the way down. The stroke probe
    // uses the same factors as the microphone's own glyph test.
    const double s = std::min(r.width, r.height) - 2;
    const double cx = r.x + r.width / 2.0, cy = r.y + (r.height - s) / 2 + 0.52 * s;
    const int x = static_cast<int>(cx + 0.21 * s), y = static_cast<int>(cy + 0.3 * s - 0.85 * 0.64 * s);
    if (mute) {
      expect_near(picture, x, y, ui::mute_stroke_colour, 12, label + " mute stroke");
    } else {
      // The looser tolerance makes this check stricter: not even a colour close to the stroke's
      // may appear.
      EXPECT_FALSE(ui_test::near_colour(picture.at(x, y), ui::mute_stroke_colour, 30)) << label << " no mute stroke";
    }
  }
  // The handset glyphs are drawn on the Call and Hang up buttons.
  for (const gui::ui_rect& r : {layout.call, layout.hang_up}) {
    // The glyph has to cover at least a twentieth of the button's square, which for a width of 72
    // is more than 259 pixels.
    EXPECT_GT(ui_test::count_near(picture, r, ui::handset_colour, 10), r.width * r.width / 20) << label;
  }

  // Connect in its pair for the connection it shows, half way down its gradient.
  ui::button_state connect_state = fc.buttons;
  connect_state.wallet_connected = fc.texts.connect == "Disconnect";
  const ui::colour_pair pair = ui::rectangular_button_colours(ui::id_connect, false, false, connect_state, t);
  // The top colour is compared with a literal, so choosing the wrong pair is caught here. The
  // probe below takes its expectation from the same pair and could not notice that.
  EXPECT_EQ(pair.top, fc.texts.connect == "Connect" ? 0xFF40B0BAu : 0xFF966030u) << label;
  // The probe stays near the left edge, away from the centred label.
  expect_near(picture, layout.connect.x + S(5), layout.connect.y + layout.connect.height / 2,
              mix(pair.top, pair.bottom, (layout.connect.height / 2 + 0.5) / layout.connect.height), 4,
              label + " connect");

  // The info line: the text expected, in its colour, as wide as the text measures.
  struct expected_text {
    gui::ui_rect box;
    argb colour;
    std::string text;
    const char* family;
    int pixels;
    int weight;
    const char* what;
  };
  const gui::ui_rect info_box{S(12), S(122), width - S(24), S(36)};
  // This is the plain status style; the ringing and timer cases replace it as a whole.
  expected_text info{info_box, t[ui::palette_slot::soft_text], fc.info_text, "Segoe UI", S(15), 400, "info line"};
  if (fc.info == info_kind::ringing) {
    // Repeats the painter's blink rule: ticks of 1100 give phase 1 and the lit colour, ticks of 0
    // or 2200 give an even phase and white.
    const argb notice = ((fc.state.tick_ms / 1100) & 1) == 1 ? 0xFFFFD660 : 0xFFFFFFFF;
    info = {info_box, notice, fc.info_text, "Segoe UI", S(20), 700, "ringing"};
  }
  if (fc.info == info_kind::timer) info = {info_box, main_text, fc.info_text, "Segoe UI", S(22), 700, "timer"};
  // The lines stop short of the right side by S(176), S(18) and S(36) together. The long text test
  // works out its right limit from the same sum.
  const int line_width = width - S(176) - S(18) - S(36);
  const expected_text texts[] = {
      info,
      {{S(18), S(90), line_width, S(22)}, main_text, fc.caption_text, "Segoe UI", S(15), 400, "caption line"},
      {{S(18), S(64), line_width, S(22)},
       t[ui::palette_slot::bright_text],
       fc.state.identity_line,
       "Segoe UI",
       S(15),
       400,
       "identity line"},
  };
  for (const expected_text& e : texts) {
    // A text that is absent or in the wrong colour leaves an empty box, so its width of 0 fails
    // the check below.
    const gui::ui_rect got = ink(picture, e.box, e.colour);
    // A text wider than its box is cut there, so the box's width is the most that can be expected.
    const int expected = std::min(text_width(e.text, e.family, e.pixels, e.weight), e.box.width);
    EXPECT_NEAR(got.width, expected, S(4)) << label << " " << e.what << " \"" << e.text << "\"";
    EXPECT_GE(got.x, e.box.x) << label << " " << e.what;
  }
  // The Answer-phone button's second caption line in green or red.
  const gui::ui_rect& ap = layout.answer_phone;
  // The caption may be wider than its button, so the area reaches S(40) past it on both sides.
  const gui::ui_rect second_line{ap.x - S(40), ap.y + ap.height + S(19), ap.width + S(80), S(18)};
  EXPECT_GT(ui_test::count_near(picture, second_line, fc.state.answer_phone_on ? 0xFF78DC82 : 0xFFE6605A, 30), 10)
      << label;

  // The knob sits at its level: its lower half shows its gradient at the level's place on the track.
  const gui::ui_rect track = ui::voice_slider_rect(width);
  const int kd = track.height + S(8);
  // The knob travels the track's width less its own, in four equal steps for levels 1 to 5. With a
  // track of 200 and a knob of 20, level 1 sits at 0, level 2 at 45 and level 5 at 180.
  const int knob_left = track.x + (track.width - kd) * (fc.state.voice_level - 1) / 4;
  const int ky = track.y + (track.height - kd) / 2;
  // Three quarters of the way down the knob, measured on the knob itself and not on the track,
  // which is S(8) less high.
  const int probe_y = ky + kd * 3 / 4;
  expect_near(picture, knob_left + kd / 2, probe_y,
              mix(0xFFFFF8EC, t[ui::palette_slot::accent_top], (probe_y + 0.5 - ky) / kd), 5, label + " knob");
}

// One test per resolution and theme, so that they run side by side.
class FaceAt : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(FaceAt, EveryMainState) {
  const auto [dpi, theme] = GetParam();
  // Both scopes must be in place before the first case, because painting and checking alike read
  // the current values.
  const dpi_scope at_dpi(dpi);
  const theme_scope in_theme(theme);
  for (const face_case& fc : face_cases()) {
    const std::string label = std::string(fc.name) + "-theme" + std::to_string(theme) + "-" + std::to_string(dpi);
    const gui::image picture = paint_face(fc.state, fc.buttons, fc.texts, ui::current_palette(), dpi);
    std::string error;
    EXPECT_TRUE(gui::save_png(picture, ui_test::artefact_path("face-" + label + ".png"), error)) << error;
    check_face(picture, fc, label);
  }
}

std::string face_name(const ::testing::TestParamInfo<FaceAt::ParamType>& info) {
  // The order follows the theme numbers, and there must be a name for every one below theme_count,
  // or the lookup runs past the end. Test names may hold letters, digits and underscores, so a
  // name here cannot contain a space.
  static const char* const names[] = {"Blue", "Rose", "Gold", "Green", "BlackGold"};
  return std::to_string(std::get<0>(info.param)) + "dpi_" + names[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Face, FaceAt,
                         ::testing::Combine(::testing::Values(96, 144), ::testing::Range(0, ui::theme_count)),
                         face_name);

// The painters draw in the palette and at the resolution they are handed, whatever theme and resolution are in
// force: the face and its buttons painted in Green at 144 dpi while Blue at 96 is in force match, pixel for pixel,
// those painted while Green at 144 is in force.
TEST(Face, DrawsInThePaletteAndResolutionItIsGiven) {
  constexpr int green = 3, dpi = 144;
  for (const face_case& fc : face_cases()) {
    gui::image given, in_force;
    {
      const dpi_scope at_dpi(96);
      const theme_scope in_theme(0);
      given = paint_face(fc.state, fc.buttons, fc.texts, ui::theme_palette(green), dpi);
    }
    {
      const dpi_scope at_dpi(dpi);
      const theme_scope in_theme(green);
      in_force = paint_face(fc.state, fc.buttons, fc.texts, ui::current_palette(), ui::current_dpi.load());
    }
    // The sizes must agree before both pictures are read at the same coordinates.
    ASSERT_EQ(given.width, in_force.width) << fc.name;
    ASSERT_EQ(given.height, in_force.height) << fc.name;
    // Differences are counted so that a mismatch gives one failure per case and not one for every
    // pixel.
    int differing = 0;
    for (int y = 0; y < given.height; ++y) {
      for (int x = 0; x < given.width; ++x) differing += given.at(x, y) == in_force.at(x, y) ? 0 : 1;
    }
    EXPECT_EQ(differing, 0) << fc.name;
  }
}

TEST(Face, InfoLineTexts) {
  ui::main_face_state s;
  s.now = now;
  struct row {
    std::int32_t call_state;
    std::int64_t started;
    bool playing, paused;
    // Playback that is paused is measured up to the pause: started 61 seconds ago and paused 50
    // seconds ago, it shows 0:11. A paused_at of 0 means no pause time is known, and the time runs
    // on to now, giving 1:01.
    std::int64_t playback_started, paused_at;
    std::string shown;  // empty: no timing runs
  };
  const row rows[] = {
      {phone::call_connected, now - 7, false, false, 0, 0, "0:07"},
      {phone::call_connected, now - 754, false, false, 0, 0, "12:34"},
      {phone::call_leaving_message, now - 75, false, false, 0, 0, "1:15  /  1:00"},
      {phone::call_recording_greeting, now - 3, false, false, 0, 0, "0:03  /  0:10"},
      {phone::call_connected, now + 5, false, false, 0, 0, "0:00"},  // a clock that went back
      {phone::call_connected, 0, true, false, now - 61, 0, "1:01"},  // no call start: the playback's time
      {phone::call_idle, 0, true, false, now - 61, 0, "1:01"},
      {phone::call_idle, 0, true, true, now - 61, now - 50, "0:11"},  // paused: frozen at the pause
      {phone::call_idle, 0, true, true, now - 61, 0, "1:01"},
      {phone::call_idle, 0, false, false, now - 61, 0, ""},
      {phone::call_calling, now - 9, false, false, 0, 0, ""},
      {phone::call_idle, 0, true, false, 0, 0, ""},
  };
  for (const row& r : rows) {
    // One state serves every row, so each field that a row describes is written again here.
    s.call_state = r.call_state;
    s.call_started_at = r.started;
    s.playback_playing = r.playing;
    s.playback_paused = r.paused;
    s.playback_started_at = r.playback_started;
    s.paused_at = r.paused_at;
    const std::int64_t elapsed = ui::shown_elapsed(s);
    // A negative elapsed time means that nothing is to be shown. The call state is passed along
    // because it decides whether a limit follows the time, such as 0:10 for a greeting.
    EXPECT_EQ(elapsed < 0 ? std::string() : ui::elapsed_text(elapsed, s.call_state), r.shown)
        << r.call_state << " " << r.started;
  }
}

TEST(Face, LongTextsStayOnOneLineInTheirBoxes) {
  const dpi_scope at_dpi(96);
  const theme_scope in_theme(0);
  ui::main_face_state s;
  s.now = now;
  // Forty letters without a space cannot be broken to fit, and the words after them would show up
  // on a second line if the text wrapped.
  s.status_text = std::string(40, 'W') + " the end of a status that cannot fit";
  s.identity_line = "someone@example.com   12345.678 bsv and more words that wrap";
  const int width = ui::main_client_width(), height = ui::main_layout_metrics().client_height;
  gui::image picture;
  ASSERT_TRUE(gui::paint_image(
      width, height,
      [&](gui::canvas& c) {
        ui::paint_main_face(c, width, height, s, ui::laid_out_face_controls(width), ui::theme_palette(0), 96);
      },
      picture));
  std::string error;
  EXPECT_TRUE(gui::save_png(picture, ui_test::artefact_path("face-long-texts.png"), error)) << error;
  // The area searched is taller than the info line's box, so text that wrapped above or below it
  // would be found and fail the height check.
  const gui::ui_rect info = ink(picture, {0, S(110), width, S(60)}, ui::current_palette()[ui::palette_slot::soft_text]);
  EXPECT_LE(info.x + info.width, width - S(12));  // cut with an ellipsis inside its box
  // Cutting the text must still leave most of the line filled.
  EXPECT_GT(info.width, width / 2);
  EXPECT_LE(info.height, S(20));  // one line
  const gui::ui_rect identity =
      ink(picture, {0, S(56), width, S(34)}, ui::current_palette()[ui::palette_slot::bright_text], 20);
  // A second line would push the ink below the box that starts at S(64) and is S(22) high.
  EXPECT_LE(identity.y + identity.height, S(64) + S(22));
  EXPECT_LE(identity.x + identity.width, S(18) + width - S(176) - S(18) - S(36));
}

TEST(Face, MissingLogoStillDrawsTheTitleAndIsNotAskedForAgain) {
  const dpi_scope at_dpi(96);
  const theme_scope in_theme(0);
  // It is static so that the lambda can reach it without a capture, and set to 0 below so that
  // running the test again in one process starts afresh.
  static int asked = 0;
  asked = 0;
  ui::set_logo_source([](int, gui::image&) {
    ++asked;
    return false;
  });
  ui::main_face_state s;
  const int width = ui::main_client_width(), height = ui::main_layout_metrics().client_height;
  gui::image picture;
  // Painting twice shows whether the failed request is remembered.
  for (int paint = 0; paint < 2; ++paint) {
    ASSERT_TRUE(gui::paint_image(
        width, height,
        [&](gui::canvas& c) {
          ui::paint_main_face(c, width, height, s, ui::laid_out_face_controls(width), ui::theme_palette(0), 96);
        },
        picture));
  }
  EXPECT_EQ(asked, 1);
  EXPECT_GT(ink(picture, {S(70), S(10), S(200), S(40)}, main_text).width, S(100));  // "Quorvane"
  const ui::palette& t = ui::current_palette();
  // The middle of the logo's box, (39, 35) at this resolution, must show the bare band: nothing is
  // painted in place of the missing picture.
  expect_near(picture, S(16) + S(23), S(12) + S(23),
              mix(t[ui::palette_slot::band_top], t[ui::palette_slot::band_bottom], (S(35) + 0.5) / S(158)), 3,
              "no logo");

  // Changing the source must also drop the remembered failure, or the logo would stay missing in
  // the paints below.
  ui::set_logo_source(nullptr);  // the built-in logo: decoded once, drawn in its box
  for (int paint = 0; paint < 2; ++paint) {
    ASSERT_TRUE(gui::paint_image(
        width, height,
        [&](gui::canvas& c) {
          ui::paint_main_face(c, width, height, s, ui::laid_out_face_controls(width), ui::theme_palette(0), 96);
        },
        picture));
  }
  EXPECT_EQ(ui::logo_decodes(), 1);
  // Counts the pixels in the logo's box of S(46) by S(46) that differ from the band's gradient at
  // their row. The logo has transparent parts, so a quarter of the box is enough: more than 529 of
  // 2116 pixels at 96 dpi.
  int differing = 0;
  for (int y = S(12); y < S(58); ++y) {
    for (int x = S(16); x < S(62); ++x)
      differing += ui_test::near_colour(
                       picture.at(x, y),
                       mix(t[ui::palette_slot::band_top], t[ui::palette_slot::band_bottom], (y + 0.5) / S(158)), 6)
                       ? 0
                       : 1;
  }
  EXPECT_GT(differing, S(46) * S(46) / 4);
}

}  // namespace
