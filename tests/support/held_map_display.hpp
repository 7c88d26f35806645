#pragma once
// An X server of the test's own (Xvfb) whose first client acts as a window manager that maps nothing: the test
// learns the moment a program shows its window, and can close the window then, as a desktop's close button does,
// while it is not on the screen yet. Once the test lets maps through, windows appear as usual.
#include <sys/types.h>

#include <chrono>
#include <string>

struct _XDisplay;

namespace test_support {

struct held_map_display {
  // Starts the server and takes the window manager's place on it; `display` stays empty when either failed (no
  // Xvfb, say), and the test should skip.
  held_map_display();
  ~held_map_display();
  held_map_display(const held_map_display&) = delete;
  held_map_display& operator=(const held_map_display&) = delete;

  // The first window a client asks to show from now on, held unmapped; 0 when none came within the time.
  unsigned long wait_for_map_request(std::chrono::milliseconds timeout);
  // Asks a window to close (the WM_DELETE_WINDOW message of a window manager's close button); false when it could
  // not be sent.
  bool close_window(unsigned long window);
  // Stops holding: windows shown from now on are mapped at once.
  void let_maps_through();

  std::string display;  // ":N" for DISPLAY, empty when the server did not start
  pid_t server_pid = -1;
  _XDisplay* manager = nullptr;
};

}  // namespace test_support
