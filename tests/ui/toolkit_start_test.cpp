// What the toolkit brings into the process when the window layer starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/gui/loop.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;

std::string own_mappings() {
  std::ifstream in("/proc/self/maps");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ToolkitStart, NoOpenGlDriverIsLoadedAndNothingIsLeftForChildren) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display";
  if (std::getenv("GDK_GL") != nullptr) GTEST_SKIP() << "GDK_GL is set from outside";
  // The toolkit notes the display's GL visuals on the root window for later clients; without the note this
  // process is the display's first client, which is when the GL driver would come in.
  ui_test::run_command("xprop -root -remove GDK_VISUALS");
  std::string error;
  ASSERT_TRUE(ui_test::start_ui(error)) << error;
  const std::string maps = own_mappings();
  for (const char* library : {"libGLX_mesa", "_dri.so", "libLLVM", "libEGL_mesa"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " was loaded";
  }
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr) << "the switch would reach programs started from here";
}

}  // namespace
