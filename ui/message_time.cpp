/*
 * Formats a message's Unix time as local date and time text, taking month names from its own
 * table.
 */
#include "ui/message_time.hpp"

#include <cstdio>
#include <ctime>

namespace ui {

std::string format_message_time(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) return "time not on the message";
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  // tm_mon indexes the month table below, so it is range-checked first.
  if (localtime_r(&t, &local) == nullptr || local.tm_mon < 0 || local.tm_mon > 11) return {};
  char text[64];
  // tm_year counts from 1900, so 126 prints as 2026.
  std::snprintf(text, sizeof text, "%02d %s %04d, %02d:%02d", local.tm_mday, months[local.tm_mon], local.tm_year + 1900,
                local.tm_hour, local.tm_min);
  return text;
}

}  // namespace ui
