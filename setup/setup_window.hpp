#pragma once
// The setup window: the folder field with BROWSE, the check rows, the footer's two addresses, the status line,
// the progress bar and the main button (INSTALL, then CLOSE; UNINSTALL in removal mode). One thread: the install
// runs on it and keeps the window alive between its steps (the window's handlers run inside it).
#include <optional>
#include <string>

#include "platform/gui/window.hpp"
#include "platform/gui/work_area.hpp"
#include "setup/setup_layout.hpp"
#include "setup/setup_look.hpp"

namespace setup {

inline constexpr int folder_edit_id = 301;
inline constexpr int browse_button_id = 302;
inline constexpr int main_button_id = 303;
inline constexpr int status_label_id = 304;  // painted text, never clicked
inline constexpr const char* setup_window_class = "VLVPhoneSetupWnd";
inline constexpr const char* folder_dialog_title = "Choose install folder";

// The window and its controls while they exist, else 0: every use checks them, since the user may close the
// window while an install runs inside one of its handlers.
extern platform::gui::ui_window_id setup_window;
extern int folder_edit;
extern int status_label;
// Set while the main button's task runs.
extern bool install_busy;
// The resolution of the layout and the fonts; 96 until the window mode sets it.
extern int setup_dpi;
// While set, compute_layout(window) takes the default client size at setup_dpi.
extern bool resizing_for_dpi;
// Where the last paint drew the two page addresses; empty before the first paint.
extern setup_hit_rects setup_hits;

// The layout of the window as it is (its client size), or the default at setup_dpi for none.
setup_layout compute_layout(platform::gui::ui_window_id window);
// The resolution windows use on this desktop: one for every monitor, whichever the window is on.
int desktop_dpi();
// Sizes the window, its fonts and its controls for the resolution of the monitor it is on.
void fit_window_to_dpi(platform::gui::ui_window_id window);
void place_child_windows(platform::gui::ui_window_id window, const setup_layout& layout);

// Creates the window for the current mode, hidden, centred on the work area of the monitor under the pointer;
// 0 with the reason when it cannot.
platform::gui::ui_window_id create_setup_window(std::string& error);
// Shows the window, fits it to the resolution of its monitor and, once it is on the screen with its title bar,
// centres the whole frame on the work area of the monitor under the pointer.
void show_setup_window(platform::gui::ui_window_id window);
// What the window's controls and clicks do (also called by tests, as a click would).
void press_main_button();
void press_browse_button();
void click_client(int x, int y);

// The window mode: the window and its loop until it is destroyed. 0 then, whatever happened in it; 1 with a
// message on the standard error when no window can be shown (no display).
int run_window_mode();

}  // namespace setup
