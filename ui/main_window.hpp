#pragma once
// The main window: the phone's face with the handle edit, the Call, Hang up and Mute buttons, the Contacts and
// Answer-phone buttons with the answer-phone lamp, Connect, Settings and Close, and the Voice slider. Its handlers
// turn clicks into the phone engine's workers, keep the Call button and the status area in step with the call,
// pulse the Call button while a call rings in, follow resolution changes and remember where the window was.
// Everything here runs on the UI thread; workers reach the window only through the private messages.
#include <atomic>
#include <cstdint>
#include <string>

#include "phone/settings.hpp"
#include "platform/gui/window.hpp"
#include "ui/main_layout.hpp"

namespace ui {

using platform::gui::ui_window_id;

// Timer numbers.
constexpr int ring_pulse_timer = 1;  // 80 ms while a call rings in
constexpr int clock_timer = 2;       // 400 ms, while something is timed, ringing or flashing
constexpr int dpi_settle_timer = 3;  // once, 50 ms after a resolution change
constexpr int icon_timer = 4;        // once, right after the first paint: the window's icons

inline constexpr const char* main_window_title = "Quorvane";
inline constexpr const char* main_window_class = "VPhoneShell";
inline constexpr const char* update_box_caption = "Quorvane update";

// The main window (0 while there is none).
ui_window_id main_window();

// The update check found a build newer than this one (the card's Settings page shows it).
extern std::atomic<bool> update_available;

// What the main window needs of the card window, which is built beside it: opening a page, the page shown now
// (0 when the card is closed) and giving the card's volume caption. Without them installed the buttons open
// nothing.
struct card_window_hooks {
  void (*open_card_page)(int page) = nullptr;
  int (*current_page)() = nullptr;
  void (*show_volume_caption)(const std::string& caption) = nullptr;
};
void set_card_window_hooks(const card_window_hooks& hooks);

// Creates the main window (hidden) at a frame top-left, or where the desktop chooses when has_position is false;
// sets main_hwnd. 0 with an error text when it cannot be made.
ui_window_id create_main_window(bool has_position, int x, int y, std::string& error);

// Places every control for the current client width (nothing before the window exists).
void layout_main_window();
// Repaints the status area (title, info line and the timer) without touching the rest.
void invalidate_status_area(ui_window_id window);
// Repaints a window whole, controls and all.
void refresh_composited_frame(ui_window_id window);
// What the windows show of the answer-phone switch after it moved: the card button's caption (when the card is
// open and has the button), the main window's lamp and both frames. The program installs it as the switch's painter.
void paint_answer_phone(bool on);

// Window positions: the frame's top-left, kept only while the window is not minimised; restored clamped into the
// work area of the nearest monitor.
void save_window_position(ui_window_id window, phone::window_position& position);
// The card's place, remembered for its page.
void save_card_position(ui_window_id card, int page);
void restore_window_position(ui_window_id window, const phone::window_position& position);

// The caption of the card's volume button for a volume percentage.
std::string volume_caption(std::int32_t volume_percent);

// The text of the download question for a published version (in thousandths).
std::string update_box_text(std::int32_t latest);
// The download page on the maker's web host.
std::string download_page_address();

// Seconds of the call or playback the status area last showed (0 when none runs); kept by the clock timer.
std::int64_t main_elapsed_shown();

// Called on the UI thread after the main window handled a message, a timer, the mouse or a request to come
// forward, naming which (tests look at the window then).
void set_main_window_observer(void (*observer)(const char* event));
// Starts the main window's clock again after it went to sleep with nothing to time (playback started from the
// card, say); any message to the main window does the same. UI thread.
void wake_main_clock();
// Brings the main window forward (a later start asked for it).
void raise_main_window();

}  // namespace ui
