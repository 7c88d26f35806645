#pragma once
// One phone per data folder: the first start holds a lock file and listens on a Unix socket, both named after the
// main window's class and the data folder, in $XDG_RUNTIME_DIR (else the data folder). A later start on the same
// data folder asks the first to raise its window through the socket and leaves. (A real user has one data folder,
// so for them this is one phone per user and desktop; users of a local network get one phone each.)
#include <chrono>
#include <functional>
#include <string>

#include "platform/file_lock.hpp"

namespace platform::gui {

struct single_instance {
  single_instance() = default;
  single_instance(const single_instance&) = delete;
  single_instance& operator=(const single_instance&) = delete;
  ~single_instance();  // stops listening, removes the socket, releases the lock
  platform::byte_lock lock;
  int listen_fd = -1;
  unsigned watch = 0;
  std::string socket_path;
  std::function<void()> on_raise;
};

enum class instance_claim { first, another_running, failed };

// The folder of the lock and the socket.
std::string instance_folder();

// The instance name for a window class and a data folder: the class, a dash and 16 hex digits of the folder's
// SHA-256 (short enough for a socket's path).
std::string instance_name_for_folder(const std::string& class_name, const std::string& data_folder);

// Claims the instance `name` (the window class, "VPhoneShell"). first: this process is the one, and listens.
// another_running: another process holds it and took the request to raise itself. While the holder does not
// answer (it is still starting, or it is ending and will let go of the lock) the claim keeps trying, for
// wait_for_holder at most. failed: the lock file cannot be used (a folder, no permission, a read-only file
// system), the holder never answered, or the socket cannot listen; error says why.
instance_claim claim_single_instance(const std::string& name, single_instance& instance, std::string& error,
                                     std::chrono::milliseconds wait_for_holder = std::chrono::seconds(60));

// Stops answering raise requests (the socket goes) while keeping the lock: for the time between the main window's
// end and the process's, when a later start should wait for the lock instead of raising a window that is gone.
void stop_listening(single_instance& instance);

// Raise requests from later starts call `on_raise` on the UI thread (after ui_start). Requests from another user
// are ignored.
void listen_for_raise_requests(single_instance& instance, std::function<void()> on_raise);

}  // namespace platform::gui
