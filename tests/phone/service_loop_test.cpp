// The phone service loop's passes with a scripted wallet and a local network for the inbox polls: the connection
// watch and what it posts, the identity line, the sign-in after an alias change, the coin thresholds idle and in a
// call; and the text of an amount.
#include "phone/service_loop.hpp"

#include <thread>

#include "phone/call_messages_in.hpp"
#include "phone/settings.hpp"
#include "phone/store_files.hpp"
#include "phone/tx_inbox.hpp"
#include "phone/wallet_view.hpp"
#include "phone/web_client.hpp"
#include "phone/window_events.hpp"
#include "phone/worker_threads.hpp"
#include "phone_call_fixture.hpp"
#include "support/localnet_fixture.hpp"

namespace {

namespace tsup = test_support;

TEST(FormatAmount, SatsOrBsv) {
  struct amount_case {
    std::int64_t sats;
    bool bsv;
    std::string text;
  } cases[] = {
      {2500, false, "2500 sats"},      {0, false, "0 sats"},
      {-1, false, "-1 sats"},          {150'000'000, true, "1.5 bsv"},
      {100, true, "0.000001 bsv"},     {0, true, "0 bsv"},
      {-2500, true, "-0.000025 bsv"},  {-1, true, "-0.00000001 bsv"},
      {100'000'000, true, "1 bsv"},    {2'100'000'000'000'000, true, "21000000 bsv"},
      {INT64_MIN, true, "-92233720368.54775808 bsv"},
  };
  for (const auto& c : cases) {
    phone::display_bsv = c.bsv;
    EXPECT_EQ(phone::format_amount(c.sats), c.text) << c.sats;
  }
  phone::display_bsv = false;
  EXPECT_EQ(phone::identity_line_text("bob", 2500), "bob   2500 sats");
  EXPECT_EQ(phone::identity_line_text("", 2500), "2500 sats");
  EXPECT_EQ(phone::identity_line_text("bob", -1), "bob") << "no balance fetched: no amount";
  EXPECT_EQ(phone::identity_line_text("", -1), "");
}

struct service_loop : phone_test::call_fixture {
  tsup::localnet_fixture net;
  phone::service_loop_state loop;

  void SetUp() override {
    call_fixture::SetUp();
    phone::close_host_session();
    phone::reset_inbox_for_tests();
    phone::backoff_deadline = 0;
    {
      std::lock_guard lock(tsup::fake_mutex());
      tsup::fake().main_address = "1BobPays";
      tsup::fake().balance = 2500;
    }
    set_alias("bob");
    std::lock_guard lock(phone::state_mutex);
    phone::own_handle.clear();
    phone::own_pay_address.clear();
    phone::balance_known = false;
    phone::identity_line.clear();
  }
  void TearDown() override {
    for (int i = 0; i < 500 && phone::workers_running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    set_alias("");
    phone::switch_handle("");
    phone::close_host_session();
    phone::reset_inbox_for_tests();
    call_fixture::TearDown();
  }
  static void set_alias(const std::string& alias) {
    std::lock_guard lock(phone::wallet_mutex);
    phone::paymail_alias = alias;
  }
  static void script(const std::function<void(tsup::fake_script&)>& change) {
    std::lock_guard lock(tsup::fake_mutex());
    change(tsup::fake());
  }
  static int calls(const std::string& name) {
    std::lock_guard lock(tsup::fake_mutex());
    return static_cast<int>(std::count(tsup::fake().calls.begin(), tsup::fake().calls.end(), name));
  }
  // One pass, its sleep moved past on the test clock.
  void pass(int times = 1) {
    for (int i = 0; i < times; ++i) {
      std::thread runner([this] { phone::service_loop_pass(loop); });
      ASSERT_TRUE(phone::test_clock_wait_for_parked(1, 5000));
      phone::test_clock_advance(250);
      runner.join();
    }
  }
  // What each connection post since the last clear said: 1 connected, 0 not.
  static std::vector<std::uintptr_t> connection_posts() {
    std::vector<std::uintptr_t> said;
    for (const auto& p : tsup::recorded_posts()) {
      if (p.message == phone::msg_wallet_connection) said.push_back(p.wparam);
    }
    return said;
  }
  static std::string identity() {
    std::lock_guard lock(phone::state_mutex);
    return phone::identity_line;
  }
};

TEST_F(service_loop, TheConnectionWatchPostsItsChangesAndFillsTheIdentityLine) {
  script([](auto& f) { f.connected = false; });
  pass(3);
  EXPECT_EQ(tsup::count_posts(phone::msg_wallet_connection), 0) << "a first look at no wallet is silent";
  EXPECT_EQ(calls("get_main_address"), 0) << "only the connection is watched";

  phone::switch_handle("bob");  // signed in already: the sign-in's own post stays out of the count
  tsup::clear_recorded_posts();
  script([](auto& f) {
    f.connected = true;
    f.contacts = {{"dave@host.example", ""}};
  });
  pass();
  EXPECT_EQ(connection_posts(), std::vector<std::uintptr_t>{1});
  EXPECT_TRUE(phone::wallet_view_connected()) << "the windows' copy follows on the same pass";
  ASSERT_EQ(phone::read_wallet_view().contacts.size(), 1u);
  EXPECT_EQ(status(), phone::status_divert_after_ten);
  EXPECT_EQ(identity(), "bob   2500 sats") << "on the same pass";
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::own_handle, "bob");
    EXPECT_EQ(phone::own_pay_address, "1BobPays");
    EXPECT_TRUE(phone::balance_known);
    EXPECT_EQ(phone::balance_sats, 2500);
  }

  tsup::clear_recorded_posts();
  script([](auto& f) { f.connected = false; });
  pass(3);
  EXPECT_EQ(connection_posts(), std::vector<std::uintptr_t>{0}) << "lost once";
  EXPECT_EQ(identity(), "");
  EXPECT_FALSE(phone::wallet_view_connected());
  EXPECT_TRUE(phone::read_wallet_view().contacts.empty());
}

TEST_F(service_loop, InACallTheWalletIsLookedAtOnceASecondAndALossOrANewHandleIsStillSeen) {
  script([](auto& f) { f.main_address = "18pBoqRpHUYf9udsab5G9LT3vQUPxEyMFf"; });  // one the inbox can list
  pass();  // the first look, idle: the connection is seen
  struct row {
    std::int32_t state;
    int looks_per_ten_passes;
  };
  for (const row r : {row{phone::call_idle, 20}, row{phone::call_connected, 1}, row{phone::call_calling, 1}}) {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::call_state = r.state;
    }
    const int looks = calls("wallet_connected");
    const int handles = calls("get_main_address");
    const std::uint64_t polls = net.requests("oi_txids");
    pass(10);
    EXPECT_EQ(calls("wallet_connected") - looks, r.looks_per_ten_passes) << r.state;
    EXPECT_EQ(calls("get_main_address") - handles, r.state == phone::call_idle ? 10 : 1) << r.state;
    EXPECT_EQ(net.requests("oi_txids") - polls, 10u) << "the inbox is polled on every pass: " << r.state;
  }

  // In a call a new handle signs the store in within ten passes, and the inbox goes on meanwhile.
  set_alias("carol");
  pass(10);
  EXPECT_EQ(phone::store_id, phone::handle_file_id("carol"));
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::own_handle, "carol");
  }

  // A wallet lost in a call is seen within ten passes, and then looked for on every pass until it is back.
  tsup::clear_recorded_posts();
  script([](auto& f) { f.connected = false; });
  pass(10);
  EXPECT_EQ(connection_posts(), std::vector<std::uintptr_t>{0}) << "lost within a second";
  EXPECT_EQ(identity(), "");
  const int looks = calls("wallet_connected");
  pass(3);
  EXPECT_EQ(calls("wallet_connected") - looks, 3);
  tsup::clear_recorded_posts();
  script([](auto& f) { f.connected = true; });
  pass();
  EXPECT_EQ(connection_posts(), std::vector<std::uintptr_t>{1}) << "back on the next pass";
  std::lock_guard lock(phone::state_mutex);
  phone::call_state = phone::call_idle;
}

TEST_F(service_loop, AChangedAliasSignsTheStoreInAndForgetsTheSeenTxids) {
  pass();
  EXPECT_EQ(phone::store_id, phone::handle_file_id("bob"));
  {
    std::lock_guard lock(phone::state_mutex);
    phone::remember_id(phone::seen_txids, std::string(64, 'a'));
  }
  pass();
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::seen_txids.ids.size(), 1u) << "the same handle keeps them";
  }
  set_alias("carol");
  pass();
  std::lock_guard lock(phone::state_mutex);
  EXPECT_TRUE(phone::seen_txids.ids.empty());
  EXPECT_EQ(phone::own_handle, "carol");
  EXPECT_EQ(phone::store_id, phone::handle_file_id("carol"));
}

TEST_F(service_loop, CoinsAreKeptReadyIdleAndInACall) {
  // Idle: every 40 passes (the second pass first) when fewer than 120 are ready; the identity line every 16.
  script([](auto& f) { f.ready_coins = 119; });
  pass(42);
  EXPECT_EQ(calls("prepare_call_coins"), 2);
  EXPECT_EQ(calls("refresh_wallet_status"), 1 + 2) << "the first pass, then passes 16 and 32";

  // A split that leaves no coin ready yet; then a held send's status gives way once a coin is ready.
  script([](auto& f) {
    f.ready_coins = 0;
    f.prepare_reply = "success: " + std::string(64, 'b');
  });
  pass(40);
  EXPECT_EQ(status(), phone::status_preparing_coins);
  phone::set_status_text(phone::status_holding_for_coin);
  script([](auto& f) { f.ready_coins = 120; });
  pass(39);
  EXPECT_EQ(status(), phone::status_holding_for_coin);
  pass();
  EXPECT_EQ(status(), phone::status_divert_after_ten);
  const int prepared_idle = calls("prepare_call_coins");
  EXPECT_EQ(prepared_idle, 3) << "none at 120 ready";

  // In a call: no identity refresh, no preparation on the loop's thread; below 20 ready one of its own.
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_connected;
    phone::status_text = phone::status_holding_for_coin;
  }
  const int refreshes = calls("refresh_wallet_status");
  script([](auto& f) { f.ready_coins = 20; });
  pass(20);
  EXPECT_EQ(calls("prepare_call_coins"), prepared_idle);
  script([](auto& f) { f.ready_coins = 19; });
  pass(20);
  for (int i = 0; i < 500 && phone::workers_running() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(calls("prepare_call_coins"), prepared_idle + 1);
  EXPECT_FALSE(phone::coin_prepare_busy.load());
  EXPECT_EQ(calls("refresh_wallet_status"), refreshes);
  EXPECT_EQ(status(), phone::status_holding_for_coin) << "only while idle";
}

}  // namespace
