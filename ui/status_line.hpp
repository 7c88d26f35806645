#pragma once
// Small routines the windows share: the text of a message's time. (The status line itself, status_text and
// set_status_text, belongs to the phone engine, which writes it from every worker.)
#include <cstdint>
#include <string>

namespace ui {

// What the status line reads until something happens.
inline constexpr const char* initial_status_text = "Connect Keldra, then type a handle.";
inline constexpr const char* no_message_time_text = "time not on the message";

// The local time of a Unix second as "05 Mar 2026, 14:07" with English month names whatever the locale; empty
// when the local time cannot be computed; "time not on the message" for 0 and below.
std::string format_message_time(std::int64_t unix_seconds);

}  // namespace ui
