/*
 * Paints one row of the card's list, choosing the painter by the row's kind after the background
 * is filled. Resolution and colours come from the caller and travel in a row_paint, so the
 * painters scale every fixed measure with S and take theme colours through slot. Titles and
 * details go through draw_row_text, which bounds their length; avatars are looked up during the
 * paint, with an initial in their place until one is found.
 */
#include "ui/list_row_paint.hpp"

#include <algorithm>
#include <string>

#include "platform/gui/dpi.hpp"
#include "platform/gui/text_bound.hpp"
#include "ui/avatar_cache.hpp"
#include "ui/draw_primitives.hpp"

namespace ui {

namespace gui = platform::gui;

namespace {

constexpr gui::argb main_text = gui::cream_text;

// What every part of one row is painted with.
struct row_paint {
  // Held by reference, so a row_paint must not outlive the draw_list_row call that builds it.
  gui::canvas& c;
  const palette& colours;
  int dpi;
  int S(int value) const { return gui::scale(value, dpi); }
  gui::argb slot(palette_slot s) const { return colours[s]; }
};

// Turns edges into a position and a size: box(6, 3, 194, 57) is 188 wide and 54 high.
gui::rect_f box(double left, double top, double right, double bottom) {
  return {left, top, right - left, bottom - top};
}

// Row texts come from other people and may be of any length: only their start is laid out, ended with "…" where
// the row is too narrow for it.
void draw_row_text(gui::canvas& c, const std::string& text, const gui::rect_f& where, gui::text_style style) {
  // The style is a copy, so the caller's own stays without the ellipsis.
  style.ellipsis = true;
  gui::draw_text(c, gui::bounded_text(text), where, style);
}

// T8 lifted by `add` in each channel, clamped, opaque.
gui::argb lifted(gui::argb base, int add) {
  auto channel = [&](int shift) {
    // The sum is made as an int and clamped before it is shifted back, so a channel can neither
    // wrap nor spill into its neighbour: 248 + 12 gives 255, and 5 - 10 gives 0.
    return static_cast<gui::argb>(std::clamp(static_cast<int>((base >> shift) & 0xFF) + add, 0, 255)) << shift;
  };
  return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

void paint_placeholder(const row_paint& p, const list_row& row, int w, int h) {
  // The third and fourth values are a width and a height, not edges: starting at 12, a width of w
  // - 20 leaves 8 free on the right.
  draw_row_text(p.c, row.title,
                {static_cast<double>(p.S(12)), static_cast<double>(p.S(4)), static_cast<double>(w - p.S(20)),
                 static_cast<double>(h - p.S(6))},
                wrapping_font("Segoe UI", p.S(13), 400, main_text));
}

void paint_card(const row_paint& p, const list_row& row, bool sel, int w, int h) {
  gui::canvas& c = p.c;
  // The inset leaves the row background showing around the card, which is what separates
  // neighbouring cards.
  const int left = p.S(6), top = p.S(3), right = w - p.S(6), bottom = h - p.S(3);
  gui::path card;
  card.rounded_rectangle(box(left, top, right, bottom), p.S(10));
  gui::fill(c, card, gui::solid(p.slot(palette_slot::row_fill)));
  gui::stroke(c, card, gui::pen{p.slot(sel ? palette_slot::row_outline_selected : palette_slot::row_outline), 1.2});

  int text_x = left + p.S(12);
  if (row.kind == row_handle) {
    const int d = p.S(40);
    const int x = left + p.S(10);
    // Centres the circle in the card: at scale 1 and a row height of 60 the card runs from 3 to
    // 57, so y is 3 + (57 - 40 - 3) / 2 = 10.
    const int y = top + (bottom - d - top) / 2;
    const gui::rect_f square{static_cast<double>(x), static_cast<double>(y), static_cast<double>(d),
                             static_cast<double>(d)};
    gui::path circle;
    circle.ellipse(square);
    // The clip trims a square picture to the circle. It has to be undone before the texts, or the
    // title beside the circle would be cut away.
    gui::save(c);
    gui::clip(c, circle);
    if (const gui::ready_picture_ref picture = find_avatar(row.key)) {
      gui::draw_ready_picture(c, *picture, square);
    } else {
      gui::fill(c, circle, gui::solid(p.slot(palette_slot::accent_top)));
      gui::text_style initial = wrapping_font("Segoe UI", p.S(15), 700, main_text);
      initial.wrap = false;
      initial.horizontal = gui::text_align::centre;
      initial.vertical = gui::text_align::centre;
      gui::draw_text(c, avatar_initial(row.title), square, initial);
    }
    gui::restore(c);
    text_x = x + d + p.S(10);
  }
  double title_y = top + p.S(8);
  // With no second line the 20-high title box is centred in the card: for a card from 3 to 57 it
  // starts at 20 instead of 11.
  if (row.detail.empty()) title_y = top + (bottom - top - p.S(20)) / 2.0;
  const gui::rect_f title{static_cast<double>(text_x), title_y, static_cast<double>(right - text_x - p.S(10)),
                          static_cast<double>(p.S(20))};
  draw_row_text(c, row.title, title, wrapping_font("Segoe UI", p.S(15), 700, main_text));
  if (!row.detail.empty()) {
    gui::rect_f detail = title;
    // The detail reuses the title's box, moved down by 22, which leaves 2 between the two lines.
    detail.y += p.S(22);
    draw_row_text(c, row.detail, detail, wrapping_font("Segoe UI", p.S(13), 400, p.slot(palette_slot::soft_text)));
  }
}

void paint_saved_message(const row_paint& p, const list_row& row, int index, bool sel, int w, int h) {
  gui::canvas& c = p.c;
  const int left = p.S(8), top = p.S(5), right = w - p.S(8), bottom = h - p.S(5);
  gui::path card;
  card.rounded_rectangle(box(left, top, right, bottom), p.S(12));
  // The shade steps through 0, 10 and 20 and starts again at every third row. For index 1 the
  // gradient is lifted by 22 at the top and 0 at the bottom; when selected, by 36 and 16.
  const int f = (index % 3) * 10;
  const int s = sel ? 1 : 0;
  const gui::argb fill = p.slot(palette_slot::row_fill);
  gui::fill(c, card,
            gui::vertical_gradient(top, bottom, lifted(fill, (sel ? 26 : 12) + f), lifted(fill, f - 10 + 16 * s)));
  gui::stroke(c, card,
              sel ? gui::pen{p.slot(palette_slot::row_outline_selected), 1.6}
                  : gui::pen{p.slot(palette_slot::row_outline), 1.1});

  const int b = p.S(40);
  const int bx = left + p.S(12);
  const int by = top + (bottom - b - top) / 2;
  gui::path badge;
  badge.rounded_rectangle(
      {static_cast<double>(bx), static_cast<double>(by), static_cast<double>(b), static_cast<double>(b)}, p.S(10));
  gui::fill(c, badge,
            gui::vertical_gradient(by, by + b, p.slot(palette_slot::accent_top), p.slot(palette_slot::accent_bottom)));
  gui::text_style number = wrapping_font("Segoe UI", p.S(15), 700, main_text);
  number.wrap = false;
  number.horizontal = gui::text_align::centre;
  number.vertical = gui::text_align::centre;
  // A number below 1 means the message has none, so its place in the list is shown, counted from
  // 1.
  gui::draw_text(c, std::to_string(row.number < 1 ? index + 1 : row.number),
                 {static_cast<double>(bx), static_cast<double>(by), static_cast<double>(b), static_cast<double>(b)},
                 number);

  const int tx = bx + b + p.S(12);
  const double ty = top + (bottom - top - p.S(22)) / 2.0;
  // A duration reserves 78 at the right: the 14 margin it ends at and 64 for its text. Without
  // one, the title may run up to the margin.
  const int tw = right - tx - (row.detail.empty() ? p.S(14) : p.S(78));
  draw_row_text(c, row.title, {static_cast<double>(tx), ty, static_cast<double>(tw), static_cast<double>(p.S(22))},
                wrapping_font("Segoe UI", p.S(15), 700, main_text));
  if (!row.detail.empty()) {
    // A fixed-width font, so the digits of durations line up from row to row.
    gui::text_style duration = wrapping_font("Consolas", p.S(15), 400, main_text);
    duration.wrap = false;
    duration.horizontal = gui::text_align::end;
    duration.vertical = gui::text_align::centre;
    // The box spans the card's full height and the text is centred and end-aligned in it, so
    // durations of different lengths share a right edge.
    draw_row_text(c, row.detail, box(left, top, right - p.S(14), bottom), duration);
  }
}

}  // namespace

std::string avatar_initial(const std::string& title) {
  if (title.empty()) return "?";
  // One character: the lead byte and its continuation bytes.
  std::size_t n = 1;
  while (n < title.size() && (static_cast<unsigned char>(title[n]) & 0xC0) == 0x80) ++n;
  // Cutting after the first byte alone would split a character: "É" is two bytes in UTF-8, so n is
  // 2 and both are kept.
  return title.substr(0, n);
}

void draw_list_row(gui::canvas& c, const list_row* row, int index, bool selected, int width, int height,
                   const palette& colours, int dpi) {
  const row_paint p{c, colours, dpi};
  // Filled before anything else, so a missing row or a kind with no painter still covers what the
  // canvas showed before.
  gui::fill_rect(c, 0, 0, width, height,
                 p.slot(selected ? palette_slot::row_background_selected : palette_slot::row_background));
  if (row == nullptr) return;
  switch (row->kind) {
    // Gets no selected flag: for a placeholder, the background colour alone shows the selection.
    case row_placeholder: return paint_placeholder(p, *row, width, height);
    case row_handle:
    case row_info: return paint_card(p, *row, selected, width, height);
    case row_saved_message: return paint_saved_message(p, *row, index, selected, width, height);
    default: return;
  }
}

}  // namespace ui
