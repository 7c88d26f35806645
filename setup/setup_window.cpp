/*
 * Runs the setup window from creation to destruction and turns its events into installs, removals
 * and option changes. run_window_mode starts the toolkit, creates the window, shows it and loops
 * until on_destroyed ends the loop. Each paint stores in setup_hits where the page addresses were
 * drawn, and the cursor test and click_client read them back. press_main_button runs a whole task
 * inside the button's handler. That task's callbacks pump waiting events, so the user can close
 * the window midway, and code after such a call has to ask window_alive again.
 */
#include "setup/setup_window.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/gui/controls.hpp"
#include "platform/gui/dialogs.hpp"
#include "platform/gui/dpi.hpp"
#include "platform/gui/logo.hpp"
#include "platform/gui/loop.hpp"
#include "platform/gui/shell.hpp"
#include "setup/folders.hpp"
#include "setup/install.hpp"
#include "setup/names.hpp"
#include "setup/state.hpp"
#include "setup/uninstall_record.hpp"

namespace setup {

using namespace platform::gui;

ui_window_id setup_window = 0;
int folder_edit = 0;
int status_label = 0;
bool install_busy = false;
int setup_dpi = 96;
bool resizing_for_dpi = false;
setup_hit_rects setup_hits;

namespace {

setup_fonts fonts;  // made with the window, at its resolution
image setup_logo;   // at the layout's logo size; made again when that changes

constexpr title_bar_colors dark_title_bar{0xFF0A1630, 0xFFFFFFFF, cream_text};

bool window_alive() { return setup_window != 0 && window_exists(setup_window); }

std::string window_title() { return uninstall_mode ? "Quorvane \u2014 Remove" : "Quorvane Setup"; }

edit_style folder_edit_style() {
  edit_style style;
  style.text_colour = colour_cream;
  style.background = colour_field;
  style.font_family = fonts.body_font.family;
  style.font_pixels = static_cast<int>(std::lround(fonts.body_font.pixel_size));
  // Disabled (from the first press on) the field takes the window's colours and the muted text.
  style.disabled_text_colour = colour_muted;
  style.disabled_background = colour_background;
  return style;
}

// The edit control sits inside the layout's field rectangle, clear of its edges: with an inset of
// 12, a field 400 wide leaves 376 for the text, and one pixel stays free above and below.
ui_rect folder_edit_place(const setup_layout& l) {
  const int inset = s(12, setup_dpi);
  return {l.margin + inset, l.field_top + 1, l.field_width - 2 * inset, l.field_height - 2};
}

// An empty status hides the label instead of showing an empty strip. The guard lets callbacks run
// after the window has closed or when the label could not be made.
void update_status_line() {
  if (!window_alive() || status_label == 0) return;
  set_control_text(setup_window, status_label, setup_status_text);
  show_control(setup_window, status_label, !setup_status_text.empty());
}

// The engine's hooks into the window. Each finds the window gone when the user has closed it meanwhile.
void on_status_changed(void*) {
  // The pump comes last because a handler it runs may destroy the window, and nothing here touches
  // the window after that.
  update_status_line();
  if (window_alive()) invalidate_window(setup_window);
  ui_pump_pending();
}

// An empty answer means there is no field to read. A removal then falls back on the recorded
// install folder.
std::string on_folder_field_text(void*) {
  if (!window_alive() || folder_edit == 0) return {};
  return control_text(setup_window, folder_edit);
}

void on_removed(void*) {
  // A closed window leaves owner 0, so the result is still reported.
  message_box(window_alive() ? setup_window : 0, message_uninstalled, product_name, box_buttons::ok,
              box_icon::information);
}

void paint(ui_window_id window, canvas& c) {
  setup_picture picture;
  // Measured from the live client size, the same way click_client does it, so the check rows are
  // hit where they were drawn.
  picture.layout = compute_layout(window);
  picture.fonts = &fonts;
  picture.uninstall_mode = uninstall_mode;
  picture.want_desktop_shortcut = want_desktop_shortcut;
  picture.want_start_menu = want_start_menu;
  picture.launch_when_done = launch_when_done;
  picture.progress_percent = progress_percent;
  // The cached logo's width serves as its key: a layout that asks for another size makes a new
  // one. A failed attempt leaves the width at 0, which differs from the wanted size and so causes
  // the retry.
  if (setup_logo.width != picture.layout.logo_size) {
    if (!logo_image(picture.layout.logo_size, setup_logo)) setup_logo = image{};  // left out, tried next time
  }
  picture.logo = setup_logo.width > 0 ? &setup_logo : nullptr;
  picture.home_page = home_page_address();
  paint_setup_window(c, picture, setup_hits);
}

void draw(ui_window_id, const draw_item& item) {
  if (item.control_id == status_label_id) {
    fill_rect(item.target, 0, 0, item.width, item.height, colour_background);
    text_style style = fonts.body_font;
    style.colour = colour_muted;
    style.ellipsis = true;
    draw_text(item.target, item.text, {0, 0, double(item.width), double(item.height)}, style);
    return;
  }
  draw_flat_button(item, item.control_id == main_button_id, fonts);
}

void on_command(ui_window_id, int control_id) {
  if (control_id == browse_button_id) press_browse_button();
  if (control_id == main_button_id) press_main_button();
}

void on_mouse(ui_window_id, const mouse_event& event) {
  if (event.action == mouse_action::press && event.button == 1) click_client(event.x, event.y);
}

bool hand_at(ui_window_id, int x, int y) {
  // The size tests keep an empty rectangle from matching, which is what both are before the first
  // paint and after on_destroyed resets them.
  const ui_rect& home = setup_hits.home_page_rect;
  const ui_rect& wallet = setup_hits.wallet_page_rect;
  return (home.width > 0 && home.height > 0 && home.contains(x, y)) ||
         (wallet.width > 0 && wallet.height > 0 && wallet.contains(x, y));
}

// Every reference to the window and its controls goes with it. The phone is only started for a window that is
// still open when the install ends.
void on_destroyed(ui_window_id) {
  // Cleared at once because a task may still be running further up the stack: when its callback
  // returns, its next check must find the window and its controls gone.
  setup_window = 0;
  folder_edit = 0;
  status_label = 0;
  launch_when_done = false;
  setup_hits = {};
  ui_end_loop();
}

void add_controls(ui_window_id window) {
  const setup_layout l = compute_layout(setup_dpi);
  std::string folder = default_install_folder();
  // A removal proposes the folder on record. Without a readable record it keeps the default
  // folder, as an install does.
  if (uninstall_mode) {
    if (const std::string recorded = read_install_location(); !recorded.empty()) folder = recorded;
  }
  // folder_edit is set only when the control was made, so the other functions can take 0 to mean
  // there is no field.
  if (add_edit(window, folder_edit_id, folder_edit_place(l), folder_edit_style())) {
    folder_edit = folder_edit_id;
    set_control_text(window, folder_edit, folder);
  }
  add_button(window, browse_button_id, {l.browse_left, l.field_top, l.browse_width, l.field_height}, "BROWSE");
  add_button(window, main_button_id, {l.button_left, l.button_top, l.button_width, l.button_height},
             uninstall_mode ? "UNINSTALL" : "INSTALL");
  if (add_button(window, status_label_id, {l.margin, l.status_top, l.client_width - 2 * l.margin, s(26, setup_dpi)},
                 "")) {
    status_label = status_label_id;
    enable_control(window, status_label, false);  // text only: no hand, no clicks
    show_control(window, status_label, false);
  }
  std::vector<image> icons;
  // A size that cannot be made is left out, and the window gets the remaining icons.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    image icon;
    if (logo_image(size, icon)) icons.push_back(std::move(icon));
  }
  set_window_icons(window, icons);
}

}  // namespace

setup_layout compute_layout(ui_window_id window) {
  int width = 0;
  int height = 0;
  // During a resolution change the client size may still belong to the old resolution. Combined
  // with the new setup_dpi it would give a layout that fits neither, so the default size is used
  // until the flag is cleared.
  if (window == 0 || resizing_for_dpi || !client_size(window, width, height)) return compute_layout(setup_dpi);
  return compute_layout(setup_dpi, width, height);
}

int desktop_dpi() {
  const int dpi = screen_dpi();
  return dpi > 0 ? dpi : base_dpi;
}

// The rectangles repeat those in add_controls. Change both together, or a control will jump when
// fit_window_to_dpi first runs.
void place_child_windows(ui_window_id window, const setup_layout& l) {
  if (window == 0 || !window_exists(window)) return;
  if (folder_edit != 0) move_control(window, folder_edit, folder_edit_place(l));
  move_control(window, browse_button_id, {l.browse_left, l.field_top, l.browse_width, l.field_height});
  move_control(window, main_button_id, {l.button_left, l.button_top, l.button_width, l.button_height});
  if (status_label != 0) {
    move_control(window, status_label, {l.margin, l.status_top, l.client_width - 2 * l.margin, s(26, setup_dpi)});
  }
}

void fit_window_to_dpi(ui_window_id window) {
  if (window == 0 || !window_exists(window)) return;
  // The order matters. The flag goes up before setup_dpi changes, so a paint in between does not
  // measure the old client area. The fonts follow the resolution they are made for, and the edit
  // style follows the fonts it reads. The flag comes down before the repaint is requested, so that
  // paint uses the real size.
  resizing_for_dpi = true;
  setup_dpi = desktop_dpi();
  fonts = create_setup_fonts(setup_dpi);
  if (folder_edit != 0) set_edit_style(window, folder_edit, folder_edit_style());
  const setup_layout l = compute_layout(setup_dpi);
  set_client_size(window, l.client_width, l.client_height);
  place_child_windows(window, l);
  resizing_for_dpi = false;
  invalidate_window(window);
}

ui_window_id create_setup_window(std::string& error) {
  // Made before the controls, since folder_edit_style reads the font family and size from here.
  fonts = create_setup_fonts(setup_dpi);
  const setup_layout l = compute_layout(setup_dpi);
  window_spec spec;
  spec.title = window_title();
  spec.class_name = setup_window_class;
  spec.client_width = l.client_width;
  spec.client_height = l.client_height;
  spec.themed_title_bar = true;
  spec.title_colors = dark_title_bar;
  // Centres by client size: on a work area starting at 0 and 1920 wide, a client 600 wide gets x =
  // (1920 - 600) / 2 = 660. Without a monitor no position is requested.
  if (const std::optional<monitor_area> monitor = pointer_monitor()) {
    spec.has_position = true;
    spec.x = monitor->work.x + (monitor->work.width - l.client_width) / 2;
    spec.y = monitor->work.y + (monitor->work.height - l.client_height) / 2;
  }
  spec.handlers.paint = paint;
  spec.handlers.draw_item = draw;
  spec.handlers.command = on_command;
  spec.handlers.mouse = on_mouse;
  spec.handlers.hand_cursor_at = hand_at;
  spec.handlers.destroyed = on_destroyed;
  // Covers creation as well, so that a handler called before the window is complete gets the
  // default layout.
  resizing_for_dpi = true;
  const ui_window_id window = create_window(spec, error);
  if (window != 0) {
    setup_window = window;
    add_controls(window);
  }
  resizing_for_dpi = false;
  return window;
}

void show_setup_window(ui_window_id window) {
  show_window(window);
  fit_window_to_dpi(window);
  // Until then only the client size is known, and a window centred by it sits half a title bar too low.
  ui_run_until([window] { return window_visible(window); }, 5000);
  // Centres again, now by the whole frame. On a work area 1040 high, a client 500 high was placed
  // at y = 270; with a frame 530 high the right place is y = 255. If the monitor or the frame size
  // is unknown, the window stays where it is.
  const std::optional<monitor_area> monitor = pointer_monitor();
  int width = 0;
  int height = 0;
  if (!monitor || !window_frame_size(window, width, height)) return;
  const int x = monitor->work.x + (monitor->work.width - width) / 2;
  const int y = monitor->work.y + (monitor->work.height - height) / 2;
  int shown_x = 0;
  int shown_y = 0;
  if (!window_position(window, shown_x, shown_y) || shown_x != x || shown_y != y) move_window(window, x, y);
}

void press_main_button() {
  // The task pumps events, so this function can be entered again while the first call is still
  // running. The flag stops a second task from starting inside the first.
  if (install_busy || !window_alive()) return;
  // Only an install turns the button into a close button. In removal mode a further press runs the
  // removal again, even with install_done set.
  if (install_done && !uninstall_mode) {
    destroy_window(setup_window);  // the caption reads CLOSE
    return;
  }
  install_busy = true;
  enable_control(setup_window, main_button_id, false);
  if (folder_edit != 0) enable_control(setup_window, folder_edit, false);
  // A local object is enough, because the task runs to its end within this call.
  setup_owner owner;
  owner.status_changed = on_status_changed;
  owner.folder_field_text = on_folder_field_text;
  owner.show_removed_message = on_removed;
  if (uninstall_mode) {
    uninstall_from_folder(&owner);
  } else {
    const std::string folder = folder_from_edit(on_folder_field_text(nullptr));
    // The install can succeed after the user has closed the window, hence the second test before
    // the caption changes. A failed install keeps the old caption, and the next press tries again.
    if (install_to_folder(&owner, folder) && window_alive()) set_control_text(setup_window, main_button_id, "CLOSE");
  }
  install_busy = false;
  if (window_alive()) {
    enable_control(setup_window, main_button_id, true);
    invalidate_window(setup_window);
  }
}

void press_browse_button() {
  if (!window_alive()) return;
  const std::optional<std::string> chosen = choose_folder(setup_window, folder_dialog_title);
  // The dialog runs the loop: the window may have gone meanwhile.
  if (chosen && window_alive() && folder_edit != 0) set_control_text(setup_window, folder_edit, *chosen);
}

void click_client(int x, int y) {
  auto inside = [x, y](const ui_rect& r) { return r.width > 0 && r.height > 0 && r.contains(x, y); };
  std::string ignored;
  // The two addresses work in both modes and during a task, so they are tested before the checks
  // that apply to the option rows.
  if (inside(setup_hits.home_page_rect)) {
    open_web_page(home_page_address(), ignored);
    return;
  }
  if (inside(setup_hits.wallet_page_rect)) {
    open_web_page(wallet_page_address(home_page_address()), ignored);
    return;
  }
  if (uninstall_mode || !window_alive()) return;
  const setup_layout l = compute_layout(setup_window);
  // Clicks above the rows must be rejected before the division: it rounds toward zero, so a point
  // 5 pixels above check_top would otherwise count as row 0.
  if (x < l.margin || x > l.margin + s(520, setup_dpi) || y < l.check_top) return;
  // With check_top 300 and check_step 30, y = 365 gives 65 / 30 = 2, the launch row, and y = 395
  // gives 3, which is ignored. A row can also be toggled while an install runs, and it counts if
  // the install has not yet read that flag.
  const int row = (y - l.check_top) / l.check_step;
  bool* flags[] = {&want_desktop_shortcut, &want_start_menu, &launch_when_done};
  if (row > 2) return;
  *flags[row] = !*flags[row];
  invalidate_window(setup_window);
}

int run_window_mode() {
  std::string error;
  if (!ui_start(error)) {
    std::fprintf(stderr,
                 "QuorvaneSetup: cannot open the setup window (%s). Use /S to install silently, or /S /uninstall "
                 "to remove Quorvane.\n",
                 error.c_str());
    return 1;
  }
  // Set before the window is created, because its fonts, layout and controls are all sized from
  // setup_dpi.
  setup_dpi = desktop_dpi();
  const ui_window_id window = create_setup_window(error);
  if (window == 0) {
    std::fprintf(stderr, "QuorvaneSetup: cannot open the setup window (%s).\n", error.c_str());
    return 1;
  }
  show_setup_window(window);
  ui_hold_before_loop(window);
  // A window closed before the loop starts has ended the loop already: a loop run now would serve no window and
  // never end.
  if (!ui_loop_ended()) ui_run_loop();
  // The loop can end with the window still there, so it is destroyed here if needed.
  if (window_exists(window)) destroy_window(window);
  setup_logo = image{};
  return 0;
}

}  // namespace setup
