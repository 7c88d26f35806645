#pragma once
// One phone per user and desktop: the first start holds a lock file and listens on a Unix socket, both named
// after the main window's class, in $XDG_RUNTIME_DIR (else the data folder). A later start asks the first to raise
// its window through the socket and leaves.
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

// Claims the instance `name` (the window class, "VPhoneShell"). first: this process is the one, and listens.
// another_running: another process holds it and has been asked to raise itself (when it could be reached within
// about two seconds). failed: neither could be done (error says why).
instance_claim claim_single_instance(const std::string& name, single_instance& instance, std::string& error);

// Raise requests from later starts call `on_raise` on the UI thread (after ui_start). Requests from another user
// are ignored.
void listen_for_raise_requests(single_instance& instance, std::function<void()> on_raise);

}  // namespace platform::gui
