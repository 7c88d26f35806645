/*
 * Works out the absolute folders for the program, the menu entries and the desktop entry from the
 * environment, and turns typed text into a folder. The bases go through trim_folder first, so a
 * name can be joined with a single slash. An empty result means that the folder is not known, and
 * it is passed on as empty instead of growing into a path under the root.
 */
#include "setup/folders.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

#include "platform/files.hpp"
#include "platform/gui/desktop_entry.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "setup/names.hpp"

namespace setup {
namespace {

// An unset variable and an empty one give the same result.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// XDG_DATA_HOME as the phone reads it, else ~/.local/share.
std::string data_home() {
  const std::string data = trim_folder(platform::xdg_data_home());
  if (!data.empty()) return data;
  const std::string home = home_folder();
  return home.empty() ? std::string() : home + "/.local/share";
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. The record, the entries and the window
// all carry the folder as UTF-8 text.
bool is_utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    // least is the smallest code a sequence of this length may carry: C0 AF decodes to 0x2F, below
    // 0x80, and is refused as overlong.
    std::uint32_t code = 0, least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its bytes are read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string home_folder() {
  std::string home = trim_folder(env_text("HOME"));
  // HOME set to "/" trims to an empty text and so counts as no home.
  return !home.empty() && home[0] == '/' ? home : std::string();
}

std::string trim_folder(const std::string& text) {
  std::string folder = text;
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

std::string folder_from_edit(const std::string& field_text) { return trim_folder(field_text); }

std::string default_install_folder() {
  const std::string data = data_home();
  return data.empty() ? std::string() : data + "/" + product_name;
}

std::string start_menu_folder() {
  const std::string data = data_home();
  return data.empty() ? std::string() : data + "/applications/" + product_name;
}

std::string desktop_folder() {
  const std::string home = home_folder();
  std::string desktop = trim_folder(env_text("XDG_DESKTOP_DIR"));
  // A relative value is treated as unset, since it would depend on the current folder.
  if (desktop.empty() || desktop[0] != '/') {
    desktop = home.empty() ? std::string() : trim_folder(platform::gui::user_desktop_folder());
  }
  if (desktop.empty() || platform::has_control_characters(desktop) || !platform::folder_exists(desktop)) return {};
  if (!home.empty() && same_file(desktop, home)) return {};
  return desktop;
}

std::optional<std::string> resolve_folder(const std::string& trimmed) {
  if (trimmed.empty() || platform::has_control_characters(trimmed) || !is_utf8(trimmed)) return std::nullopt;
  // Only the user's own home is expanded; "~other/x" fails the slash test below.
  if (trimmed == "~" || trimmed.rfind("~/", 0) == 0) {
    const std::string home = home_folder();
    if (home.empty()) return std::nullopt;
    // substr(1) keeps the slash: "~/apps" with home /home/me gives /home/me/apps, and "~" gives
    // the home alone.
    return home + trimmed.substr(1);
  }
  if (trimmed[0] != '/') return std::nullopt;
  return trimmed;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  // Two equal paths still give false when nothing exists there.
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace setup
