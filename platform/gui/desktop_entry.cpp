#include "platform/gui/desktop_entry.hpp"

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/files.hpp"
#include "platform/text.hpp"

namespace platform::gui {
namespace {

constexpr const char* entry_group = "Desktop Entry";
constexpr std::size_t entry_size_limit = 1 << 16;

struct key_file_free {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using key_file_ptr = std::unique_ptr<GKeyFile, key_file_free>;

// A key's string value without the blanks written after it. The key-file rules drop those before the value but
// keep them after it, where an editor leaves them unseen; an escaped blank ("\s") is part of the value.
std::string string_value(GKeyFile* file, const char* key) {
  gchar* raw = g_key_file_get_value(file, entry_group, key, nullptr);
  gchar* unescaped = g_key_file_get_string(file, entry_group, key, nullptr);
  std::string value = unescaped == nullptr ? std::string() : std::string(unescaped);
  for (std::size_t i = raw == nullptr ? 0 : std::strlen(raw); i > 0 && (raw[i - 1] == ' ' || raw[i - 1] == '\t');
       --i) {
    if (!value.empty()) value.pop_back();
  }
  g_free(raw);
  g_free(unescaped);
  return value;
}

std::string trailing_slashes_removed(const char* path) {
  std::string text = path == nullptr ? std::string() : std::string(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string desktop_entry_text(const std::vector<desktop_entry_key>& keys) {
  key_file_ptr file(g_key_file_new());
  for (const desktop_entry_key& k : keys) {
    if (has_control_characters(k.key) || has_control_characters(k.value)) return {};
    g_key_file_set_string(file.get(), entry_group, k.key.c_str(), k.value.c_str());
  }
  gsize length = 0;
  gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
  std::string text = data == nullptr ? std::string() : std::string(data, length);
  g_free(data);
  return text;
}

std::optional<std::map<std::string, std::string>> read_desktop_entry(const std::string& path) {
  std::string text;
  if (!read_file(path, text, entry_size_limit)) return std::nullopt;
  key_file_ptr file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  std::map<std::string, std::string> entry;
  gsize count = 0;
  gchar** names = g_key_file_get_keys(file.get(), entry_group, &count, nullptr);
  for (gsize i = 0; names != nullptr && i < count; ++i) {
    entry[names[i]] = string_value(file.get(), names[i]);
  }
  g_strfreev(names);
  return entry;
}

std::string desktop_exec_value(const std::string& program) {
  std::string value = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') value += '\\';
    value += c == '%' ? std::string("%%") : std::string(1, c);
  }
  value += '"';
  return value;
}

std::string desktop_exec_program(const std::string& exec) {
  std::string value;  // "%%" is a plain percent sign
  for (std::size_t i = 0; i < exec.size(); ++i) {
    value += exec[i];
    if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
  }
  if (value.empty() || value[0] != '"') return value.substr(0, value.find(' '));
  std::string program;
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      program += value[++i];
    } else if (value[i] == '"') {
      return program;
    } else {
      program += value[i];
    }
  }
  return {};  // no closing quote
}

std::string user_desktop_folder() {
  // The desktop's own lookup would fall back to the password database's home: a process told to have no home
  // gets no desktop instead.
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  g_reload_user_special_dirs_cache();  // the settings file may have changed since the last call
  const gchar* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  // The toolkit learns the home folder once per process, and where the settings name no desktop it keeps the answer
  // it gave first. Once HOME has changed (tests give every case a home of its own) that answer belongs to another
  // home: the default of this one is the sound answer then.
  const std::string this_home = trailing_slashes_removed(home);
  if (desktop == nullptr || trailing_slashes_removed(g_get_home_dir()) != this_home) return this_home + "/Desktop";
  return desktop;
}

}  // namespace platform::gui
