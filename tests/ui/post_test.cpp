/*
 * Checks in what order posted messages reach a window and what becomes of them when the window or
 * the loop ends. Each test makes a window whose message handler records or counts what it gets,
 * posts to it from this or other threads, and then waits, since delivery happens while the UI
 * thread runs the loop. To show that something was not delivered, a test posts to a second window
 * last and waits for that message. After ui_end_loop the loop has to be reopened before it is run
 * again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gui/loop.hpp"
#include "platform/gui/window.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;

class Posts : public ui_test::UiTest {
 protected:
  // The handler keeps a reference to got, so the vector must still exist whenever a message is
  // delivered. It needs no lock, because the handler runs on the UI thread and the tests read the
  // vector there too.
  ui_window_id recording_window(std::vector<std::pair<unsigned, std::uintptr_t>>& got) {
    window_spec spec;
    spec.client_width = 120;
    spec.client_height = 80;
    spec.handlers.message = [&got](ui_window_id, unsigned message, std::uintptr_t wparam) {
      EXPECT_TRUE(on_ui_thread());
      got.emplace_back(message, wparam);
    };
    return make_window(spec);
  }
};

TEST_F(Posts, FourThreadsArriveInTheirOwnOrderAndNothingAfterTheWindowIsGone) {
  constexpr int threads = 4;
  constexpr int per_thread = 1000;
  std::vector<std::pair<unsigned, std::uintptr_t>> got;
  const ui_window_id window = recording_window(got);

  std::atomic<int> refused{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        // The message number tells the thread and wparam the position, so the record alone is
        // enough to check the order: the sixth post of thread 2 is wm_app + 42 with wparam 5.
        if (!ui_post(window, wm_app + 40 + t, static_cast<std::uintptr_t>(i))) ++refused;
      }
    });
  }
  // Waiting before the joins lets delivery overlap with posting. The result is only asserted after
  // the joins, because leaving the test with a joinable std::thread would end the program.
  const bool all = wait_for([&] { return got.size() == threads * per_thread; });
  for (auto& w : workers) w.join();
  ASSERT_TRUE(all) << got.size() << " arrived";
  EXPECT_EQ(refused.load(), 0);
  // Threads may interleave in any way; only the sequence within a thread is fixed. next[t] is the
  // wparam due from thread t, and after a mismatch it goes on from the value seen, so one gap is
  // not reported again for each later message.
  std::vector<std::uintptr_t> next(threads, 0);
  for (const auto& [message, wparam] : got) {
    // The subtraction is unsigned: a message below the base wraps to a huge number, which the next
    // line stops before it is used as an index.
    const unsigned t = message - (wm_app + 40);
    ASSERT_LT(t, static_cast<unsigned>(threads));
    EXPECT_EQ(wparam, next[t]) << "thread " << t << " out of order";
    next[t] = wparam + 1;
  }

  // Queued but not yet delivered when the window goes: dropped. Posted afterwards, from any thread: refused.
  got.clear();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(ui_post(window, wm_app + 41, 0));
  destroy_window(window);
  bool late_post_accepted = true;
  std::thread late([&] { late_post_accepted = ui_post(window, wm_app + 41, 0); });
  late.join();
  EXPECT_FALSE(late_post_accepted);
  EXPECT_FALSE(ui_post(window, wm_app + 41, 0));

  // A message to another window, posted last, arrives only after everything queued before it was handled.
  std::vector<std::pair<unsigned, std::uintptr_t>> sentinel;
  const ui_window_id other = recording_window(sentinel);
  ASSERT_TRUE(ui_post(other, wm_app + 42, 7));
  ASSERT_TRUE(wait_for([&] { return !sentinel.empty(); }));
  EXPECT_TRUE(got.empty()) << got.size() << " messages reached a destroyed window";
}

TEST_F(Posts, AHandlerThatDestroysItsWindowGetsNoMore) {
  int handled = 0;
  window_spec spec;
  spec.client_width = 120;
  spec.client_height = 80;
  spec.handlers.message = [&](ui_window_id self, unsigned, std::uintptr_t) {
    ++handled;
    destroy_window(self);
  };
  const ui_window_id window = make_window(spec);
  // All five are queued before the first is handled, so four are still waiting when the handler
  // destroys its own window.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ui_post(window, wm_app + 43, 1));
  std::vector<std::pair<unsigned, std::uintptr_t>> sentinel;
  const ui_window_id other = recording_window(sentinel);
  ASSERT_TRUE(ui_post(other, wm_app + 42, 0));
  ASSERT_TRUE(wait_for([&] { return !sentinel.empty(); }));
  EXPECT_EQ(handled, 1);
}

TEST_F(Posts, PostsAreRefusedOnceTheLoopHasEnded) {
  std::vector<std::pair<unsigned, std::uintptr_t>> got;
  const ui_window_id window = recording_window(got);
  ASSERT_TRUE(ui_post(window, wm_app + 40, 0));
  ui_end_loop();
  EXPECT_FALSE(ui_post(window, wm_app + 40, 0));
  ui_reopen_loop();
  // The condition never holds, so the loop runs up to its limit of 20 and a leftover post would
  // have its chance to arrive.
  ui_run_until([] { return false; }, 20);
  EXPECT_TRUE(got.empty()) << "what was queued when the loop ended is dropped";
}

}  // namespace
