#pragma once
#include <cstdint>
#include <string>

namespace ui {
// "05 Mar 2026, 14:07" in local time (English month names whatever the locale); "time not on the message" for 0
// or less; empty when the local time cannot be worked out.
std::string format_message_time(std::int64_t unix_seconds);
}  // namespace ui
