/*
 * Defines the shared resolution, starting at the platform's base dpi.
 */
#include "ui/ui_state.hpp"

namespace ui {

std::atomic<int> current_dpi{platform::gui::base_dpi};

}  // namespace ui
