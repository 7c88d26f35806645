/*
 * Checks that a name has one holder at a time and what a later start gets when it asks for the
 * same name. claim_single_instance answers first, another_running or failed, and a claim on a name
 * whose holder is listening reaches the callback given to listen_for_raise_requests. For a real
 * second process the test starts its own program again with the name in an environment variable,
 * and a static initialiser does the claim there. The names contain the process id, so that test
 * programs running side by side do not meet.
 */
#include "platform/gui/single_instance.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "ui_fixture.hpp"

// POSIX leaves it to the program to declare environ, which posix_spawn needs below as the child's
// environment.
extern char** environ;

namespace {

using namespace platform::gui;

constexpr const char* second_start_switch = "QUORVANE_TEST_SECOND_START";

// When this program is started by the test below as the second start, it does only that, before any test runs:
// find the first, ask it to raise itself, leave with 0.
const bool second_start_done = [] {
  const char* name = std::getenv(second_start_switch);
  // In an ordinary run the variable is not set, and the tests go ahead.
  if (name == nullptr) return false;
  single_instance instance;
  std::string error;
  const instance_claim claim = claim_single_instance(name, instance, error);
  // _Exit leaves at once, before main and without running destructors, so the child never gets to
  // a test. Any answer but another_running becomes status 3, which the parent reports as a
  // failure.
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
  // posix_spawn wants writable strings and a null pointer at the end of the list, hence the copy
  // of the const path.
  char* argv[] = {arg0.data(), nullptr};
  ::setenv(second_start_switch, name.c_str(), 1);
  pid_t child = 0;
  // The variable is set only around this call. The child inherits it through environ, and a
  // program started later must not take itself for the second start.
  const int spawned = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  ::unsetenv(second_start_switch);
  ASSERT_EQ(spawned, 0);
  int status = -1;
  // WNOHANG makes waitpid return 0 while the child is still running, so the loop keeps turning in
  // between. A blocking wait would stop this thread from handling the child's raise request.
  ASSERT_TRUE(wait_for([&] { return ::waitpid(child, &status, WNOHANG) == child; })) << "the second start hangs";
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
    // The end of this block destroys the holder, which is what gives the name free.
    single_instance first;
    ASSERT_EQ(claim_single_instance(name, first, error), instance_claim::first) << error;
  }
  single_instance next;
  EXPECT_EQ(claim_single_instance(name, next, error), instance_claim::first) << error;
}

TEST_F(SingleInstance, ALockFileThatCannotBeUsedIsAnErrorNotAnotherPhone) {
  const std::string name = "VPhoneShellTest" + std::to_string(::getpid()) + "c";
  const std::string lock_path = platform::join_path(instance_folder(), name + ".lock");
  // A folder at the lock file's path cannot be opened as a lock file. The claim must then fail
  // quickly and name the path, not report another running instance.
  ASSERT_EQ(::mkdir(lock_path.c_str(), 0700), 0);
  single_instance instance;
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(claim_single_instance(name, instance, error), instance_claim::failed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "nobody is waited for";
  EXPECT_NE(error.find(lock_path), std::string::npos) << error;
  ::rmdir(lock_path.c_str());
}

TEST_F(SingleInstance, AHolderThatNoLongerAnswersIsWaitedForAndThenNamed) {
  const std::string name = "VPhoneShellTest" + std::to_string(::getpid()) + "d";
  std::string error;
  // The holder is ending: it keeps the lock a moment after it has stopped listening.
  auto ending = std::make_unique<single_instance>();
  ASSERT_EQ(claim_single_instance(name, *ending, error), instance_claim::first) << error;
  stop_listening(*ending);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ending.reset();
  });
  single_instance next;
  // The limit of 30 seconds is far above the 300 milliseconds for which the lock is still held, so
  // a slow machine does not fail the test.
  EXPECT_EQ(claim_single_instance(name, next, error, std::chrono::seconds(30)), instance_claim::first) << error;
  release.join();

  // One that never lets go is named once the wait is over.
  single_instance stuck;
  // next now holds the name, and once it stops listening it is a holder that gives no answer. It
  // keeps the lock for longer than the 200 milliseconds allowed below.
  stop_listening(next);
  EXPECT_EQ(claim_single_instance(name, stuck, error, std::chrono::milliseconds(200)), instance_claim::failed);
  EXPECT_NE(error.find("does not answer"), std::string::npos) << error;
}

}  // namespace
