/*
 * Gives a test its own folder under the system's temporary path and, with temp_home, an
 * environment that points into it. The old variables are saved before they are changed and put
 * back on destruction. The environment belongs to the whole process, so homes that overlap must
 * end in reverse order of their start. Programs a test launches inherit the same paths.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace test_support {
namespace fs = std::filesystem;

temp_folder::temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "quorvane-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = buffer.data();
}

temp_folder::~temp_folder() {
  // The error code form reports a failed removal without throwing, which a destructor must not do.
  std::error_code ec;
  fs::remove_all(path, ec);
}

struct temp_home::saved_env {
  std::vector<std::pair<std::string, std::string>> values;  // name, value ("\x01" = was unset)
};

namespace {
const char* const overridden[] = {"LOCALAPPDATA", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
}

temp_home::temp_home() : saved_(new saved_env) {
  for (const char* name : overridden) {
    const char* v = std::getenv(name);
    // The value is copied because a later setenv can invalidate getenv's pointer; the marker keeps
    // unset apart from empty.
    saved_->values.emplace_back(name, v == nullptr ? std::string("\x01") : std::string(v));
  }
  home = root.path + "/home";
  local_app_data = root.path + "/localappdata";
  config = home + "/.config";
  data_folder = local_app_data + "/Veltrio";
  fs::create_directories(config);
  fs::create_directories(local_app_data);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("LOCALAPPDATA", local_app_data.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

temp_home::~temp_home() {
  // The body runs before root is destroyed, so the variables leave the folder before it is
  // removed.
  for (const auto& [name, value] : saved_->values) {
    if (value == "\x01") ::unsetenv(name.c_str());
    else ::setenv(name.c_str(), value.c_str(), 1);
  }
  delete saved_;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

int file_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

}  // namespace test_support
