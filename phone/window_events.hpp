// The private messages the phone engine posts to the two windows. The engine never sees a window: it posts through
// a poster that the user interface installs (tests install a recording one), and only to a window that is set.
#pragma once

#include <atomic>
#include <cstdint>

namespace phone {

// Message numbers keep their place after the window system's first private message.
constexpr unsigned msg_app_base = 0x8000;
constexpr unsigned msg_status_changed = msg_app_base + 40;
constexpr unsigned msg_lists_changed = msg_app_base + 41;
constexpr unsigned msg_playback_ended = msg_app_base + 42;
constexpr unsigned msg_wallet_connection = msg_app_base + 43;  // wparam 1 connected, 0 not
constexpr unsigned msg_avatar_loaded = msg_app_base + 44;
constexpr unsigned msg_ring_started = msg_app_base + 45;
constexpr unsigned msg_update_result = msg_app_base + 46;
// The greeting's record button: wparam 1 "Stop" (a greeting is recording), 0 "Record Greeting".
constexpr unsigned msg_record_caption = msg_app_base + 47;
// A worker changed the wallet or the block list for the card: wparam as card_change packs it.
constexpr unsigned msg_card_change_done = msg_app_base + 48;

// Window ids of the main and the card window; 0 while the window does not exist. The user interface sets them.
extern std::atomic<std::uint64_t> main_hwnd;
extern std::atomic<std::uint64_t> card_hwnd;

// Posts never wait for the window: the poster queues the message for the window's thread.
using window_poster = void (*)(std::uint64_t window, unsigned message, std::uintptr_t wparam);
void set_window_poster(window_poster poster);

// Post to the main or the card window; nothing happens when that window is not set or no poster is installed.
void post_to_main(unsigned message, std::uintptr_t wparam = 0);
void post_to_card(unsigned message, std::uintptr_t wparam = 0);

}  // namespace phone
