// Every chain request asks for the time-out its look-up is given, and a service that stalls or drops the
// connection costs no more than that time-out, with no retry of a transport failure.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "chain_test_support.hpp"
#include "wallet/arc_client.hpp"
#include "wallet/ordinals_client.hpp"
#include "wallet/woc_client.hpp"

namespace {

using nlohmann::json;
using namespace chain_test;

// Members are built in this order and destroyed in reverse, so the network is up before the hooks
// go in and is still there when they come out. The sleep hook keeps back-offs from costing time,
// and the recorder notes each time-out while cutting the real wait to 2 s.
struct chain_timeouts : ::testing::Test {
  test_support::localnet_fixture net;
  no_sleep quiet;
  timeout_recorder timeouts;
  test_key owner = make_key(0x71e0);
  std::vector<wallet::utxo> list;
  std::string error;
};

TEST_F(chain_timeouts, EachRequestAsksForItsOwnTimeOut) {
  const std::string funding = net.fund(owner.address, 9000);
  // Spends the 9000 as 3000 and 5000, leaving 1000 as the fee. The owner now has a history and a
  // coin that is already spent, which the look-ups below need.
  send_payment(net, owner, {{funding, 0, 9000}}, {{make_key(0x71e1).address, 3000}, {owner.address, 5000}});
  // Empties the record, so the first case is compared with its own requests only.
  timeouts.take();
  struct timeout_case {
    const char* name;
    std::function<void()> call;
    // The time-outs in the order of the requests. The recorder stores the value asked for before
    // capping it, so these are compared with the real constants even though no request may last
    // beyond 2 s.
    std::vector<int> asked;
  } cases[] = {
      {"the three lists, the history and the batch of its transactions",
       [&] { wallet::fetch_address_utxos(owner.address, list, error, true); },
       {wallet::woc_page_timeout, wallet::woc_list_timeout, wallet::woc_list_timeout, wallet::woc_history_timeout,
        wallet::woc_txs_timeout}},
      {"balance", [&] { wallet::fetch_address_balance(owner.address); }, {wallet::woc_balance_timeout}},
      {"existence of an unknown transaction", [&] { wallet::tx_exists_on_chain(std::string(64, 'f')); },
       {wallet::woc_exists_timeout, wallet::woc_exists_timeout}},
      {"status of an unknown transaction", [&] { wallet::tx_lookup_status(std::string(64, 'f')); },
       {wallet::woc_lookup_timeout}},
      {"status of a transaction whose hex is too short",
       [&] {
         // A 200 with a single byte of hex is not accepted as proof of a transaction, so the
         // look-up makes a second request. The unknown transaction in the case before is settled
         // by one.
         net.fault("woc_tx_hex", {{"status", 200}, {"body", "00"}});
         wallet::tx_lookup_status(funding);
       },
       {wallet::woc_lookup_timeout, wallet::woc_lookup_timeout}},
      {"hex probe", [&] { wallet::tx_hex_available(funding); }, {wallet::woc_hex_probe_timeout}},
      {"plain coins", [&] { wallet::fetch_plain_coins_gorillapool(owner.address, list); }, {wallet::ord_list_timeout}},
      {"ARC status", [&] { wallet::arc_reports_conflict(funding); }, {wallet::arc_status_timeout}},
      {"ARC broadcast", [&] { wallet::arc_broadcast("00", "", error); }, {wallet::arc_broadcast_timeout}},
      {"a transaction look-up per history entry after a failed batch",
       [&] {
         wallet::forget_mempool_inputs();  // the first case read the history's transactions already
         net.fault("woc_txs", {{"status", 500}, {"body", "x"}});
         // The funding output, which the payment at the top has already spent, gives the function
         // a coin to check.
         list = {{funding, 0, 9000, 1001}};
         wallet::drop_mempool_spent_utxos(owner.address, list);
       },
       {wallet::woc_history_timeout, wallet::woc_txs_timeout, wallet::woc_list_timeout}},
  };
  // The order of the cases matters, since they share the network, the list and what the wallet
  // remembers of the history. Taking the record empties it, so each case is compared alone.
  for (const auto& tc : cases) {
    tc.call();
    EXPECT_EQ(timeouts.take(), tc.asked) << tc.name;
  }
}

TEST_F(chain_timeouts, StalledAndDroppedRequestsEndWithinTheirTimeOut) {
  // A stalled service answers after 6 s; every time-out is cut to 2 s for the test, so a client that waited for
  // the answer, or tried again, would take 6 s or more.
  using clock = std::chrono::steady_clock;
  struct stall_case {
    const char* route;
    std::function<bool()> call;  // true when the call reported the failure
  } cases[] = {
      {"woc_balance", [&] { return wallet::fetch_address_balance(owner.address) == -1; }},
      {"arc_tx_post",
       [&] {
         // Comparing with libcurl's own text for a time-out makes sure the call ended for that
         // reason and not through some other failure.
         return !wallet::arc_broadcast("00", std::string(64, 'a'), error) &&
                error == curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
       }},
      {"woc_tx_hex", [&] { return !wallet::tx_hex_available(std::string(64, 'a')); }},
  };
  for (const auto& tc : cases) {
    net.reset_counters();
    net.fault(tc.route, {{"delay_ms", 6000}, {"status", 200}, {"body", "late"}});
    const auto start = clock::now();
    EXPECT_TRUE(tc.call()) << tc.route;
    const auto waited = clock::now() - start;
    // The limit lies between the capped time-out of 2 s and the late answer at 6 s, with room for
    // a slow machine.
    EXPECT_LT(waited, std::chrono::milliseconds(4500)) << tc.route;
    // A retry is caught here and not by the clock: two tries of at most 2 s each could finish in 4
    // s, which is still under the limit above.
    EXPECT_EQ(net.requests(tc.route), 1u) << tc.route;
  }

  // Dropped connections: one request each, the failure reported, nothing tried again.
  struct drop_case {
    const char* route;
    // True again means that the failure was reported. For arc_reports_conflict that is a plain
    // false: a lost connection must not be read as a conflict.
    std::function<bool()> call;
  } drops[] = {
      {"woc_unspent", [&] { return !wallet::fetch_utxo_list(net.chain_url(woc + "/address/" + owner.address + "/unspent"), list, error); }},
      {"woc_unspent_all", [&] { return !wallet::fetch_all_unspent_paged(owner.address, list, error); }},
      {"woc_balance", [&] { return wallet::fetch_address_balance(owner.address) == -1; }},
      {"woc_tx_hex", [&] { return !wallet::tx_hex_available(std::string(64, 'a')); }},
      {"ord_unspent", [&] { return !wallet::fetch_plain_coins_gorillapool(owner.address, list); }},
      {"arc_tx_post", [&] { return !wallet::arc_broadcast("00", std::string(64, 'a'), error); }},
      {"arc_tx_get", [&] { return !wallet::arc_reports_conflict(std::string(64, 'a')); }},
  };
  for (const auto& tc : drops) {
    net.reset_counters();
    net.fault(tc.route, {{"drop", true}});
    const auto start = clock::now();
    EXPECT_TRUE(tc.call()) << tc.route;
    // A dropped connection is noticed at once, so the call has to end before even the capped
    // time-out could run out.
    EXPECT_LT(clock::now() - start, std::chrono::seconds(2)) << tc.route;
    EXPECT_EQ(net.requests(tc.route), 1u) << tc.route;
  }
  // Covers both halves of the test: neither a stall nor a drop led to a back-off.
  EXPECT_TRUE(quiet.slept.empty());
}

}  // namespace
