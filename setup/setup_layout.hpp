#pragma once
// Where everything of the setup window sits, for any resolution and client size. The design is drawn at 96 dpi;
// each constant is scaled on its own and positions are sums of scaled constants, so the rounding of every term
// shows (at 120 dpi 22 and 14 become 28 and 18, not a scaled 36).
#include <cstdint>

namespace setup {

struct setup_layout {
  std::int32_t margin = 0;
  std::int32_t logo_size = 0;
  std::int32_t logo_top = 0;
  std::int32_t text_left = 0;
  std::int32_t field_top = 0;
  std::int32_t field_height = 0;
  std::int32_t field_width = 0;
  std::int32_t browse_left = 0;
  std::int32_t browse_width = 0;
  std::int32_t note_top = 0;
  std::int32_t check_top = 0;
  std::int32_t check_step = 0;
  std::int32_t status_top = 0;
  std::int32_t footer_top = 0;
  std::int32_t progress_top = 0;
  std::int32_t button_left = 0;
  std::int32_t button_top = 0;
  std::int32_t button_width = 0;
  std::int32_t button_height = 0;
  std::int32_t client_width = 0;
  std::int32_t client_height = 0;

  bool operator==(const setup_layout&) const = default;
};

// A 96-dpi length at `dpi`, rounded half away from zero.
int s(int value, int dpi);

// The layout at `dpi` for a client area of the given size; a size that is not positive takes the default
// (800 by 820 at 96 dpi, scaled), each dimension on its own.
setup_layout compute_layout(int dpi, int client_width = 0, int client_height = 0);

}  // namespace setup
