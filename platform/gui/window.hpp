#pragma once
// Windows with a fixed client size, painted by their owner, with controls placed by number, timers, and the
// position and state calls the window code needs. All of it runs on the UI thread (see loop.hpp); the only ways in
// from other threads are ui_post and ui_invoke_sync.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/gui/canvas.hpp"
#include "platform/gui/loop.hpp"

namespace platform::gui {

struct ui_rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  bool operator==(const ui_rect&) const = default;
};

enum class mouse_action { press, release, move };

struct mouse_event {
  mouse_action action = mouse_action::move;
  int x = 0;  // client coordinates; while the button is held they may lie outside the client (the press captures)
  int y = 0;
  int button = 0;  // 1 left, 2 middle, 3 right; 0 for moves
};

// One owner-drawn button to paint (the window's draw_item handler).
struct draw_item {
  int control_id = 0;
  canvas& target;
  int width = 0;
  int height = 0;
  bool pressed = false;   // the left button went down on it and the pointer is still over it
  bool disabled = false;
  const std::string& text;
  bool hovered = false;   // the pointer is over it (pressed or not)
};

// One row of an owner-drawn list to paint (the window's draw_list_item handler).
struct list_draw_item {
  int control_id = 0;
  int index = 0;
  canvas& target;  // the row, (0, 0) at its top-left
  int width = 0;
  int height = 0;
  bool selected = false;
  const std::string& text;
};

// What a window does with what happens to it. Every handler is optional; each runs on the UI thread and may
// destroy its window (nothing of the window is touched after a handler that did).
struct window_handlers {
  std::function<void(ui_window_id, canvas&)> paint;                    // the client area under the controls
  std::function<void(ui_window_id, const draw_item&)> draw_item;       // an owner-drawn button
  std::function<void(ui_window_id, int control_id)> command;           // a button was clicked
  std::function<void(ui_window_id, int control_id)> edit_enter;        // Enter was pressed in an edit
  std::function<void(ui_window_id, unsigned message, std::uintptr_t wparam)> message;  // a posted message
  std::function<void(ui_window_id, int timer_id)> timer;
  std::function<void(ui_window_id, const mouse_event&)> mouse;         // on the client area itself
  std::function<bool(ui_window_id, int x, int y)> hand_cursor_at;      // the hand over parts of the client area
  std::function<int(ui_window_id, int control_id, int index)> measure_item;  // a list row's height, asked once
  std::function<void(ui_window_id, const list_draw_item&)> draw_list_item;   // a list row
  std::function<void(ui_window_id, int control_id, int index)> list_double_click;  // index -1: not on a row
  // A right click on a list (x, y in the list's own coordinates), or the menu key while it has the focus (-1, -1).
  std::function<void(ui_window_id, int control_id, int x, int y)> list_context_menu;
  std::function<bool(ui_window_id)> close;  // the close box: true (or no handler) destroys the window
  std::function<void(ui_window_id)> destroyed;  // the window is going (its owned windows are gone already)
  // The screen's resolution changed (dots per inch); the window sizes and lays itself out again.
  std::function<void(ui_window_id, int dpi)> dpi_changed;
};

// The light text both programs write on their dark windows: titles, headings, edits, captions.
inline constexpr argb cream_text = 0xFFF4ECDC;

// A title bar drawn by the program in the theme's colours instead of the desktop's.
struct title_bar_colors {
  argb caption = 0xFF3A0C80;
  argb border = 0xFF2496BA;
  argb text = cream_text;
};

struct window_spec {
  std::string title;
  // The window's class, which the desktop matches with the launcher's StartupWMClass; empty: the program's name.
  std::string class_name;
  int client_width = 0;   // exact, in pixels
  int client_height = 0;
  ui_window_id owner = 0;    // an owned window stays above its owner and is destroyed before it
  bool tool_window = false;  // a small utility window with no taskbar entry
  bool themed_title_bar = false;  // the title bar in title_colors (with close, and minimise unless a tool window)
  title_bar_colors title_colors;
  bool has_position = false;  // else the desktop chooses
  int x = 0;                  // top-left of the frame, in screen coordinates
  int y = 0;
  window_handlers handlers;
};

// Creates a window, hidden; 0 with an error text when the layer is not started, the size is not positive or the
// owner does not exist.
ui_window_id create_window(const window_spec& spec, std::string& error);
// True until the window's destroyed handler has returned.
bool window_exists(ui_window_id window);
// Destroys the window: from the start nothing more is posted to it (queued messages are dropped) and no handler
// but `destroyed` runs; then the windows it owns go, then its destroyed handler runs (the window, its position and
// its controls can still be read there), then its timers, controls and the window itself. Harmless for a window
// that is gone or already being destroyed.
void destroy_window(ui_window_id window);

// As if the user pressed the close box: the close handler decides (without one the window is destroyed).
void close_window(ui_window_id window);

void show_window(ui_window_id window);
bool window_visible(ui_window_id window);  // shown and mapped on the screen
void set_window_title(ui_window_id window, const std::string& title);
// Recolours a themed title bar (nothing for a window created without one).
void set_title_bar_colors(ui_window_id window, const title_bar_colors& colors);
std::string window_title(ui_window_id window);

// Changes the client size (exact, in pixels); the frame's top-left stays where it is.
bool set_client_size(ui_window_id window, int width, int height);
// The client area's size as the window has it on the screen now (it catches up after set_client_size once the
// loop has run).
bool client_size(ui_window_id window, int& width, int& height);

// Repaints the client area (or part of it) at the loop's next chance; the controls over it repaint too.
void invalidate_window(ui_window_id window);
void invalidate_rect(ui_window_id window, const ui_rect& area);

// Timers by number, per window: setting a number that runs restarts it with the new interval; every timer of a
// window dies with it.
bool set_timer(ui_window_id window, int timer_id, int interval_ms);
void kill_timer(ui_window_id window, int timer_id);
bool timer_running(ui_window_id window, int timer_id);

// Position of the frame's top-left corner, in screen coordinates, and the frame's outer size.
bool window_position(ui_window_id window, int& x, int& y);
bool window_frame_size(ui_window_id window, int& width, int& height);
void move_window(ui_window_id window, int x, int y);
// Where the client area's top-left is on the screen (below a title bar the program draws); false when not shown.
bool client_origin(ui_window_id window, int& x, int& y);

bool is_minimized(ui_window_id window);
void minimize_window(ui_window_id window);
// Restores a minimised window and brings it to the front with the keyboard focus.
void restore_and_raise(ui_window_id window);
// Asks the desktop to draw attention to the window (the taskbar entry flashes) until it is cleared or the user
// comes to the window.
void set_urgent(ui_window_id window, bool urgent);
bool is_urgent(ui_window_id window);
bool window_has_focus(ui_window_id window);

// The screen's resolution changed to dpi: every window's dpi_changed handler runs, in the order they were made.
// The layer calls it itself when the desktop's resolution changes (without QUORVANE_DPI); tests call it to stand
// in for a move to another screen. UI thread.
void announce_dpi_change(int dpi);

// The X window of the frame's client part (for driving the window from outside, as tests do); 0 when not shown.
unsigned long native_window_id(ui_window_id window);

}  // namespace platform::gui
