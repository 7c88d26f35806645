// The QuorvaneSetup this build makes, with the real phone inside: installed into a temporary HOME, the phone
// started from there on the test display with the carried libraries, then removed again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "setup/setup_fixture.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;

// Where the dynamic loader takes a library from for the program, as ldd reports it ("" when not listed).
[[maybe_unused]] std::string resolved_by_ldd(const std::string& ldd_output, const std::string& soname) {
  std::istringstream lines(ldd_output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find(soname + " => ");
    if (at == std::string::npos) continue;
    std::string path = line.substr(at + soname.size() + 4);
    return path.substr(0, path.find(" ("));
  }
  return {};
}

TEST(SetupRealProgram, InstallsAPhoneThatStartsWithItsCarriedLibrariesAndRemovesIt) {
#ifndef QUORVANE_SETUP_PROGRAM
  GTEST_SKIP() << "the phone is not part of this build, so QuorvaneSetup is not made";
#else
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display (run under xvfb-run)";
  setup_test::setup_home home;
  const auto installed = setup_test::run_program({QUORVANE_SETUP_PROGRAM, "/S"});
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  const std::string folder = home.install_folder;
  const std::string phone = folder + "/Quorvane";
  ASSERT_TRUE(fs::exists(phone));

  const auto ldd = setup_test::run_program({"/usr/bin/ldd", phone});
  ASSERT_EQ(ldd.exit_code, 0) << ldd.output;
  for (const char* soname : {"libcrypto.so.3", "libssl.so.3", "libcurl.so.4", "libz.so.1"}) {
    EXPECT_EQ(resolved_by_ldd(ldd.output, soname), folder + "/" + soname) << ldd.output;
  }

  // The phone, started from the install folder as the menu entry starts it.
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::unsetenv("LD_LIBRARY_PATH");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string argument0 = phone;
  char* argv[] = {argument0.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, phone.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  struct stopper {
    pid_t pid;
    bool reaped = false;
    bool ended() {
      if (!reaped && ::waitpid(pid, nullptr, WNOHANG) == pid) reaped = true;
      return reaped;
    }
    ~stopper() {
      if (reaped) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } phone_process{pid};

  // Running, with a window on the display, and the carried libraries mapped from the install folder.
  const bool has_window = test_support::wait_until(
      [&] {
        if (phone_process.ended()) return true;  // checked below
        const auto found = setup_test::run_program({"/usr/bin/xdotool", "search", "--pid", std::to_string(pid)}, 30);
        return found.exit_code == 0 && !found.output.empty();
      },
      std::chrono::seconds(90));
  ASSERT_TRUE(has_window) << "the phone showed no window";
  ASSERT_FALSE(phone_process.ended()) << "the phone ended";
  const std::string maps = test_support::read_text("/proc/" + std::to_string(pid) + "/maps");
  for (const char* soname : {"libcrypto.so.3", "libssl.so.3", "libcurl.so.4", "libz.so.1"}) {
    EXPECT_NE(maps.find(folder + "/" + soname), std::string::npos) << soname;
  }
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(test_support::wait_until([&] { return phone_process.ended(); }));

  const auto removed = setup_test::run_program({folder + "/QuorvaneSetup", "/S", "/uninstall"});
  EXPECT_EQ(removed.exit_code, 0) << removed.output;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(home.record));
  EXPECT_FALSE(fs::exists(home.menu_folder));
  EXPECT_FALSE(fs::exists(home.desktop + "/Quorvane.desktop"));
#endif
}

}  // namespace
