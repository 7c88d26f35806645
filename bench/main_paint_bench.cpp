// One full paint of the main window's face (everything under the controls, as its paint handler draws it) and of
// the whole face with its nine buttons, on an image surface, at 96 and 144 dpi. During a call the clock timer makes
// the window repaint once a second, so the CPU per paint is also the idle CPU share per second of a call.
#include <benchmark/benchmark.h>

#include "platform/gui/snapshot.hpp"
#include "ui/main_layout.hpp"
#include "ui/main_paint.hpp"
#include "ui/owner_button.hpp"
#include "ui/palette.hpp"

namespace {

namespace gui = platform::gui;

ui::main_face_state in_call() {
  ui::main_face_state state;
  state.status_text = "Calls will divert to your answer-phone after ten rings.";
  state.identity_line = "alice@example.com   0.5 bsv";
  state.call_caption = "In a call with bob";
  state.call_state = 3;
  state.now = 1'800'000'754;
  state.call_started_at = 1'800'000'000;
  state.voice_level = 3;
  return state;
}

void paint(benchmark::State& bench, bool with_buttons) {
  const int dpi = static_cast<int>(bench.range(0));
  const ui::palette colours = ui::theme_palette(0);
  const int width = ui::main_client_width(dpi), height = ui::main_layout_metrics(dpi).client_height;
  const ui::main_layout layout = ui::main_control_layout(width, dpi);
  const ui::main_face_state state = in_call();
  const ui::main_face_controls controls = ui::laid_out_face_controls(width, dpi);
  ui::button_state buttons;
  buttons.wallet_connected = true;  // as the Disconnect caption says
  const int ids[] = {ui::id_connect, ui::id_settings, ui::id_close,   ui::id_contacts, ui::id_answer_phone,
                     ui::id_lamp,    ui::id_call,     ui::id_hang_up, ui::id_mute};
  const std::string text = "Disconnect";
  gui::image picture;
  for (auto _ : bench) {
    gui::paint_image(
        width, height,
        [&](gui::canvas& c) {
          ui::paint_main_face(c, width, height, state, controls, colours, dpi);
          if (!with_buttons) return;
          for (int id : ids) {
            const gui::ui_rect place = ui::main_control_rect(layout, id);
            gui::save(c);
            gui::translate(c, place.x, place.y);
            gui::clip_rect(c, {0, 0, static_cast<double>(place.width), static_cast<double>(place.height)});
            ui::draw_button({id, c, place.width, place.height, false, false, text},
                            {ui::button_parent::main_window, place, width, height}, buttons, colours, dpi);
            gui::restore(c);
          }
        },
        picture);
    benchmark::DoNotOptimize(picture.pixels.data());
  }
}

// What the image surface itself costs (made, cleared and copied out), to take off the figures above: a window's
// own paint draws into the surface the toolkit gives it.
void BM_MainWindowSurfaceOnly(benchmark::State& bench) {
  const int dpi = static_cast<int>(bench.range(0));
  const int width = ui::main_client_width(dpi), height = ui::main_layout_metrics(dpi).client_height;
  gui::image picture;
  for (auto _ : bench) {
    gui::paint_image(
        width, height, [](gui::canvas&) {}, picture);
    benchmark::DoNotOptimize(picture.pixels.data());
  }
}

void BM_MainWindowPaint(benchmark::State& bench) { paint(bench, false); }
void BM_MainWindowPaintWithButtons(benchmark::State& bench) { paint(bench, true); }

BENCHMARK(BM_MainWindowSurfaceOnly)->Arg(96)->Arg(144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainWindowPaint)->Arg(96)->Arg(144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainWindowPaintWithButtons)->Arg(96)->Arg(144)->Unit(benchmark::kMillisecond);

}  // namespace
