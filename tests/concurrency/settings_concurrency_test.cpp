// The program's settings are changed by the window (notifications, unit, theme, the windows' places) while a sign-in
// applies a handle's own copy of them and the store saver writes them. Under ThreadSanitizer (make test) a plain
// read or write of any of them beside the others is a reported race.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "phone/call_state.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "support/temp_home.hpp"

namespace {

TEST(settings_concurrency, TheWindowSignInAndSaverShareTheSettings) {
  test_support::temp_home home;
  phone::reset_settings();
  const nlohmann::json handle_copy = {{"theme", 3}, {"notify", 2}, {"bsv", true}, {"main_x", 40}, {"main_y", 50},
                                      {"boxes", {{{"k", 2}, {"x", 7}, {"y", 8}}}}};
  std::atomic<bool> running{true};
  std::thread window([&] {
    for (int i = 0; running; ++i) {
      phone::notify_mode = (phone::notify_mode + 1) % 4;
      phone::display_bsv = !phone::display_bsv;
      phone::theme_index = i % 5;
      phone::remember_card_position(1 + i % phone::card_page_count, {i, -i, true});
      phone::remember_main_position({i, i, true});
      (void)phone::remembered_card_position(2);
      phone::save_all_soon();
    }
  });
  std::thread sign_in([&] {
    for (int i = 0; i < 300; ++i) {
      std::lock_guard lock(phone::state_mutex);
      phone::apply_settings_keys(handle_copy, true);
    }
  });
  std::thread saver([&] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(phone::save_pending_now());
  });
  std::atomic<int> out_of_range{0};
  for (int i = 0; i < 300; ++i) {
    nlohmann::json doc = nlohmann::json::object();
    phone::write_settings_keys(doc, false);
    const int theme = doc["theme"], notify = doc["notify"];
    if (theme < 0 || theme > 4 || notify < 0 || notify > 3) ++out_of_range;
  }
  sign_in.join();
  saver.join();
  running = false;
  window.join();
  EXPECT_EQ(out_of_range, 0);
  phone::reset_settings();
}

}  // namespace
