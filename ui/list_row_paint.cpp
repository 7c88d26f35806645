#include "ui/list_row_paint.hpp"

#include <algorithm>
#include <string>

#include "platform/gui/text_bound.hpp"
#include "ui/avatar_cache.hpp"
#include "ui/card_rows.hpp"
#include "ui/draw_primitives.hpp"
#include "ui/palette.hpp"
#include "ui/ui_state.hpp"

namespace ui {

namespace gui = platform::gui;

namespace {

constexpr gui::argb main_text = gui::cream_text;

gui::argb slot(int i) { return slot_argb(current_palette(), i); }

gui::rect_f box(double left, double top, double right, double bottom) { return {left, top, right - left, bottom - top}; }

// Row texts come from other people and may be of any length: only their start is laid out, ended with "…" where
// the row is too narrow for it.
void draw_row_text(gui::canvas& c, const std::string& text, const gui::rect_f& where, gui::text_style style) {
  style.ellipsis = true;
  gui::draw_text(c, gui::bounded_text(text), where, style);
}

// T8 lifted by `add` in each channel, clamped, opaque.
gui::argb lifted(gui::argb base, int add) {
  auto channel = [&](int shift) { return static_cast<gui::argb>(std::clamp(static_cast<int>((base >> shift) & 0xFF) + add, 0, 255)) << shift; };
  return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

void paint_placeholder(gui::canvas& c, const list_row& row, int w, int h) {
  draw_row_text(c, row.title, {static_cast<double>(S(12)), static_cast<double>(S(4)), static_cast<double>(w - S(20)), static_cast<double>(h - S(6))},
                 wrapping_font("Segoe UI", S(13), 400, main_text));
}

void paint_card(gui::canvas& c, const list_row& row, bool sel, int w, int h) {
  const int left = S(6), top = S(3), right = w - S(6), bottom = h - S(3);
  gui::path card;
  card.rounded_rectangle(box(left, top, right, bottom), S(10));
  gui::fill(c, card, gui::solid(slot(8)));
  gui::stroke(c, card, gui::pen{slot(sel ? 10 : 9), 1.2});

  int text_x = left + S(12);
  if (row.kind == row_handle) {
    const int d = S(40);
    const int x = left + S(10);
    const int y = top + (bottom - d - top) / 2;
    const gui::rect_f square{static_cast<double>(x), static_cast<double>(y), static_cast<double>(d), static_cast<double>(d)};
    gui::path circle;
    circle.ellipse(square);
    gui::save(c);
    gui::clip(c, circle);
    if (const gui::ready_picture_ref picture = find_avatar(row.key)) {
      gui::draw_ready_picture(c, *picture, square);
    } else {
      gui::fill(c, circle, gui::solid(slot(17)));
      gui::text_style initial = wrapping_font("Segoe UI", S(15), 700, main_text);
      initial.wrap = false;
      initial.horizontal = gui::text_align::centre;
      initial.vertical = gui::text_align::centre;
      gui::draw_text(c, avatar_initial(row.title), square, initial);
    }
    gui::restore(c);
    text_x = x + d + S(10);
  }
  double title_y = top + S(8);
  if (row.detail.empty()) title_y = top + (bottom - top - S(20)) / 2.0;
  const gui::rect_f title{static_cast<double>(text_x), title_y, static_cast<double>(right - text_x - S(10)), static_cast<double>(S(20))};
  draw_row_text(c, row.title, title, wrapping_font("Segoe UI", S(15), 700, main_text));
  if (!row.detail.empty()) {
    gui::rect_f detail = title;
    detail.y += S(22);
    draw_row_text(c, row.detail, detail, wrapping_font("Segoe UI", S(13), 400, slot(12)));
  }
}

void paint_saved_message(gui::canvas& c, const list_row& row, int item_id, bool sel, int w, int h) {
  const int left = S(8), top = S(5), right = w - S(8), bottom = h - S(5);
  gui::path card;
  card.rounded_rectangle(box(left, top, right, bottom), S(12));
  const int f = (item_id % 3) * 10;
  const int s = sel ? 1 : 0;
  gui::fill(c, card, gui::vertical_gradient(top, bottom, lifted(slot(8), (sel ? 26 : 12) + f), lifted(slot(8), f - 10 + 16 * s)));
  gui::stroke(c, card, sel ? gui::pen{slot(10), 1.6} : gui::pen{slot(9), 1.1});

  const int b = S(40);
  const int bx = left + S(12);
  const int by = top + (bottom - b - top) / 2;
  gui::path badge;
  badge.rounded_rectangle({static_cast<double>(bx), static_cast<double>(by), static_cast<double>(b), static_cast<double>(b)}, S(10));
  gui::fill(c, badge, gui::vertical_gradient(by, by + b, slot(17), slot(18)));
  gui::text_style number = wrapping_font("Segoe UI", S(15), 700, main_text);
  number.wrap = false;
  number.horizontal = gui::text_align::centre;
  number.vertical = gui::text_align::centre;
  gui::draw_text(c, std::to_string(row.number < 1 ? item_id + 1 : row.number),
                 {static_cast<double>(bx), static_cast<double>(by), static_cast<double>(b), static_cast<double>(b)}, number);

  const int tx = bx + b + S(12);
  const double ty = top + (bottom - top - S(22)) / 2.0;
  const int tw = right - tx - (row.detail.empty() ? S(14) : S(78));
  draw_row_text(c, row.title, {static_cast<double>(tx), ty, static_cast<double>(tw), static_cast<double>(S(22))},
                 wrapping_font("Segoe UI", S(15), 700, main_text));
  if (!row.detail.empty()) {
    gui::text_style duration = wrapping_font("Consolas", S(15), 400, main_text);
    duration.wrap = false;
    duration.horizontal = gui::text_align::end;
    duration.vertical = gui::text_align::centre;
    draw_row_text(c, row.detail, box(left, top, right - S(14), bottom), duration);
  }
}

}  // namespace

std::string avatar_initial(const std::string& title) {
  if (title.empty()) return "?";
  // One character: the lead byte and its continuation bytes.
  std::size_t n = 1;
  while (n < title.size() && (static_cast<unsigned char>(title[n]) & 0xC0) == 0x80) ++n;
  return title.substr(0, n);
}

void draw_list_row(gui::canvas& c, int item_id, bool selected, int width, int height) {
  gui::fill_rect(c, 0, 0, width, height, slot(selected ? 16 : 15));
  if (item_id < 0 || static_cast<std::size_t>(item_id) >= list_rows.size()) return;
  const list_row& row = list_rows[static_cast<std::size_t>(item_id)];
  switch (row.kind) {
    case row_placeholder: return paint_placeholder(c, row, width, height);
    case row_handle:
    case row_info: return paint_card(c, row, selected, width, height);
    case row_saved_message: return paint_saved_message(c, row, item_id, selected, width, height);
    default: return;
  }
}

}  // namespace ui
