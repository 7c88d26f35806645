/*
 * Checks how a worker thread puts a question to the UI thread and blocks until it has a result.
 * ui_invoke_sync takes a function and a fallback value: while the loop runs, the function is
 * called on the UI thread and its result goes back to the worker; when the loop has ended, the
 * fallback comes back and the function is not called. The fallback always differs from the
 * function's own result, so the returned number tells which of the two happened.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/loop.hpp"
#include "platform/gui/window.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;
using namespace std::chrono_literals;

class Questions : public ui_test::UiTest {};

TEST_F(Questions, AWorkerGetsTheAnswerOfTheUiThreadInOrderWithItsPosts) {
  // Both the message handler and the question append on the UI thread, so the vector needs no lock
  // although a worker causes the entries.
  std::vector<std::string> order;
  window_spec spec;
  spec.client_width = 120;
  spec.client_height = 80;
  spec.handlers.message = [&](ui_window_id, unsigned, std::uintptr_t wparam) {
    order.push_back("post " + std::to_string(wparam));
  };
  const ui_window_id window = make_window(spec);

  auto answer = std::async(std::launch::async, [&] {
    ui_post(window, wm_app + 40, 1);
    // The worker stops here until it has the answer, so the second post cannot be queued before
    // the question has run, and the first post is already ahead of it.
    const int a = ui_invoke_sync(
        [&] {
          EXPECT_TRUE(on_ui_thread());
          order.push_back("question");
          return 7;  // the user's scripted answer
        },
        -1);
    ui_post(window, wm_app + 40, 2);
    return a;
  });
  ASSERT_TRUE(wait_for([&] { return order.size() == 3; }));
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answer.get(), 7);
  EXPECT_EQ(order, (std::vector<std::string>{"post 1", "question", "post 2"}));
  // Nothing else would run the loop during this call, so queueing the question and waiting for it
  // would never finish.
  EXPECT_EQ(ui_invoke_sync([] { return 3; }, -1), 3) << "on the UI thread the question runs directly";
}

TEST_F(Questions, TheFallbackComesWhenTheLoopEndsAndAtOnceAfterwards) {
  bool asked = false;
  auto waiting = std::async(std::launch::async, [&] {
    return ui_invoke_sync(
        [&] {
          asked = true;
          return 1;
        },
        0);
  });
  // Not running the loop: the question stays queued while the worker waits.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (ui_waiting_questions() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The loop may only be ended once the question is queued. Otherwise the worker could ask after
  // the end, and the case of a worker already waiting would not be tested.
  ASSERT_EQ(ui_waiting_questions(), 1);

  ui_end_loop();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the worker hangs";
  EXPECT_EQ(waiting.get(), 0);
  auto late = std::async(std::launch::async, [] { return ui_invoke_sync([] { return 1; }, 0); });
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(late.get(), 0);
  EXPECT_EQ(ui_invoke_sync([] { return 1; }, 0), 0) << "nor on the UI thread once the loop has ended";

  // The loop is opened and run once more so that a question left in the queue would give itself
  // away by setting asked.
  ui_reopen_loop();
  ui_run_until([] { return false; }, 20);
  EXPECT_FALSE(asked) << "a question dropped at the end never runs";
}

TEST_F(Questions, ARunningLoopEndsAndItsWaitingWorkerGetsTheFallback) {
  window_spec spec;
  spec.client_width = 120;
  spec.client_height = 80;
  std::future<int> second;
  // The first answer ends the loop (as closing the main window would) while a second worker waits behind it.
  spec.handlers.timer = [&](ui_window_id self, int) {
    // The timer is stopped first, so that the handler starts one worker and no more.
    kill_timer(self, 1);
    // This handler occupies the UI thread, so the new question can be queued but not answered. The
    // loop is ended with it still waiting, and the worker must get -1 and not 5.
    second = std::async(std::launch::async, [] { return ui_invoke_sync([] { return 5; }, -1); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ui_waiting_questions() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ui_end_loop();
  };
  const ui_window_id window = make_window(spec);
  ASSERT_TRUE(set_timer(window, 1, 10));
  // Returns only because the timer handler ends the loop; second is set by then and can be
  // examined.
  ui_run_loop();
  EXPECT_TRUE(ui_loop_ended());
  ASSERT_TRUE(second.valid());
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.get(), -1);
}

}  // namespace
