/*
 * Tests the controllable clock, whose tick count and wall time move only on request and which
 * wakes sleeping threads, and the posting of window messages through a recorder that takes the
 * place of real windows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "phone/clock.hpp"
#include "phone/window_events.hpp"
#include "support/window_post_recorder.hpp"

namespace {

struct TestClock : ::testing::Test {
    void SetUp() override { phone::test_clock_start(5'000, 1'700'000'000); }
    void TearDown() override { phone::test_clock_stop(); }
};

TEST_F(TestClock, MovesOnlyWhenAdvanced) {
    EXPECT_EQ(phone::tick_ms(), 5'000u);
    EXPECT_EQ(phone::unix_time(), 1'700'000'000);
    // The wall time counts whole seconds, so 2500 ms move it by 2.
    phone::test_clock_advance(2'500);
    EXPECT_EQ(phone::tick_ms(), 7'500u);
    EXPECT_EQ(phone::unix_time(), 1'700'000'002);
}

TEST_F(TestClock, SleeperWakesOnlyOnceItsTimeHasCome) {
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        phone::sleep_ms(10'000);
        woke = true;
    });
    // The thread must be parked before the clock moves. If it began its sleep after the advance,
    // its 10 seconds would count from the later time and join() would hang.
    ASSERT_TRUE(phone::test_clock_wait_for_sleepers(1, 5'000));
    phone::test_clock_advance(9'999);
    // Still parked: the clock stands one millisecond short.
    ASSERT_TRUE(phone::test_clock_wait_for_sleepers(1, 5'000));
    EXPECT_FALSE(woke.load());
    phone::test_clock_advance(1);
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(phone::test_clock_sleepers(), 0);
}

TEST_F(TestClock, StoppingReleasesSleepers) {
    std::thread sleeper([] { phone::sleep_ms(60'000); });
    ASSERT_TRUE(phone::test_clock_wait_for_sleepers(1, 5'000));
    // TearDown stops the clock a second time, so stopping has to tolerate a clock that is already
    // stopped.
    phone::test_clock_stop();
    sleeper.join();
    EXPECT_FALSE(phone::test_clock_active());
}

TEST(WindowEvents, PostsReachOnlyWindowsThatAreSet) {
    test_support::install_post_recorder();
    phone::post_to_main(phone::msg_wallet_connection, 1);
    // With no card window set, the next post must disappear, which leaves the two posts to the
    // main window.
    phone::card_hwnd = 0;
    phone::post_to_card(phone::msg_lists_changed);
    phone::post_to_main(phone::msg_status_changed);
    const auto posts = test_support::recorded_posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].window, test_support::recorder_main_window);
    // The number is written out, so renumbering the message constants fails here.
    EXPECT_EQ(posts[0].message, 0x8000u + 43);
    EXPECT_EQ(posts[0].wparam, 1u);
    EXPECT_EQ(posts[1].message, 0x8000u + 40);
    test_support::remove_post_recorder();
    phone::post_to_main(phone::msg_status_changed);
    EXPECT_EQ(test_support::recorded_posts().size(), 2u);
}

}  // namespace
