// The fixture of the window tests (named *_test.cpp so that it is built into the ui test program).
#include "ui_fixture.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/temp_home.hpp"

// The toolkit keeps its type system, font caches and theme for the life of the process on purpose; only what our
// own code allocates counts as a leak.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

// The list of suppressions used is noise in every test's output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace ui_test {

using namespace platform::gui;

bool start_ui(std::string& error) {
  static bool tried = false;
  static bool started = false;
  static std::string reason;
  if (!tried) {
    tried = true;
    // Folders of its own for whatever the toolkit caches, kept until the process ends.
    static test_support::temp_folder xdg;
    for (const char* sub : {"config", "data", "cache", "runtime"}) {
      std::filesystem::create_directories(xdg.path + "/" + sub);
    }
    ::chmod((xdg.path + "/runtime").c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", (xdg.path + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (xdg.path + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (xdg.path + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (xdg.path + "/runtime").c_str(), 1);
    ::setenv("GTK_THEME", "Adwaita", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("TZ", "UTC", 1);
    ::unsetenv("GTK_MODULES");
    ::unsetenv("QUORVANE_DPI");
    started = ui_start(reason);
    if (started) ui_steady_look();
  }
  error = reason;
  return started;
}

std::string run_command(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string artefact_path(const std::string& name) {
  const std::string folder = std::string(QUORVANE_BINARY_DIR) + "/ui-artefacts";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

bool near_colour(argb a, argb b, int tolerance) {
  for (int shift : {24, 16, 8, 0}) {
    const int ca = static_cast<int>((a >> shift) & 0xFF);
    const int cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

int count_near(const image& picture, const ui_rect& area, argb colour, int tolerance) {
  int count = 0;
  for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, picture.height); ++y) {
    for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, picture.width); ++x) {
      if (near_colour(picture.at(x, y), colour, tolerance)) ++count;
    }
  }
  return count;
}

void UiTest::SetUp() {
  std::string error;
  if (!start_ui(error)) GTEST_SKIP() << "window tests need a display: " << error;
  ui_reopen_loop();
  warnings_before_ = ui_toolkit_warnings();
}

void UiTest::TearDown() {
  for (ui_window_id window : windows_) destroy_window(window);
  if (!windows_.empty()) ui_run_until([] { return false; }, 20);  // let the display take the windows away
  EXPECT_EQ(ui_toolkit_warnings(), warnings_before_) << "the toolkit printed warnings";
}

ui_window_id UiTest::make_window(window_spec spec) {
  std::string error;
  const ui_window_id window = create_window(spec, error);
  EXPECT_NE(window, 0u) << error;
  if (window != 0) windows_.push_back(window);
  return window;
}

void UiTest::show_and_wait(ui_window_id window) {
  show_window(window);
  ASSERT_TRUE(wait_for([&] { return window_visible(window); })) << "the window never appeared";
}

}  // namespace ui_test
