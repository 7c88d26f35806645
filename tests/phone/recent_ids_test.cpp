// The sets a stranger can make grow by paying this phone: the txids taken up and the declined call ids stay within
// their bounds under a flood, and still refuse what they must while it can come back.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "phone/call_messages.hpp"
#include "phone/call_messages_in.hpp"
#include "phone/call_state.hpp"
#include "phone/recent_ids.hpp"

namespace {

// The n-th made-up txid: 64 lower-case hex digits.
std::string txid_number(std::size_t n) {
  char text[65];
  std::snprintf(text, sizeof text, "%064zx", n);
  return text;
}

struct RecentIds : ::testing::Test {
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    std::lock_guard lock(phone::state_mutex);
    phone::forget_all_ids(phone::seen_txids);
    phone::forget_all_ids(phone::declined_calls);
  }
};

TEST_F(RecentIds, SeenTxidsKeepTheNewestUnderAFloodAndRefuseThemAgain) {
  // Three times the bound, as a long flood of junk would take them up.
  const std::size_t limit = phone::seen_txids_limit;
  const std::size_t flood = 3 * limit;
  std::lock_guard lock(phone::state_mutex);
  for (std::size_t n = 0; n < flood; ++n) ASSERT_TRUE(phone::remember_id(phone::seen_txids, txid_number(n))) << n;
  EXPECT_EQ(phone::seen_txids.ids.size(), limit);
  EXPECT_EQ(phone::seen_txids.order.size(), limit);
  // Everything inside the window is refused, the oldest of it as much as the newest; what went, went oldest first.
  for (const std::size_t n : {flood - limit, flood - limit / 2, flood - 1}) {
    EXPECT_FALSE(phone::remember_id(phone::seen_txids, txid_number(n))) << n;
    EXPECT_TRUE(phone::holds_id(phone::seen_txids, txid_number(n))) << n;
  }
  EXPECT_FALSE(phone::holds_id(phone::seen_txids, txid_number(0)));
  EXPECT_FALSE(phone::holds_id(phone::seen_txids, txid_number(flood - limit - 1)));
  // A refused txid keeps its place: being listed again does not make it the newest.
  EXPECT_TRUE(phone::remember_id(phone::seen_txids, txid_number(flood)));
  EXPECT_FALSE(phone::holds_id(phone::seen_txids, txid_number(flood - limit)));
  // A txid let go for a retry is taken again, and the two lists stay one.
  EXPECT_TRUE(phone::forget_id(phone::seen_txids, txid_number(flood - 5)));
  EXPECT_FALSE(phone::forget_id(phone::seen_txids, txid_number(flood - 5)));
  EXPECT_EQ(phone::seen_txids.order.size(), limit - 1);
  EXPECT_TRUE(phone::remember_id(phone::seen_txids, txid_number(flood - 5)));
  EXPECT_EQ(phone::seen_txids.ids.size(), limit);
  EXPECT_EQ(phone::seen_txids.order.size(), limit);
}

TEST_F(RecentIds, DeclinedCallsOutlastTheInviteWindowAndStayWithinTheirCount) {
  // A declined call's invite may ring while its signed time is within the window either side of now; declined at
  // time t, that invite passes no later than t + 2 windows.
  ASSERT_GE(phone::rung_call_memory_secs, 2 * phone::invite_window_secs);
  const std::int64_t t = 1'700'000'000;
  std::lock_guard lock(phone::state_mutex);
  ASSERT_TRUE(phone::remember_id(phone::declined_calls, "c0", t));
  ASSERT_TRUE(phone::remember_id(phone::declined_calls, "c1", t + 2 * phone::invite_window_secs));
  EXPECT_FALSE(phone::remember_id(phone::declined_calls, "c0", t + phone::rung_call_memory_secs))
      << "still held at the end of its time";
  EXPECT_TRUE(phone::holds_id(phone::declined_calls, "c0"));
  EXPECT_TRUE(phone::remember_id(phone::declined_calls, "c2", t + phone::rung_call_memory_secs + 1));
  EXPECT_FALSE(phone::holds_id(phone::declined_calls, "c0")) << "let go once older than its time";
  EXPECT_TRUE(phone::holds_id(phone::declined_calls, "c1"));

  // Many declines within that time: no more than the bound, the newest held.
  const std::int64_t later = t + 1000;
  const std::size_t limit = phone::declined_calls_limit;
  for (std::size_t n = 0; n < 3 * limit; ++n) {
    phone::remember_id(phone::declined_calls, "d" + std::to_string(n), later + static_cast<std::int64_t>(n / 10));
  }
  EXPECT_EQ(phone::declined_calls.ids.size(), limit);
  EXPECT_EQ(phone::declined_calls.order.size(), limit);
  EXPECT_TRUE(phone::holds_id(phone::declined_calls, "d" + std::to_string(3 * limit - limit)));
  EXPECT_FALSE(phone::holds_id(phone::declined_calls, "d" + std::to_string(3 * limit - limit - 1)));
}

}  // namespace
