#pragma once
// Once per run the phone reads the product's page on the maker's web host and tells the main window which build
// is published there; the main window offers the download page when that build is newer than this one.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gui/window.hpp"
#include "platform/product_version.hpp"

namespace ui {

// This build in thousandths.
inline constexpr std::int32_t this_build_version = platform::product_version_thousandths;

// A version text as a number: a dotted text counts in thousandths (0.005 is 5, 1.2 is 1200), a text without a point
// is the integer it spells; -1 for no version, a negative one, or one too large for the number.
std::int32_t parse_version_number(std::string_view text);
// A version number as people read it ("0.005"), with a point whatever the locale the toolkit set.
std::string version_text(std::int32_t value);

// The published build on a page: the first "version" after "current build", else the last "version"; -1 when
// there is none (only the page's last 24,000 bytes count).
std::int32_t find_published_version(std::string_view page);

// The wparam of msg_update_result for a version number: the number plus one, 0 for no version.
std::uintptr_t update_result_wparam(std::int32_t version);
// The version a msg_update_result carries (-1 for none).
std::int32_t update_result_version(std::uintptr_t wparam);

// Thread body: fetches the page and posts msg_update_result to the window while it still exists.
void update_check_thread(platform::gui::ui_window_id window);

}  // namespace ui
