// Sending to an address from the sample HD wallet funded on the local network: the retry loop's answers to empty
// caches, shortfalls, conflicts, missing inputs and double spends, checked against the network's ledger and
// request counters.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "chain_test_support.hpp"
#include "coin_refresh_fixture.hpp"
#include "wallet/broadcast.hpp"
#include "wallet/chain_http.hpp"
#include "wallet/coin_selection.hpp"
#include "wallet/http_client.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/own_addresses.hpp"
#include "wallet/send.hpp"
#include "wallet/text.hpp"

namespace {

using chain_test::make_key;
using wallet_document_test::known::main_address;
using wallet_document_test::known::main_priv;
using wallet_document_test::known::main_pub;

struct Sending : refresh_test::hd_wallet_on_localnet {
  chain_test::test_key payee = make_key(0x5e0d);

  void SetUp() override {
    refresh_test::hd_wallet_on_localnet::SetUp();
    auto lock = wallet::lock_wallet();
    wallet::last_sent_txid.clear();
  }
  bool on_ledger(const std::string& txid) const {
    return net.get(net.chain_url(chain_test::woc + "/tx/" + txid + "/hex")).status == 200;
  }
  static std::string txid_of(const std::string& result) {
    return result.rfind("success: ", 0) == 0 ? result.substr(9) : "";
  }
  // Caches of every own address fetched just now and holding these coins (main address) or none.
  static void fresh_caches(const std::vector<wallet::utxo>& main_coins) {
    auto lock = wallet::lock_wallet();
    std::vector<std::string> own;
    wallet::list_own_addresses(own);
    for (const auto& address : own) {
      wallet::store_address_utxos(address, address == main_address ? main_coins : std::vector<wallet::utxo>{}, true,
                                  false, true, -1);
    }
  }
  static bool spent(const std::string& txid, std::int32_t vout) {
    auto lock = wallet::lock_wallet();
    return wallet::outpoint_is_spent(txid, vout);
  }
  // A transaction of another program of the same wallet that spends the coin (to the payee).
  std::string spend_elsewhere(const std::string& coin, std::int64_t sats) const {
    chain_test::test_key me{main_priv, main_pub, main_address, hash_of(main_address)};
    return chain_test::send_payment(net, me, {{coin, 0, sats}}, {{payee.address, sats - 100}});
  }
};

TEST_F(Sending, RefusesBadRequestsBeforeAnyNetworkRequest) {
  net.reset_counters();
  EXPECT_EQ(wallet::send_to_address(payee.address, 0, ""), wallet::amount_not_positive_text);
  EXPECT_EQ(wallet::send_to_address(payee.address, -5, ""), wallet::amount_not_positive_text);
  EXPECT_EQ(wallet::send_to_address("3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy", 5, ""), wallet::not_p2pkh_text);
  EXPECT_EQ(wallet::send_to_address("not an address", 5, ""), wallet::not_p2pkh_text);
  // More than the money supply: with its fee such a sum would overflow.
  for (const std::int64_t amount : {wallet::max_money_satoshis + 1, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(wallet::send_to_address(payee.address, amount, ""), wallet::amount_too_large_text) << amount;
  }
  std::uint64_t total = 0;
  const nlohmann::json counters = net.counters();
  for (const auto& [route, counter] : counters["routes"].items()) total += counter.value("requests", 0u);
  EXPECT_EQ(total, 0u) << net.counters().dump();
}

TEST_F(Sending, AnEmptyWalletAndAShortOne) {
  EXPECT_EQ(wallet::send_to_address(payee.address, 1000, ""), wallet::wallet_empty_text);
  net.fund(main_address, 500);
  net.mine();
  const std::string result = wallet::send_to_address(payee.address, 1000, "");
  EXPECT_EQ(result.rfind("error: insufficient funds. Need ", 0), 0u) << result;
  EXPECT_NE(result.find(" sats, you have 500 in your Keldra wallet."), std::string::npos) << result;
}

TEST_F(Sending, CachesFetchedJustNowAreFetchedAgainWhenTheyHoldNothing) {
  fresh_caches({});
  net.fund(main_address, 5000);
  const std::string result = wallet::send_to_address(payee.address, 1000, "memo");
  ASSERT_EQ(result.rfind("success: ", 0), 0u) << result;
  EXPECT_TRUE(on_ledger(txid_of(result)));
}

TEST_F(Sending, ADoubleSpendIsNeverRetriedWithTheSameCoin) {
  const std::string big = net.fund(main_address, 9000);
  const std::string small = net.fund(main_address, 4000);
  net.mine();
  const std::string rival = spend_elsewhere(big, 9000);
  // The wallet's list still shows both coins (fetched just now, before the rival spend).
  fresh_caches({{big, 0, 9000, 1}, {small, 0, 4000, 1}});
  net.reset_counters();

  EXPECT_EQ(wallet::send_to_address(payee.address, 1000, ""), wallet::already_spent_text);
  EXPECT_TRUE(spent(big, 0));
  EXPECT_EQ(net.requests("arc_tx_post"), 1u);

  const std::string result = wallet::send_to_address(payee.address, 1000, "");
  ASSERT_EQ(result.rfind("success: ", 0), 0u) << result;
  EXPECT_TRUE(on_ledger(txid_of(result)));
  EXPECT_EQ(net.requests("arc_tx_post"), 1u) << "the spent coin was not offered again";
  EXPECT_TRUE(spent(small, 0));
  EXPECT_TRUE(on_ledger(rival));
}

TEST_F(Sending, ConflictAndMissingInputAnswersMoveOnToOtherCoins) {
  struct answer_case {
    const char* name;
    std::string arc_body;
  };
  for (const answer_case& c : {answer_case{"conflict", "txn-mempool-conflict"}, answer_case{"missing", "Missing inputs"}}) {
    SCOPED_TRACE(c.name);
    const std::string first = net.fund(main_address, 9000);
    const std::string second = net.fund(main_address, 4000);
    net.mine();
    net.reset_counters();
    // One refusal from each service for the first attempt; the second attempt goes through at the service host.
    net.fault("submit", {{"status", 503}, {"body", "down"}});
    net.fault("woc_tx_raw", {{"status", 500}, {"body", "busy"}});
    net.fault("arc_tx_post", {{"status", 500}, {"body", c.arc_body}});
    const std::string result = wallet::send_to_address(payee.address, 1000, "");
    ASSERT_EQ(result.rfind("success: ", 0), 0u) << result;
    EXPECT_TRUE(on_ledger(txid_of(result)));
    EXPECT_TRUE(spent(first, 0)) << "marked after the refusal";
    EXPECT_TRUE(spent(second, 0)) << "spent by the second attempt";
    EXPECT_EQ(net.requests("arc_tx_post"), 1u);
  }
}

TEST_F(Sending, TheBuildersRefuseSumsBeyondTheMoneySupply) {
  auto lock = wallet::lock_wallet();
  const wallet::bytes script = wallet::p2pkh_script(payee.hash);
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  for (const std::vector<wallet::tx_output>& wanted :
       {std::vector<wallet::tx_output>{{most, script}, {most, script}},
        std::vector<wallet::tx_output>{{wallet::max_money_satoshis, script}, {1, script}}}) {
    std::vector<wallet::tx_input> inputs;
    std::vector<wallet::tx_output> outputs;
    std::int64_t fee = 0;
    std::string error;
    EXPECT_FALSE(wallet::build_tx_for_outputs(inputs, outputs, payee.hash, wanted, fee, error, 0, 100));
    EXPECT_EQ(error, wallet::invalid_output_text);
  }
  std::vector<wallet::tx_input> inputs;
  std::vector<wallet::tx_output> outputs;
  std::int64_t fee = 0;
  std::string error;
  EXPECT_FALSE(wallet::build_payment_tx(inputs, outputs, payee.hash, payee.hash, most, "", fee, error));
  EXPECT_EQ(error, wallet::invalid_output_text);
}

TEST_F(Sending, AnEarlierAttemptFoundOnChainIsTheResultEvenWhenALaterOneCannotSign) {
  net.fund(main_address, 9000);
  net.fund(main_address, 4000);
  net.mine();
  // The service host takes the first attempt only after the broadcaster has stopped waiting for it; the others
  // refuse it as a conflict, so a second attempt follows with the other coin.
  {
    // The kept connection may still lead to an earlier test's network: this post must reach this one.
    std::lock_guard session(wallet::submit_session_mutex);
    wallet::close_http_session(wallet::submit_session);
  }
  net.fault("submit", {{"delay_ms", 6000}});
  net.fault("woc_tx_raw", {{"status", 500}, {"body", "busy"}});
  net.fault("arc_tx_post", {{"status", 500}, {"body", "txn-mempool-conflict"}});
  static Sending* self = nullptr;
  static int attempts = 0;
  static bool landed = false;
  self = this;
  attempts = 0;
  landed = false;
  wallet::send_test_hooks::before_signing = [](std::vector<wallet::tx_input>& inputs) {
    if (++attempts != 2) return;
    // The first attempt's payment reaches the payee on the ledger after all...
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!landed && std::chrono::steady_clock::now() < deadline) {
      const auto reply = self->net.get(self->net.chain_url(chain_test::woc + "/address/" + self->payee.address + "/unspent"));
      const auto coins = nlohmann::json::parse(reply.body, nullptr, false);
      landed = coins.is_array() && !coins.empty();
      if (!landed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // ...and this attempt cannot sign.
    inputs[0].pub.clear();
  };
  const std::string result = wallet::send_to_address(payee.address, 1000, "");
  wallet::send_test_hooks::before_signing = nullptr;
  ASSERT_TRUE(landed) << attempts << " " << result;
  EXPECT_EQ(attempts, 2);
  ASSERT_EQ(result.rfind("success: ", 0), 0u) << result;
  EXPECT_TRUE(on_ledger(txid_of(result)));
  auto lock = wallet::lock_wallet();
  EXPECT_EQ(wallet::last_sent_txid, txid_of(result));
}

TEST_F(Sending, ARefusalARetryCannotChangeEndsTheSend) {
  net.fund(main_address, 9000);
  net.mine();
  net.fault("submit", {{"status", 503}, {"body", "down"}});
  net.fault("woc_tx_raw", {{"status", 500}, {"body", "busy"}});
  net.fault("arc_tx_post", {{"status", 500}, {"body", "policy says no"}});
  const std::string result = wallet::send_to_address(payee.address, 1000, "");
  EXPECT_EQ(result.rfind(wallet::broadcast_failed_prefix, 0), 0u) << result;
  EXPECT_EQ(net.requests("arc_tx_post"), 1u);
  auto lock = wallet::lock_wallet();
  EXPECT_EQ(wallet::last_sent_txid, "");
}

}  // namespace
