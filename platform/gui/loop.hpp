#pragma once
// The UI thread's loop, and the two ways other threads reach it: posted messages and questions that wait for an
// answer. The thread that calls ui_start is the UI thread; windows are made, changed and destroyed only there.
#include <cstdint>
#include <functional>
#include <string>

namespace platform::gui {

// A window's number, unique for the whole run (never reused); 0 is no window.
using ui_window_id = std::uint32_t;

// The first number of the private messages; the window code numbers its own from here (msg_* = wm_app + n).
constexpr unsigned wm_app = 0x8000;

// Starts the window layer on this thread: forces the X11 backend (window positions need it) and one screen pixel
// per layout pixel (the windows scale themselves by the DPI), then opens the display. False with an error text
// when no display can be opened. A second call after a success is harmless. Call it before other threads start
// (it sets environment variables the toolkit reads).
bool ui_start(std::string& error);
bool on_ui_thread();

// Turns off animations and the blinking text cursor, so that what is drawn depends only on the state (tests and
// screenshots). UI thread, after ui_start.
void ui_steady_look();

// Runs the loop until ui_end_loop is called. When it returns the loop has ended (see ui_end_loop).
void ui_run_loop();
// Ends the loop (UI thread only): a running ui_run_loop returns, posted messages still queued are dropped, and from
// now on every question of a worker answers its fallback at once, the ones already waiting included.
void ui_end_loop();
bool ui_loop_ended();
// Makes an ended loop usable again without running it (tests that end the loop and carry on).
void ui_reopen_loop();

// For window tests of the moment between a window's showing and the start of the loop: when
// QUORVANE_HOLD_BEFORE_LOOP_MS is set, handles events (the window's closing among them) for that many milliseconds
// or until the window is gone, whichever comes first. Does nothing otherwise. UI thread.
void ui_hold_before_loop(ui_window_id window);

// Runs the loop until done() holds or timeout_ms have passed; true when done() held. UI thread, for short waits
// (tests, and waiting for the display to catch up). Does not end the loop.
bool ui_run_until(const std::function<bool()>& done, int timeout_ms);

// Handles what is waiting now (input, painting, posted messages, timers) without waiting for more, then returns.
// UI thread, for long work done on it in steps: the windows stay alive between the steps, and any handler (one
// that destroys the window the work belongs to, say) may run inside. Nothing is handled once the loop has ended.
void ui_pump_pending();

// Posts a private message to a window. Any thread. Messages are delivered on the UI thread to the window's
// message handler in the order they were posted (so in each thread's own order); a message whose window is gone
// by then is dropped. False, and nothing is queued, when the window does not exist now or the loop has ended.
bool ui_post(ui_window_id window, unsigned message, std::uintptr_t wparam);

// A worker's question to the UI thread (the user's Yes or No, say): runs question on the UI thread, in order with
// the posted messages, and waits for its answer. Answers fallback at once, without running the question, when the
// layer never started or the loop has ended, and as soon as the loop ends while it waits. Called on the UI thread
// itself it runs the question directly.
int ui_invoke_sync(std::function<int()> question, int fallback);

// SIGINT and SIGTERM run `handler` on the UI thread (once each time they arrive) instead of ending the process,
// so that the program can close the way its Close button does. After ui_start.
void on_quit_signals(std::function<void()> handler);

// How many workers are waiting for the answer to a question now.
int ui_waiting_questions();

// How many warnings and critical messages the toolkit has printed since ui_start (tests expect none).
int ui_toolkit_warnings();

}  // namespace platform::gui
