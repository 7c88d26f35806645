/*
 * Gives setup tests a home to install into, and ways to run work in a child process and to compare
 * folder trees. The setup keeps its state in globals, so a home resets them when it is made and
 * again when it goes. Programs and unprivileged work both answer through a pipe, which the parent
 * reads up to a deadline before it reaps the child.
 */
#include "setup/setup_fixture.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "setup/folders.hpp"
#include "setup/install.hpp"
#include "setup/shortcuts.hpp"
#include "setup/state.hpp"
#include "setup/uninstall_record.hpp"

extern char** environ;

namespace setup_test {
namespace fs = std::filesystem;

std::string fake_payload_file(const std::string& name) { return std::string(QUORVANE_SETUP_FAKE_PAYLOAD) + "/" + name; }

// Needed between two setups in one process, since the globals keep what the first one left. The
// path of the setup's own program is not touched here.
void reset_setup_state() {
  setup::setup_status_text.clear();
  setup::progress_percent = 0;
  setup::install_done = false;
  setup::want_desktop_shortcut = true;
  setup::want_start_menu = true;
  setup::launch_when_done = true;
  setup::uninstall_mode = false;
}

// The member home is already built when this body runs, and the setup is asked for its own default
// paths, so tests look where the setup itself would write.
setup_home::setup_home() {
  ::unsetenv("XDG_DESKTOP_DIR");
  desktop = home.home + "/Desktop";
  fs::create_directories(desktop);
  install_folder = setup::default_install_folder();
  menu_folder = setup::start_menu_folder();
  record = setup::uninstall_record_path();
  reset_setup_state();
  // The setup "running" here is a small file, so that every install in this process need not copy the tests.
  const std::string own_setup = home.root.path + "/setup-program/QuorvaneSetup";
  // Written before a test can take its first tree_of, so this file is in the snapshots before and
  // after alike.
  test_support::write_text(own_setup, "#!/bin/sh\n# the setup program as the tests run it\n");
  setup::test_hooks::own_setup_path = own_setup;
}

// The override names a file below this home, so it must not outlast it.
setup_home::~setup_home() {
  setup::test_hooks::own_setup_path.clear();
  reset_setup_state();
}

namespace {

// Reads what is waiting on fd until it closes or the deadline passes; false on the deadline.
bool read_until_closed(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    // Worked out anew on each pass, so a child that keeps printing a little cannot push the
    // deadline back.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the pipe; a read error other than EINTR ends the reading in the same way.
    if (n <= 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// A child that missed the deadline is killed first, so the wait after it can end. The result is -1
// for such a child and for one ended by a signal, otherwise its exit code.
int wait_for_exit(pid_t pid, bool ended_in_time) {
  if (!ended_in_time) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended_in_time || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// The first argument must be a path, as posix_spawn does not search PATH, and argv must not be
// empty. Standard output and error arrive mixed in one string.
program_result run_program(const std::vector<std::string>& argv, int timeout_seconds) {
  program_result result;
  int pipe_fds[2];
  // Close-on-exec keeps the original ends out of the program, which holds only the copies made as
  // 1 and 2. Once the parent has closed its write end too, the pipe ends when the last process
  // holding a copy is gone.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // posix_spawn wants writable char pointers and a null at the end, so they point into copies that
  // live until this function returns.
  std::vector<std::string> copies = argv;
  std::vector<char*> args;
  for (std::string& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    result.output = "cannot start " + argv[0];
    return result;
  }
  const bool in_time = read_until_closed(
      pipe_fds[0], result.output, std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds));
  ::close(pipe_fds[0]);
  result.exit_code = wait_for_exit(pid, in_time);
  return result;
}

// Folders get a slash at the end and empty contents, so an empty folder shows up and differs from
// an empty file of the same name. Permissions and times are not compared, and a missing folder
// gives an empty map.
std::map<std::string, std::string> tree_of(const std::string& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    const std::string relative = fs::relative(entry.path(), folder, ec).string();
    if (entry.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = test_support::read_text(entry.path().string());
    }
  }
  return tree;
}

// A process that is not root keeps its own user; root gets nobody, or 65534 where that name is
// unknown.
uid_t unprivileged_uid() {
  if (::geteuid() != 0) return ::geteuid();
  const passwd* user = ::getpwnam("nobody");
  return user != nullptr ? user->pw_uid : 65534;
}

gid_t unprivileged_gid() {
  if (::geteuid() != 0) return ::getegid();
  const passwd* user = ::getpwnam("nobody");
  return user != nullptr ? user->pw_gid : 65534;
}

// Runs work in a forked child, because dropping root for good would spoil the test process. Only
// the returned string comes back; changes work makes to variables are lost. The child leaves with
// _exit, so destructors of the copied test objects do not run there.
as_user_result run_unprivileged(const std::function<std::string()>& work) {
  as_user_result result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.reason = "no pipe";
    return result;
  }
  const uid_t uid = unprivileged_uid();
  const gid_t gid = unprivileged_gid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.reason = "cannot fork";
    return result;
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string value;
    // The groups must go before the user: once the user id is no longer 0, the process may not
    // change them.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                             ::setresuid(uid, uid, uid) != 0)) {
      value = std::string(1, '\x01') + "cannot become an unprivileged user";
    } else {
      // The first byte tells a result (2) from a failure to switch user (1), so an empty string
      // from work still arrives as one byte and counts as an answer.
      value = "\x02" + work();
    }
    const char* data = value.data();
    std::size_t left = value.size();
    // A write to a pipe may take only part of the data.
    while (left > 0) {
      const ssize_t n = ::write(pipe_fds[1], data, left);
      if (n <= 0) break;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string reply;
  const bool in_time =
      read_until_closed(pipe_fds[0], reply, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  ::close(pipe_fds[0]);
  wait_for_exit(pid, in_time);
  // Not even the first byte came: the child died or ran out of time before it could write.
  if (reply.empty()) {
    result.reason = "the unprivileged child gave no answer";
  } else if (reply[0] == '\x01') {
    result.reason = reply.substr(1);
  } else {
    result.ran = true;
    result.value = reply.substr(1);
  }
  return result;
}

}  // namespace setup_test
