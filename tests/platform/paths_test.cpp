/*
 * Checks which environment variable decides the local data folder, and that the program finds its
 * own absolute path.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A null pointer leaves the variable unset, while "" sets it to nothing. Both fall through to the
// next variable, and with none usable the answer is the current folder, ".".
struct env_case {
  const char* localappdata;
  const char* xdg_data_home;
  const char* home;
  const char* expected;
};

void set_or_unset(const char* name, const char* value) {
  if (value == nullptr) ::unsetenv(name);
  else ::setenv(name, value, 1);
}

TEST(Paths, LocalAppDataFollowsTheEnvironmentInOrder) {
  const env_case cases[] = {
      {"/tmp/lad", "/tmp/xdg", "/home/u", "/tmp/lad"},
      {"/tmp/lad/", nullptr, nullptr, "/tmp/lad"},
      {"", "/tmp/xdg", "/home/u", "/tmp/xdg"},
      {nullptr, "relative/xdg", "/home/u", "/home/u/.local/share"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share"},
      {nullptr, "", "", "."},
  };
  for (const auto& c : cases) {
    set_or_unset("LOCALAPPDATA", c.localappdata);
    set_or_unset("XDG_DATA_HOME", c.xdg_data_home);
    set_or_unset("HOME", c.home);
    EXPECT_EQ(platform::local_app_data(), c.expected);
  }
}

TEST(Paths, OwnExecutableIsAnAbsolutePath) {
  auto path = platform::own_executable_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
}

}  // namespace
