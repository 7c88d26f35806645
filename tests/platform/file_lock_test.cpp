#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <utility>

#include "support/temp_home.hpp"

namespace {

// Waits up to timeout_ms for one byte on fd; '\0' when none came.
char read_byte_within(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do rc = ::poll(&p, 1, timeout_ms);
  while (rc < 0 && errno == EINTR);
  if (rc <= 0) return '\0';
  char c = '\0';
  if (::read(fd, &c, 1) != 1) return '\0';
  return c;
}

void write_byte(int fd, char c) { (void)!::write(fd, &c, 1); }

void note_signal(int) {}

// The child of the cross-process test: tells the parent it is about to wait, waits for the lock with the blocking
// call (a signal without SA_RESTART arrives meanwhile), reports, holds the lock until told to let go.
[[noreturn]] void child_main(const std::string& path, int to_parent, int from_parent) {
  struct sigaction sa {};
  sa.sa_handler = note_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the wait is interrupted with EINTR and must be resumed
  ::sigaction(SIGUSR1, &sa, nullptr);

  write_byte(to_parent, 'w');
  platform::byte_lock lock;
  std::string error;
  bool ok = platform::lock_first_byte(path, lock, error);
  write_byte(to_parent, ok ? 'L' : 'F');
  if (ok) read_byte_within(from_parent, 30000);
  platform::unlock(lock);
  ::_exit(ok ? 0 : 1);
}

TEST(FileLock, SecondProcessWaitsUntilTheFirstReleases) {
  test_support::temp_folder dir;
  const std::string path = dir.path + "/wallets.lock";
  platform::byte_lock held;
  std::string error;
  ASSERT_TRUE(platform::lock_first_byte(path, held, error)) << error;

  int up[2], down[2];
  ASSERT_EQ(::pipe(up), 0);
  ASSERT_EQ(::pipe(down), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(up[0]);
    ::close(down[1]);
    child_main(path, up[1], down[0]);
  }
  ::close(up[1]);
  ::close(down[0]);
  struct cleanup_child {
    pid_t pid;
    ~cleanup_child() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } guard{child};

  ASSERT_EQ(read_byte_within(up[0], 10000), 'w');
  // While the lock is held here the child must not get it, even when a signal breaks into its wait.
  EXPECT_EQ(read_byte_within(up[0], 100), '\0');
  ::kill(child, SIGUSR1);
  EXPECT_EQ(read_byte_within(up[0], 150), '\0');

  platform::unlock(held);
  EXPECT_FALSE(held.held());
  ASSERT_EQ(read_byte_within(up[0], 10000), 'L');

  // Now the child holds it: this process is refused until the child lets go.
  platform::byte_lock mine;
  EXPECT_FALSE(platform::try_lock_first_byte(path, mine, error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  write_byte(down[1], 'x');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  guard.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(platform::try_lock_first_byte(path, mine, error)) << error;
  ::close(up[0]);
  ::close(down[1]);
}

TEST(FileLock, SecondOpenInTheSameProcessIsRefusedWhileHeld) {
  test_support::temp_folder dir;
  const std::string path = dir.path + "/phone.json";
  std::string error;
  {
    platform::byte_lock first;
    ASSERT_TRUE(platform::try_lock_first_byte(path, first, error)) << error;
    EXPECT_EQ(test_support::file_mode(path), 0600);

    platform::byte_lock second;
    EXPECT_FALSE(platform::try_lock_first_byte(path, second, error));
    EXPECT_FALSE(second.held());

    // Moving keeps one holder; the moved-from lock releases nothing when it goes.
    platform::byte_lock moved(std::move(first));
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(moved.held());
    platform::unlock(first);
    EXPECT_FALSE(platform::try_lock_first_byte(path, second, error));

    platform::byte_lock assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(platform::try_lock_first_byte(path, second, error));
  }
  // Going out of scope released it.
  platform::byte_lock again;
  EXPECT_TRUE(platform::try_lock_first_byte(path, again, error)) << error;
  platform::unlock(again);
  platform::unlock(again);  // harmless twice
  EXPECT_TRUE(platform::lock_first_byte(path, again, error)) << error;
}

TEST(FileLock, MissingFolderIsAnErrorNamingThePath) {
  test_support::temp_folder dir;
  const std::string path = dir.path + "/no/such/wallets.lock";
  platform::byte_lock lock;
  std::string error;
  EXPECT_FALSE(platform::lock_first_byte(path, lock, error));
  EXPECT_FALSE(lock.held());
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

}  // namespace
