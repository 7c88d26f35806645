/*
 * Derives per-user folders from environment variables and the program's own path from /proc. An
 * empty variable counts as unset, and the folders are neither checked on disk nor created.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <unistd.h>

namespace platform {
namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The size test keeps the root folder whole: "/data//" becomes "/data", but "/" stays "/".
std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string xdg_data_home() {
  const std::string v = env_or_empty("XDG_DATA_HOME");
  return !v.empty() && v[0] == '/' ? without_trailing_slash(v) : std::string();
}

std::string local_app_data() {
  if (auto v = env_or_empty("LOCALAPPDATA"); !v.empty()) return without_trailing_slash(v);
  if (auto v = xdg_data_home(); !v.empty()) return v;
  if (auto v = env_or_empty("HOME"); !v.empty()) return without_trailing_slash(v) + "/.local/share";
  return ".";
}

std::string user_config_folder() {
  if (auto v = env_or_empty("XDG_CONFIG_HOME"); !v.empty()) return without_trailing_slash(v);
  if (auto v = env_or_empty("HOME"); !v.empty()) return without_trailing_slash(v) + "/.config";
  return ".";
}

std::string own_executable_path() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path silently, so a result that fills the buffer may be incomplete and
  // counts as failure; 4095 bytes is the longest accepted.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

}  // namespace platform
