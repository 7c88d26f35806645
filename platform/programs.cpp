/*
 * Reaches other desktop programs in two ways: it asks a running one to raise its window over a
 * Unix socket, and it starts a new one with posix_spawn. The socket's path follows from the window
 * class alone plus the environment, so a listener must derive it by the same rules to be found.
 */
#include "platform/programs.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace platform {
namespace {

// Limit for a single poll; each wait starts it afresh.
constexpr int raise_send_timeout_ms = 1000;

// Closes the descriptor on every way out of ask_program_to_raise; a negative one is left alone.
struct socket_fd {
  int fd;
  ~socket_fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string raise_socket_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0' && folder_exists(runtime)) return runtime;
  return join_path(local_app_data(), "Veltrio");
}

std::string raise_socket_path(const std::string& window_class) {
  return join_path(raise_socket_folder(), window_class + ".sock");
}

bool ask_program_to_raise(const std::string& window_class) {
  const std::string path = raise_socket_path(window_class);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array, and the comparison keeps room for the closing null: with 108
  // bytes, as on Linux, a path of 107 fits and one of 108 is refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  socket_fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (s.fd < 0) return false;
  // A stale socket file with no listener refuses at once; a listener whose backlog is full would block, so the
  // connect does not block and is given a moment instead.
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return false;
    pollfd p{s.fd, POLLOUT, 0};
    if (::poll(&p, 1, raise_send_timeout_ms) <= 0) return false;
    int socket_error = 0;
    socklen_t length = sizeof socket_error;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &socket_error, &length) != 0 || socket_error != 0) return false;
  }
  const std::string_view request = raise_request_text;
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a listener that has gone away into an error result; otherwise SIGPIPE
    // could end this process.
    const ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{s.fd, POLLOUT, 0};
      if (::poll(&p, 1, raise_send_timeout_ms) > 0) continue;
    }
    return false;
  }
  return true;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // The regular-file test is needed because X_OK also succeeds on a folder the user may enter.
  // stat follows symbolic links, so a link to a program passes.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool start_program(const std::string& path, const std::string& working_folder, std::string& error) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    error = "cannot prepare to start " + path;
    return false;
  }
  // Declared only after the init succeeded, so each later return destroys a valid object exactly
  // once.
  struct actions_guard {
    posix_spawn_file_actions_t* a;
    ~actions_guard() { posix_spawn_file_actions_destroy(a); }
  } guard{&actions};
  if (!working_folder.empty() && posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str()) != 0) {
    error = "cannot prepare to start " + path + " in " + working_folder;
    return false;
  }
  // argv wants writable characters, so the path is copied; it serves as argument zero, and the
  // null ends the list.
  std::string argument0 = path;
  std::vector<char*> argv = {argument0.data(), nullptr};
  pid_t child = 0;
  const int result = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ);
  if (result != 0) {
    // posix_spawn returns the error number itself, so result is used here and not errno.
    error = "cannot start " + path + ": " + std::strerror(result);
    return false;
  }
  // The program outlives the call; only its exit status is collected, so that it leaves no zombie behind.
  try {
    // The pid is captured by value because the detached thread outlives this call.
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: the program still runs, and is reaped when this process ends.
  }
  return true;
}

}  // namespace platform
