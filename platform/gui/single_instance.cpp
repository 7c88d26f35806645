#include "platform/gui/single_instance.hpp"

#include <glib-unix.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace platform::gui {
namespace {

constexpr std::string_view raise_request = "raise\n";

bool socket_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Asks the holder to raise itself; false when it cannot be reached. A holder that reads the request closes the
// connection cleanly; one whose listening socket went away with the request still queued resets it, and that
// request was never seen. A holder too busy to answer within the wait has the request queued and will see it.
bool send_raise(const std::string& path) {
  sockaddr_un address;
  if (!socket_address(path, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool delivered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, raise_request.data(), raise_request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(raise_request.size())) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, 2000);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      delivered = true;
    } else {
      char byte;
      delivered = ::recv(fd, &byte, 1, 0) >= 0;
    }
  }
  ::close(fd);
  return delivered;
}

// Reads one request from a fresh connection, waiting a moment at most; only the same user counts.
bool read_raise_request(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return false;
  char buffer[16];
  std::size_t got = 0;
  while (got < raise_request.size()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer + got, sizeof buffer - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return std::string_view(buffer, raise_request.size()) == raise_request;
}

gboolean on_connection(gint listen_fd, GIOCondition, gpointer data) {
  auto* instance = static_cast<single_instance*>(data);
  for (;;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;  // nothing more waiting (the socket does not block)
    const bool raise = read_raise_request(fd);
    ::close(fd);
    if (raise && instance->on_raise) instance->on_raise();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

single_instance::~single_instance() {
  stop_listening(*this);
  platform::unlock(lock);
}

void stop_listening(single_instance& instance) {
  if (instance.watch != 0) g_source_remove(instance.watch);
  instance.watch = 0;
  if (instance.listen_fd >= 0) {
    ::close(instance.listen_fd);
    ::unlink(instance.socket_path.c_str());
  }
  instance.listen_fd = -1;
}

std::string instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0' && folder_exists(runtime)) return runtime;
  return join_path(local_app_data(), "Veltrio");
}

std::string instance_name_for_folder(const std::string& class_name, const std::string& data_folder) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data_folder.data()), data_folder.size(), digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = class_name + "-";
  for (int i = 0; i < 8; ++i) {
    name.push_back(hex[digest[i] >> 4]);
    name.push_back(hex[digest[i] & 15]);
  }
  return name;
}

instance_claim claim_single_instance(const std::string& name, single_instance& instance, std::string& error,
                                     std::chrono::milliseconds wait_for_holder) {
  const std::string folder = instance_folder();
  if (!make_folders(folder, 0700)) {
    error = "error: cannot create " + folder;
    return instance_claim::failed;
  }
  const std::string lock_path = join_path(folder, name + ".lock");
  const std::string socket_path = join_path(folder, name + ".sock");
  sockaddr_un address;
  if (!socket_address(socket_path, address)) {
    error = "error: the instance socket's path is too long: " + socket_path;
    return instance_claim::failed;
  }
  // A holder that does not answer is starting (its socket may not listen yet) or ending (it has stopped
  // listening and lets go of the lock once its threads are done): either way it is waited for.
  const auto deadline = std::chrono::steady_clock::now() + wait_for_holder;
  for (;;) {
    std::string lock_error;
    const platform::lock_attempt attempt = platform::try_lock_first_byte_status(lock_path, instance.lock, lock_error);
    if (attempt == platform::lock_attempt::taken) break;
    if (attempt == platform::lock_attempt::failed) {
      error = "error: " + lock_error;
      return instance_claim::failed;
    }
    if (send_raise(socket_path)) return instance_claim::another_running;
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "error: another phone holds " + lock_path + " but does not answer";
      return instance_claim::failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The lock is ours, so any socket file left there belongs to a phone that is gone.
  ::unlink(socket_path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    error = std::string("error: cannot listen on ") + socket_path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    platform::unlock(instance.lock);
    return instance_claim::failed;
  }
  instance.listen_fd = fd;
  instance.socket_path = socket_path;
  return instance_claim::first;
}

void listen_for_raise_requests(single_instance& instance, std::function<void()> on_raise) {
  instance.on_raise = std::move(on_raise);
  if (instance.listen_fd < 0 || instance.watch != 0) return;
  instance.watch = g_unix_fd_add(instance.listen_fd, G_IO_IN, on_connection, &instance);
}

}  // namespace platform::gui
