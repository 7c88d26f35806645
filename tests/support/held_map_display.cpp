/*
 * Starts Xvfb as a child process and connects to it as the client that receives other clients' map
 * requests, so a new top-level window stays unmapped. The constructor sets `display` last, so a
 * non-empty value means the hold is already in force. Requests queue on the `manager` connection
 * until wait_for_map_request drains them; the window it returns can go to close_window, and
 * let_maps_through gives up the hold.
 */
#include "support/held_map_display.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace test_support {
namespace {

// A window gone before a request about it reached the server is no failure of the test's manager.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Xlib's error handler is process-wide and errors arrive late, so the destructor syncs first:
// errors from requests made in the scope still meet ignore_errors, and only then does the earlier
// handler return.
struct quiet_errors {
  XErrorHandler previous = XSetErrorHandler(ignore_errors);
  Display* display;
  explicit quiet_errors(Display* d) : display(d) {}
  ~quiet_errors() {
    XSync(display, False);
    XSetErrorHandler(previous);
  }
};

// Reads the display number Xvfb writes once it accepts clients; empty when it does not within the time.
std::string read_display_number(int fd, pid_t server) {
  std::string number;
  // At most 300 rounds of up to 100 ms. The number may come in pieces: "9" and then "9\n" are
  // joined and cut at the newline to "99".
  for (int waited_ms = 0; waited_ms < 30'000; waited_ms += 100) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buffer[32];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return "";
      number.append(buffer, static_cast<std::size_t>(n));
      if (number.find('\n') != std::string::npos) return number.substr(0, number.find('\n'));
    }
    if (::waitpid(server, nullptr, WNOHANG) == server) return "";
  }
  return "";
}

}  // namespace

held_map_display::held_map_display() {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  server_pid = ::fork();
  if (server_pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    const std::string fd = std::to_string(pipe_fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  if (server_pid < 0) {
    ::close(pipe_fds[0]);
    return;
  }
  const std::string number = read_display_number(pipe_fds[0], server_pid);
  ::close(pipe_fds[0]);
  if (number.empty()) return;
  manager = XOpenDisplay((":" + number).c_str());
  if (manager == nullptr) return;
  // Only one client may redirect the root's children; on a server of our own that is this one.
  XSelectInput(manager, DefaultRootWindow(manager), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(manager, False);
  display = ":" + number;
}

held_map_display::~held_map_display() {
  // Closed while the server still runs, since Xlib by default ends the process when it finds the
  // connection broken.
  if (manager != nullptr) XCloseDisplay(manager);
  if (server_pid > 0) {
    ::kill(server_pid, SIGTERM);
    ::waitpid(server_pid, nullptr, 0);
  }
}

unsigned long held_map_display::wait_for_map_request(std::chrono::milliseconds timeout) {
  if (manager == nullptr) return 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Events Xlib has already read no longer make the socket readable, so the queue is emptied
    // before each poll. A map request queued before this call counts too.
    while (XPending(manager) > 0) {
      XEvent event;
      XNextEvent(manager, &event);
      if (event.type == MapRequest) return event.xmaprequest.window;
      if (event.type == ConfigureRequest) {
        // Sizes and places are granted as asked; only showing is held.
        const XConfigureRequestEvent& asked = event.xconfigurerequest;
        XWindowChanges changes{};
        changes.x = asked.x;
        changes.y = asked.y;
        changes.width = asked.width;
        changes.height = asked.height;
        changes.border_width = asked.border_width;
        changes.sibling = asked.above;
        changes.stack_mode = asked.detail;
        quiet_errors quiet(manager);
        XConfigureWindow(manager, asked.window, static_cast<unsigned>(asked.value_mask), &changes);
      }
    }
    // Taken anew from the fixed deadline, so handled events and signals do not extend the wait:
    // 120 ms into a 500 ms timeout, poll gets at most 380.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{ConnectionNumber(manager), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return 0;
  }
}

bool held_map_display::close_window(unsigned long window) {
  if (manager == nullptr || window == 0) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(manager, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(manager, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  quiet_errors quiet(manager);
  // NoEventMask sends the event to the client that created the window. The result only tells that
  // the event could be encoded; a window already gone still gives true.
  return XSendEvent(manager, window, False, NoEventMask, &event) != 0;
}

void held_map_display::let_maps_through() {
  if (manager == nullptr) return;
  // The server dropped the map requests it redirected earlier, so a window held until now stays
  // hidden until its client maps it again.
  XSelectInput(manager, DefaultRootWindow(manager), NoEventMask);
  XSync(manager, False);
}

}  // namespace test_support
