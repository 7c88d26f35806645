#include "platform/gui/single_instance.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.hpp"
#include "ui_fixture.hpp"

extern char** environ;

namespace {

using namespace platform::gui;

constexpr const char* second_start_switch = "QUORVANE_TEST_SECOND_START";

// When this program is started by the test below as the second start, it does only that, before any test runs:
// find the first, ask it to raise itself, leave with 0.
const bool second_start_done = [] {
  const char* name = std::getenv(second_start_switch);
  if (name == nullptr) return false;
  single_instance instance;
  std::string error;
  const instance_claim claim = claim_single_instance(name, instance, error);
  std::_Exit(claim == instance_claim::another_running ? 0 : 3);
}();

class SingleInstance : public ui_test::UiTest {};

TEST_F(SingleInstance, ASecondProcessRaisesTheFirstAndExitsZero) {
  const std::string name = "VPhoneShellTest" + std::to_string(::getpid());
  single_instance first;
  std::string error;
  ASSERT_EQ(claim_single_instance(name, first, error), instance_claim::first) << error;
  int raised = 0;
  listen_for_raise_requests(first, [&] { ++raised; });

  const std::string program = platform::own_executable_path();
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  ::setenv(second_start_switch, name.c_str(), 1);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  ::unsetenv(second_start_switch);
  ASSERT_EQ(spawned, 0);
  int status = -1;
  ASSERT_TRUE(wait_for([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20000)) << "the second start hangs";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(wait_for([&] { return raised == 1; })) << "the raise request never arrived";

  // Within this process a second claim is refused the same way (the lock belongs to the open file).
  single_instance again;
  EXPECT_EQ(claim_single_instance(name, again, error), instance_claim::another_running);
  ASSERT_TRUE(wait_for([&] { return raised == 2; }));
}

TEST_F(SingleInstance, TheNextStartTakesOverOnceTheFirstHasGone) {
  const std::string name = "VPhoneShellTest" + std::to_string(::getpid()) + "b";
  std::string error;
  {
    single_instance first;
    ASSERT_EQ(claim_single_instance(name, first, error), instance_claim::first) << error;
  }
  single_instance next;
  EXPECT_EQ(claim_single_instance(name, next, error), instance_claim::first) << error;
}

}  // namespace
