#pragma once
// The setup window's look: its fonts and colours, and everything it paints itself (logo, headings, folder frame,
// check rows, footer, progress bar) and its two owner-drawn buttons. All of it paints onto a canvas, so a window
// and a picture in memory show the same.
#include <string>

#include "platform/gui/canvas.hpp"
#include "platform/gui/snapshot.hpp"
#include "platform/gui/window.hpp"
#include "setup/setup_layout.hpp"

namespace setup {

using platform::gui::argb;

inline constexpr argb colour_background = 0xFF0A101E;  // window, around the buttons, behind the status line
inline constexpr argb colour_field = 0xFF101C30;       // folder field and frame, progress track, unchecked box
inline constexpr argb colour_raised = 0xFF162844;      // checked box, BROWSE hovered or pressed
inline constexpr argb colour_line = 0xFF2496BA;        // frames, separator, main button hovered or pressed
inline constexpr argb colour_primary = 0xFF106CB0;     // main button at rest, progress fill
inline constexpr argb colour_mint = 0xFFBAF4E8;        // small headings, addresses, check mark, borders
inline constexpr argb colour_cream = platform::gui::cream_text;  // product heading, labels, folder text, captions
inline constexpr argb colour_muted = 0xFF96B0C6;                 // subtitle, removal note, footer lines, status line

inline constexpr const char* setup_platform_line = "Linux 64-bit";

// The window's four fonts at one resolution. Each is asked for by its cell height (the line's full height, as
// the design gives it), which is turned into the em size of the face that is really used.
struct setup_fonts {
  int dpi = 96;
  platform::gui::text_style body_font;     // subtitle, note, check-row labels, footer, folder field, status line
  platform::gui::text_style heading_font;  // the product name
  platform::gui::text_style label_font;    // the small heading, the field label, button captions
  platform::gui::text_style address_font;  // the two page addresses (underlined)
};
setup_fonts create_setup_fonts(int dpi);

// The em size in pixels of a family whose lines are `cell_pixels` high.
double em_for_cell_height(const std::string& family, int cell_pixels);

// What one paint shows.
struct setup_picture {
  setup_layout layout;
  const setup_fonts* fonts = nullptr;
  bool uninstall_mode = false;
  bool want_desktop_shortcut = true;
  bool want_start_menu = true;
  bool launch_when_done = true;
  int progress_percent = 0;
  const platform::gui::image* logo = nullptr;  // already at logo_size; none leaves it out
  std::string home_page;                       // the maker's home page, ending in "/"
};

// Where the two page addresses were drawn, narrowed to their text: clicks there open them.
struct setup_hit_rects {
  platform::gui::ui_rect home_page_rect;
  platform::gui::ui_rect wallet_page_rect;
};

// The wallet download page: the home page followed by "keldra/".
std::string wallet_page_address(const std::string& home_page);

// The whole client area under the controls.
void paint_setup_window(platform::gui::canvas& c, const setup_picture& picture, setup_hit_rects& hits);

void draw_check_row(platform::gui::canvas& c, const setup_fonts& fonts, int left, int top, bool checked,
                    const std::string& label);

// One of the two owner-drawn buttons: primary for the main button, else BROWSE. Hovered or pressed draws it active.
void draw_flat_button(const platform::gui::draw_item& item, bool primary, const setup_fonts& fonts);

}  // namespace setup
