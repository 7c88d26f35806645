/*
 * Paints the setup window and its buttons from a picture of the state that the caller fills in.
 * create_setup_fonts turns the design's line heights into em sizes through em_for_cell_height and
 * stores the dpi beside the fonts, and the painters take their scale from there.
 * paint_setup_window covers the canvas with the background first, draws the rest over it and hands
 * back where the two addresses landed. draw_flat_button works apart from it, on the canvas of its
 * own draw item.
 */
#include "setup/setup_look.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/text.hpp"
#include "setup/names.hpp"

namespace setup {
namespace {

using namespace platform::gui;

text_style font(const std::string& family, int cell_pixels, int weight, bool underline) {
  text_style style;
  style.family = family;
  style.pixel_size = em_for_cell_height(family, cell_pixels);
  style.weight = weight;
  style.underline = underline;
  return style;
}

// Takes the style by value and returns the changed copy, so the shared fonts keep their own colour
// when a painter passes one in.
text_style coloured(text_style style, argb colour) {
  style.colour = colour;
  return style;
}

text_style centred_vertically(text_style style) {
  style.vertical = text_align::centre;
  return style;
}

// Takes edges, not sizes. When the right edge falls left of the left one, as in a very narrow
// window, the width becomes 0 instead of negative; the height is treated the same way.
rect_f box(int left, int top, int right, int bottom) {
  return {double(left), double(top), double(std::max(right - left, 0)), double(std::max(bottom - top, 0))};
}

// A one-pixel outline just inside the rectangle, as a cosmetic pen draws it.
void frame_rect(canvas& c, int x, int y, int width, int height, argb colour) {
  if (width <= 0 || height <= 0) return;
  fill_rect(c, x, y, width, 1, colour);
  // The far lines sit at size minus one to stay inside: a field at y 300 with height 44 has its
  // lower line at 343.
  fill_rect(c, x, y + height - 1, width, 1, colour);
  fill_rect(c, x, y, 1, height, colour);
  fill_rect(c, x + width - 1, y, 1, height, colour);
}

}  // namespace

// Measures a probe line at 1000 pixels per em and divides the wanted height by the ratio found. A
// line of 1250 gives 1.25, so a cell of 20 pixels needs an em of 16. The large probe keeps the
// rounding of the whole-number height small.
double em_for_cell_height(const std::string& family, int cell_pixels) {
  static std::mutex lock;
  static std::map<std::string, double> line_per_em;  // measured once per family
  double ratio = 0;
  {
    // Held during the measuring too, so two threads cannot measure the same family twice or change
    // the map together.
    std::lock_guard<std::mutex> hold(lock);
    auto it = line_per_em.find(family);
    if (it == line_per_em.end()) {
      text_style probe;
      probe.family = family;
      probe.pixel_size = 1000;
      const int line = measure_text("Ag", probe).height;
      // A probe without a height falls back to 1.2, which also keeps the division below away from
      // zero.
      it = line_per_em.emplace(family, line > 0 ? line / 1000.0 : 1.2).first;
    }
    ratio = it->second;
  }
  return cell_pixels / ratio;
}

setup_fonts create_setup_fonts(int dpi) {
  setup_fonts fonts;
  fonts.dpi = dpi;
  fonts.body_font = font("Segoe UI", s(22, dpi), 400, false);
  fonts.heading_font = font("Segoe UI", s(42, dpi), 700, false);
  fonts.label_font = font("Consolas", s(18, dpi), 700, false);
  fonts.address_font = font("Segoe UI", s(22, dpi), 400, true);
  return fonts;
}

std::string wallet_page_address(const std::string& home_page) { return home_page + "keldra/"; }

void paint_setup_window(canvas& c, const setup_picture& picture, setup_hit_rects& hits) {
  const setup_layout& l = picture.layout;
  // The fonts pointer is null by default, so the caller must set it before painting.
  const setup_fonts& f = *picture.fonts;
  const int dpi = f.dpi;
  const int right = canvas_width(c);
  // The right edge of the content follows the real canvas width, while the other positions come
  // from the layout; both should describe the same client size.
  const int text_right = right - l.margin;
  const bool removal = picture.uninstall_mode;

  fill_rect(c, 0, 0, right, canvas_height(c), colour_background);

  if (picture.logo != nullptr && picture.logo->width > 0) {
    draw_image(c, *picture.logo, box(l.margin, l.logo_top, l.margin + l.logo_size, l.logo_top + l.logo_size));
  }

  draw_text(c, "QUORVANE", box(l.text_left, l.logo_top + s(4, dpi), text_right, l.logo_top + s(32, dpi)),
            coloured(f.label_font, colour_mint));
  draw_text(c, removal ? "Remove Quorvane" : product_name,
            box(l.text_left, l.logo_top + s(28, dpi), text_right, l.logo_top + s(88, dpi)),
            coloured(f.heading_font, colour_cream));
  if (removal) {
    text_style wrapped = coloured(f.body_font, colour_muted);
    wrapped.wrap = true;
    draw_text(c, "This removes the program. Saved messages stay on this PC.",
              box(l.text_left, l.logo_top + s(90, dpi), text_right, l.logo_top + s(142, dpi)), wrapped);
  } else {
    draw_text(c, "Call a paymail.", box(l.text_left, l.logo_top + s(90, dpi), text_right, l.logo_top + s(116, dpi)),
              coloured(f.body_font, colour_muted));
  }

  // At 96 dpi this is 28 + 128 + 34 = 190, below the logo and above the field label.
  const int separator_y = l.logo_top + l.logo_size + s(34, dpi);
  fill_rect(c, l.margin, separator_y, text_right - l.margin, 1, colour_line);

  draw_text(c, removal ? "FOLDER" : "INSTALL FOLDER",
            box(l.margin, l.field_top - s(32, dpi), s(480, dpi), l.field_top - s(8, dpi)),
            coloured(f.label_font, colour_mint));

  fill_rect(c, l.margin, l.field_top, l.field_width, l.field_height, colour_field);
  frame_rect(c, l.margin, l.field_top, l.field_width, l.field_height, colour_line);

  text_style note = coloured(f.body_font, removal ? colour_muted : colour_mint);
  note.ellipsis = true;
  draw_text(c, removal ? "This is the folder that will be removed." : "Keldra wallet required.",
            box(l.margin, l.note_top, text_right, l.note_top + s(26, dpi)), note);

  // A removal has no choices to make, so the rows are left out and their space stays background.
  if (!removal) {
    draw_check_row(c, f, l.margin, l.check_top, picture.want_desktop_shortcut, "Desktop shortcut");
    draw_check_row(c, f, l.margin, l.check_top + l.check_step, picture.want_start_menu, "Start menu shortcut");
    draw_check_row(c, f, l.margin, l.check_top + 2 * l.check_step, picture.launch_when_done,
                   std::string("Open ") + product_name + " when finished");
  }

  const text_style footer = centred_vertically(coloured(f.body_font, colour_muted));
  draw_text(c, setup_platform_line, box(l.margin, l.footer_top, text_right, l.footer_top + s(24, dpi)), footer);
  draw_text(c, std::string("Version ") + product_version,
            box(l.margin, l.footer_top + s(22, dpi), text_right, l.footer_top + s(46, dpi)), footer);
  const text_style address = centred_vertically(coloured(f.address_font, colour_mint));
  // Kept in a local because the line entries below hold only references to their text.
  const std::string wallet_page = wallet_page_address(picture.home_page);
  // The hit member refers to the caller's rectangle, so setting it in the loop fills hits
  // directly.
  struct line {
    const std::string& text;
    int top;
    int bottom;
    ui_rect& hit;
  };
  for (const line& a :
       {line{picture.home_page, l.footer_top + s(44, dpi), l.footer_top + s(68, dpi), hits.home_page_rect},
        line{wallet_page, l.footer_top + s(66, dpi), l.footer_top + s(90, dpi), hits.wallet_page_rect}}) {
    draw_text(c, a.text, box(l.margin, a.top, text_right, a.bottom), address);
    a.hit = {l.margin, a.top, measure_text(a.text, address).width, a.bottom - a.top};
  }

  const int track_width = text_right - l.margin;
  fill_rect(c, l.margin, l.progress_top, track_width, s(10, dpi), colour_field);
  if (picture.progress_percent > 0) {
    // Computed in double and then cut to whole pixels: a track of 720 at 85 percent is filled for
    // 612.
    const int filled = static_cast<int>(track_width * static_cast<double>(picture.progress_percent) / 100.0);
    fill_rect(c, l.margin, l.progress_top, filled, s(10, dpi), colour_primary);
  }
}

void draw_check_row(canvas& c, const setup_fonts& fonts, int left, int top, bool checked, const std::string& label) {
  const int dpi = fonts.dpi;
  const double size = s(22, dpi);
  const double corner = s(5, dpi) / 2.0;
  // Inset by half a pixel so that the one-pixel border covers whole pixels, inside the box as a pen draws it.
  const path figure = path().rounded_rectangle({left + 0.5, top + 0.5, size - 1, size - 1}, corner);
  fill(c, figure, solid(checked ? colour_raised : colour_field));
  stroke(c, figure, pen{checked ? colour_mint : colour_line, 1, false});
  // The tick runs down from (5, 12) to (9, 17) and up to (17, 6) at 96 dpi, inside the 22-pixel
  // box.
  if (checked) {
    stroke(c,
           path()
               .move_to(left + s(5, dpi), top + s(12, dpi))
               .line_to(left + s(9, dpi), top + s(17, dpi))
               .line_to(left + s(17, dpi), top + s(6, dpi)),
           pen{colour_mint, 3, true});
  }
  draw_text(c, label, box(left + s(32, dpi), top - s(2, dpi), left + s(560, dpi), top + s(26, dpi)),
            centred_vertically(coloured(fonts.body_font, colour_cream)));
}

void draw_flat_button(const draw_item& item, bool primary, const setup_fonts& fonts) {
  canvas& c = item.target;
  const bool active = item.hovered || item.pressed;
  // The corners outside the rounded outline keep this colour, so the button blends into the
  // window.
  fill_rect(c, 0, 0, item.width, item.height, colour_background);

  // The diameter of the corner arcs: 16 at 96 dpi.
  const double d = 2.0 * s(8, fonts.dpi);
  const double l = 0.5;
  const double t = 0.5;
  const double w = item.width - 1;
  const double h = item.height - 1;
  // Left edge of the right-hand arcs' boxes. A width of 260 gives 0.5 + 259 - 16 = 243.5, so those
  // arcs end at 259.5, half a pixel inside. The max keeps the arcs from crossing over when the
  // button is smaller than one corner.
  const double far_x = l + std::max(d, w) - d;
  const double far_y = t + std::max(d, h) - d;
  path outline;
  // Quarter arcs clockwise from the top left; the straight sides are the joins between them, and
  // close adds the left one.
  outline.arc({l, t, d, d}, 180, 90)
      .arc({far_x, t, d, d}, 270, 90)
      .arc({far_x, far_y, d, d}, 0, 90)
      .arc({l, far_y, d, d}, 90, 90)
      .close();
  const argb fill_colour = primary ? (active ? colour_line : colour_primary) : (active ? colour_raised : colour_field);
  fill(c, outline, solid(fill_colour));
  pen border{colour_mint, 1, false};
  // The main button shows activity by its fill alone and keeps a thin mint border. The other one
  // also changes its border, from a thin line in colour_line to two pixels of mint.
  if (!primary && active) border.width = 2;
  if (!primary && !active) border.colour = colour_line;
  stroke(c, outline, border);

  const std::string caption = platform::first_characters(item.text, 63);
  text_style style = coloured(fonts.label_font, !primary && active ? colour_mint : colour_cream);
  style.horizontal = text_align::centre;
  style.vertical = text_align::centre;
  draw_text(c, caption, box(0, 0, item.width, item.height), style);
}

}  // namespace setup
