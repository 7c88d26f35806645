#pragma once
// What the files of the window layer share about its GTK side. Included only inside platform/gui.
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/controls.hpp"
#include "platform/gui/snapshot.hpp"
#include "platform/gui/window.hpp"

namespace platform::gui {

struct canvas {
  cairo_t* cr = nullptr;
  int width = 0;
  int height = 0;
  int refused = 0;  // drawing calls left out for numbers Cairo cannot take
};

namespace detail {

enum class control_kind { button, edit, list };

struct control_record {
  control_record() = default;
  control_record(const control_record&) = delete;
  control_record& operator=(const control_record&) = delete;
  ~control_record() {
    if (css != nullptr) g_object_unref(css);
  }
  int id = 0;
  control_kind kind = control_kind::button;
  GtkWidget* widget = nullptr;  // a child of the window's layout, which owns it
  ui_rect place;
  std::string text;             // a button's caption (an edit keeps its own)
  bool pressing = false;        // the left button went down on the button and has not come up
  bool pointer_inside = false;
  bool hovered = false;         // the pointer is over the button (enter and leave)
  edit_style style;
  GtkCssProvider* css = nullptr;  // an edit's colours and font
  // A list: the scrolled window is `widget`, the rows are painted on `rows_area` inside it.
  GtkWidget* rows_area = nullptr;
  std::vector<std::string> items;
  std::vector<int> item_tops;  // item_tops[i] is row i's top; one more entry holds the total height
  int selection = -1;
  argb list_background = 0xFF000000;
  int default_row_height = 28;
  bool list_hand = false;
};

struct window_record {
  ui_window_id id = 0;
  ui_window_id owner = 0;
  GtkWidget* window = nullptr;  // the toplevel
  GtkWidget* layout = nullptr;  // the client area: painted by the owner, holding the controls
  std::shared_ptr<const window_handlers> handlers;
  std::map<int, std::unique_ptr<control_record>> controls;
  std::map<int, guint> timers;  // timer number -> GLib source
  int client_width = 0;
  int client_height = 0;
  bool destroying = false;
  bool minimized = false;
  bool hand_cursor = false;     // the cursor now shown over the client area itself
  GtkCssProvider* title_css = nullptr;  // the themed title bar's colours (a screen provider naming this window)
  bool place_pending = false;   // moved before it was shown: checked once it is on the screen
  int pending_x = 0;
  int pending_y = 0;
};

// The window with this number, or null; UI thread.
window_record* find_window(ui_window_id window);
control_record* find_control(ui_window_id window, int control_id);

// Bookkeeping of live windows for ui_post from other threads (loop.cpp).
void note_window_created(ui_window_id window);
void note_window_gone(ui_window_id window);
// Hands a posted message to its window (window.cpp); does nothing when the window is gone.
void deliver_message(ui_window_id window, unsigned message, std::uintptr_t wparam);

// Keeps a new control in its window and puts its widget in the client area, placed and shown. False when the
// window is gone or the number is taken.
bool insert_control(ui_window_id window, std::unique_ptr<control_record> control);

// A colour as the style sheets take it, with a point as the decimal mark whatever the locale.
std::string css_colour(argb colour);
// The font family and size of an edit as a CSS rule body.
std::string edit_css(const edit_style& style);

// A new image surface holding the picture's pixels premultiplied, as Cairo keeps them; the caller destroys it.
cairo_surface_t* surface_of_image(const image& picture);
// Draws a surface of width x height pixels scaled into a box, as draw_image does a picture.
void draw_surface(canvas& c, cairo_surface_t* surface, int width, int height, const rect_f& box, double opacity);

}  // namespace detail
}  // namespace platform::gui
