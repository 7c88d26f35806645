#pragma once
// The screen density and the colour theme a test paints at, put back as they were when the test's scope ends, so
// that no test leaves the next one a different look.
#include "phone/settings.hpp"
#include "ui/ui_state.hpp"

namespace ui_test {

template <auto& setting>
struct setting_scope {
  using value_type = decltype(setting.load());
  value_type before = setting.load();
  explicit setting_scope(value_type value) { setting.store(value); }
  ~setting_scope() { setting.store(before); }
  setting_scope(const setting_scope&) = delete;
  setting_scope& operator=(const setting_scope&) = delete;
};

using dpi_scope = setting_scope<ui::current_dpi>;
using theme_scope = setting_scope<phone::theme_index>;

}  // namespace ui_test
