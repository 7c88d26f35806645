/*
 * Fetches the update page, reduces its tail to plain text, finds the version number there and
 * posts it to the window as a message parameter. Versions travel as whole thousandths, with -1 for
 * none at every step until update_result_wparam shifts them by one for the message. The text
 * helpers compare ASCII letters only and parse digits by hand, so the locale has no say in the
 * result.
 */
#include "ui/update_check.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "phone/web_client.hpp"
#include "phone/window_events.hpp"

namespace ui {
namespace {

constexpr std::size_t page_tail_bytes = 24000;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `word` (lower-case) first occurs at or after `from`, comparing ASCII letters without case.
std::size_t find_nocase(const std::string& text, std::string_view word, std::size_t from) {
  if (word.size() > text.size()) return std::string::npos;
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size() && lower_ascii(text[i + k]) == word[k]) ++k;
    if (k == word.size()) return i;
  }
  return std::string::npos;
}

std::size_t rfind_nocase(const std::string& text, std::string_view word) {
  if (word.size() > text.size()) return std::string::npos;
  // The index starts one above the last possible match and is lowered before use, so the unsigned
  // count stops at 0 without wrapping. For 10 characters and a 7-letter word it tries 3, 2, 1, 0.
  for (std::size_t i = text.size() - word.size() + 1; i-- > 0;) {
    std::size_t k = 0;
    while (k < word.size() && lower_ascii(text[i + k]) == word[k]) ++k;
    if (k == word.size()) return i;
  }
  return std::string::npos;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so a replacement that contained the search text would not
    // be replaced again.
    at += to.size();
  }
}

// Each tag becomes one space, which keeps words on either side of it apart: "Version<b>1.2" turns
// into "Version 1.2". Text after a "<" that is never closed is dropped.
std::string without_markup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      out.push_back(' ');
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string version_text(std::int32_t value) {
  char text[32];
  // The remainder is padded to three digits, so 1200 reads "1.200" and 5 reads "0.005".
  std::snprintf(text, sizeof text, "%d.%03d", value / 1000, value % 1000);
  return text;
}

std::int32_t parse_version_number(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  // Blank text is no version, and past this point the first character can be read without a length
  // check.
  if (begin == end) return -1;
  const std::string trimmed(text.substr(begin, end - begin));
  constexpr double most = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  if (trimmed.find('.') != std::string::npos) {
    // Decimal point whatever the locale: strtod would follow LC_NUMERIC, so the digits are read here.
    std::size_t i = 0;
    if (trimmed[i] == '+') ++i;
    double value = 0;
    bool any = false;
    while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9') {
      value = value * 10 + (trimmed[i++] - '0');
      any = true;
    }
    if (i < trimmed.size() && trimmed[i] == '.') {
      ++i;
      double place = 0.1;
      while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9') {
        value += (trimmed[i++] - '0') * place;
        place /= 10;
        any = true;
      }
    }
    // A point without a digit on either side is no version.
    if (!any) return -1;
    // Summing decimal places in binary can land a hair below the true value; rounding keeps 0.005
    // at 5 where a plain cast could give 4.
    const double thousandths = std::round(value * 1000);  // halves away from zero
    // Tested before the cast, which is undefined for a value outside the integer's range. A digit
    // run long enough to reach infinity fails here too.
    if (!(thousandths <= most)) return -1;                // too large for the number: no version
    return static_cast<std::int32_t>(thousandths);
  }
  std::size_t i = 0;
  if (trimmed[i] == '+') ++i;
  std::int64_t value = 0;
  bool any = false;
  while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9') {
    value = value * 10 + (trimmed[i++] - '0');
    any = true;
    // Tested after each digit, so the 64-bit value stops growing long before it could overflow.
    if (value > std::numeric_limits<std::int32_t>::max()) return -1;  // too large: no version
  }
  return any ? static_cast<std::int32_t>(value) : -1;
}

std::int32_t find_published_version(std::string_view page) {
  // Keeps the end of the page, so the cut may fall inside a tag and leave its remainder as text.
  if (page.size() > page_tail_bytes) page = page.substr(page.size() - page_tail_bytes);
  std::string text(page);
  // Non-breaking spaces become plain ones because the skip after "version" below knows no
  // entities.
  replace_all(text, "&nbsp;", " ");
  replace_all(text, "&#160;", " ");
  replace_all(text, "&NBSP;", " ");
  text = without_markup(text);

  std::size_t anchor = std::string::npos;
  const std::size_t current = find_nocase(text, "current build", 0);
  if (current != std::string::npos) anchor = find_nocase(text, "version", current);
  // Also the way out when "current build" is there but no "version" follows it.
  if (anchor == std::string::npos) anchor = rfind_nocase(text, "version");
  if (anchor == std::string::npos) return -1;

  // Steps over the 7 letters of "version", then over separators. "Current build: Version: 1.2"
  // leaves "1.2" for the parser, which gives 1200.
  std::size_t at = anchor + 7;
  while (at < text.size() && (text[at] == ' ' || text[at] == ':' || text[at] == '=' || text[at] == '\t')) ++at;
  if (at >= text.size()) return -1;
  std::size_t end = at;
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
  if (end == at) return -1;
  return parse_version_number(std::string_view(text).substr(at, end - at));
}

std::uintptr_t update_result_wparam(std::int32_t version) {
  // The shift keeps version 0, sent as 1, apart from no version, sent as 0.
  return version < 0 ? 0 : static_cast<std::uintptr_t>(version) + 1;
}

std::int32_t update_result_version(std::uintptr_t wparam) {
  // Zero is tested first because subtracting one from it would wrap to the largest unsigned value.
  if (wparam == 0 || wparam - 1 > static_cast<std::uintptr_t>(std::numeric_limits<std::int32_t>::max())) return -1;
  return static_cast<std::int32_t>(wparam - 1);
}

void update_check_thread(platform::gui::ui_window_id window) {
  const std::string page = phone::fetch_update_page();
  // A failed fetch is posted as no version, so the window gets an answer either way.
  const std::int32_t version = page.empty() ? -1 : find_published_version(page);
  // ui_post drops the message when the window is gone by now.
  if (window != 0) platform::gui::ui_post(window, phone::msg_update_result, update_result_wparam(version));
}

}  // namespace ui
