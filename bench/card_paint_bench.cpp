// The card's own painting and placing on an image surface, at 96 and 144 dpi: one row of each kind of its list
// (a placeholder, a handle without a picture, a saved message), the Settings page's background and footer, and
// the places of all eleven pages. A scroll of the list repaints its visible rows, so the row figure times the
// number of rows shown is the cost of one scroll step.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/gui/dpi.hpp"
#include "platform/gui/snapshot.hpp"
#include "ui/card_layout.hpp"
#include "ui/card_paint.hpp"
#include "ui/card_rows.hpp"
#include "ui/list_row_paint.hpp"
#include "ui/palette.hpp"

namespace {

namespace gui = platform::gui;

std::vector<ui::list_row> sample_rows(int dpi) {
  ui::list_row placeholder;
  placeholder.height = gui::scale(28, dpi);
  placeholder.title = "No calls in this filter.";
  ui::list_row handle;
  handle.kind = ui::row_handle;
  handle.height = gui::scale(68, dpi);
  handle.key = "no-picture-alice";
  handle.title = "alice@example.com";
  handle.detail = "05 Mar 2026, 14:07    42s";
  ui::list_row saved;
  saved.kind = ui::row_saved_message;
  saved.height = gui::scale(86, dpi);
  saved.number = 12;
  saved.title = "from bob";
  saved.detail = "0:42";
  return {placeholder, handle, saved};
}

void BM_CardRowPaint(benchmark::State& bench) {
  const int dpi = static_cast<int>(bench.range(0));
  const int width = gui::scale(428, dpi);
  const std::vector<ui::list_row> rows = sample_rows(dpi);
  const ui::palette colours = ui::theme_palette(0);
  gui::image picture;
  for (auto _ : bench) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      gui::paint_image(width, rows[i].height, [&](gui::canvas& c) {
        ui::draw_list_row(c, &rows[i], static_cast<int>(i), i == 1, width, rows[i].height, colours, dpi);
      }, picture);
      benchmark::DoNotOptimize(picture.pixels.data());
    }
  }
}

void BM_CardSettingsFacePaint(benchmark::State& bench) {
  const int dpi = static_cast<int>(bench.range(0));
  int width = 0, height = 0;
  ui::card_client_size(ui::card_page::settings, width, height, dpi);
  ui::card_face face;
  face.page = ui::card_page::settings;
  face.footer_lines = {"example.com", "Version 0.005"};
  const ui::palette colours = ui::theme_palette(0);
  gui::image picture;
  for (auto _ : bench) {
    gui::paint_image(width, height, [&](gui::canvas& c) { ui::paint_card_face(c, width, height, face, colours, dpi); },
                     picture);
    benchmark::DoNotOptimize(picture.pixels.data());
  }
}

void BM_CardPageLayout(benchmark::State& bench) {
  const int dpi = static_cast<int>(bench.range(0));
  for (auto _ : bench) {
    for (int page = 1; page <= 11; ++page) {
      int width = 0, height = 0;
      ui::card_client_size(static_cast<ui::card_page>(page), width, height, dpi);
      ui::card_page_places places = ui::card_page_layout(static_cast<ui::card_page>(page), width, height, dpi);
      benchmark::DoNotOptimize(places.buttons.data());
    }
  }
}

BENCHMARK(BM_CardRowPaint)->Arg(96)->Arg(144)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CardSettingsFacePaint)->Arg(96)->Arg(144)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CardPageLayout)->Arg(96)->Arg(144)->Unit(benchmark::kMicrosecond);

}  // namespace
