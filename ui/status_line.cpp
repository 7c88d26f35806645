/*
 * Converts a Unix second to local calendar fields and prints them with month names from a fixed
 * table.
 */
#include "ui/status_line.hpp"

#include <cstdio>
#include <ctime>
#include <limits>

namespace ui {

std::string format_message_time(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) return no_message_time_text;
  static constexpr const char* months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Checked before the cast, since a time_t narrower than 64 bits could not hold the value and
  // would give a wrong date.
  if (unix_seconds > std::numeric_limits<std::time_t>::max()) return {};
  const std::time_t when = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr || local.tm_mon < 0 || local.tm_mon > 11) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%02d %s %04lld, %02d:%02d", local.tm_mday, months[local.tm_mon],
                static_cast<long long>(local.tm_year) + 1900, local.tm_hour, local.tm_min);
  return text;
}

}  // namespace ui
