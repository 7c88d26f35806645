// Phone payments and call coin preparation from the sample HD wallet on the local network: what the transactions
// carry, which coins they spend, when they wait, how a split feeds the pool, and that a wallet switched during a
// fast broadcast keeps its state. Every transaction is checked by the network's own ledger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "chain_test_support.hpp"
#include "coin_refresh_fixture.hpp"
#include "identity/connect.hpp"
#include "identity/wallet_status.hpp"
#include "platform/files.hpp"
#include "support/temp_home.hpp"
#include "wallet/broadcast.hpp"
#include "wallet/broadcast_record.hpp"
#include "wallet/call_coins.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_selection.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/own_addresses.hpp"
#include "wallet/own_splits.hpp"
#include "wallet/phone_payments.hpp"
#include "wallet/send.hpp"
#include "wallet/text.hpp"

namespace {

using wallet_document_test::known::main_address;
using wallet_document_test::known::main_priv;
using wallet_document_test::known::main_pub;

struct PhonePayments : refresh_test::hd_wallet_on_localnet {
  chain_test::test_key peer = chain_test::make_key(0xca11);
  chain_test::test_key service = chain_test::make_key(0x5e4c);

  void TearDown() override {
    wallet::phone_payment_test_hooks::before_fast_broadcast = nullptr;
    wallet::broadcast_test_hooks::on_resubmit = nullptr;
    refresh_test::hd_wallet_on_localnet::TearDown();
  }
  wallet::raw_tx ledger_tx(const std::string& txid) const {
    return chain_test::ledger_tx(net, txid);
  }
  // "success: <txid> <spent>" split into its two parts.
  static std::pair<std::string, std::int64_t> success(const std::string& reply) {
    if (reply.rfind("success: ", 0) != 0 || reply.size() < 9 + 64 + 2) return {"", -1};
    return {reply.substr(9, 64), std::stoll(reply.substr(9 + 65))};
  }
  std::string pay(const std::string& payload, bool careful) {
    return wallet::send_phone_payload(peer.address, payload, careful, service.address);
  }
  static std::set<std::string> inputs_of(const wallet::raw_tx& tx) {
    std::set<std::string> out;
    for (const auto& in : tx.inputs) out.insert(wallet::outpoint_key(wallet::txid_from_prev_hash(in.prev_hash), static_cast<std::int32_t>(in.prev_index)));
    return out;
  }
  static std::int64_t pool_size() {
    auto lock = wallet::lock_wallet();
    return static_cast<std::int64_t>(wallet::phone_coin_pool.size());
  }
};

TEST_F(PhonePayments, NeedFollowsPayloadAndSecondAddress) {
  EXPECT_EQ(wallet::phone_payment_need(100, true), 64);
  EXPECT_EQ(wallet::phone_payment_need(100, false), 63);
}

TEST_F(PhonePayments, CarefulAndFastPaymentsCarryDataAndTwoOneSatoshiOutputs) {
  net.fund(main_address, 5000);
  net.fund(main_address, 6000);
  net.mine();
  const std::string payload(300, 'p');
  for (bool careful : {true, false}) {
    SCOPED_TRACE(careful ? "careful" : "fast");
    const auto [txid, spent] = success(pay(payload, careful));
    ASSERT_TRUE(wallet::is_hex64(txid));
    const wallet::raw_tx tx = ledger_tx(txid);
    ASSERT_EQ(tx.outputs.size(), 4u);
    EXPECT_EQ(tx.outputs[0].value, 1u);
    EXPECT_EQ(tx.outputs[0].script, wallet::p2pkh_script(peer.hash));
    EXPECT_EQ(tx.outputs[1].value, 1u);
    EXPECT_EQ(tx.outputs[1].script, wallet::p2pkh_script(service.hash));
    EXPECT_EQ(tx.outputs[2].value, 0u);
    EXPECT_EQ(tx.outputs[2].script, wallet::data_output_script(payload));
    std::uint64_t out_total = 0;
    for (const auto& out : tx.outputs) out_total += out.value;
    ASSERT_EQ(tx.inputs.size(), 1u);
    // Spent = the fee plus the two 1-satoshi outputs; the coin was one of the two funded ones.
    const std::int64_t coin = static_cast<std::int64_t>(out_total) + spent - 2;
    EXPECT_TRUE(coin == 5000 || coin == 6000) << coin;
    auto lock = wallet::lock_wallet();
    EXPECT_EQ(wallet::last_sent_txid, txid);
    EXPECT_TRUE(wallet::outpoint_is_spent(wallet::txid_from_prev_hash(tx.inputs[0].prev_hash), 0));
  }
  // An undecodable second address is dropped without a word.
  net.fund(main_address, 7000);
  net.mine();
  {
    auto lock = wallet::lock_wallet();
    wallet::pool_refreshed_at = 0;
  }
  const auto [txid, spent] = success(wallet::send_phone_payload(peer.address, "x", false, "not an address"));
  ASSERT_TRUE(wallet::is_hex64(txid));
  EXPECT_EQ(ledger_tx(txid).outputs.size(), 3u);
}

TEST_F(PhonePayments, WaitsForACoinExactlyWhenNoneFits) {
  // No coin at all: both modes wait.
  EXPECT_EQ(pay("hello", false), wallet::waiting_for_coin_text);
  EXPECT_EQ(pay("hello", true), wallet::waiting_for_coin_text);
  // The faucet's coin is confirmed; a careful payment spends it and leaves unconfirmed change.
  net.fund(main_address, 5000);
  ASSERT_TRUE(wallet::is_hex64(success(pay("hello", true)).first));
  // That change is not for fast payments, but a careful one takes it.
  EXPECT_EQ(pay("hello", false), wallet::waiting_for_coin_text);
  const auto [txid, spent] = success(pay("hello", true));
  EXPECT_TRUE(wallet::is_hex64(txid));
  EXPECT_EQ(wallet::send_phone_payload(peer.address, "", false, ""), wallet::empty_payload_text);
  EXPECT_EQ(wallet::send_phone_payload("nonsense", "x", false, ""), wallet::phone_address_failed_text);
}

TEST_F(PhonePayments, TwoFastPaymentsAtOnceSpendDifferentCoins) {
  net.fund(main_address, 5000);
  net.fund(main_address, 5000);
  net.mine();
  static PhonePayments* self = nullptr;
  static std::string inner;
  self = this;
  inner.clear();
  // The second payment runs while the first one's broadcast is under way (wallet lock released).
  wallet::phone_payment_test_hooks::before_fast_broadcast = [] {
    wallet::phone_payment_test_hooks::before_fast_broadcast = nullptr;
    inner = self->pay("second", false);
  };
  const std::string outer = pay("first", false);
  const auto [first, s1] = success(outer);
  const auto [second, s2] = success(inner);
  ASSERT_TRUE(wallet::is_hex64(first)) << outer;
  ASSERT_TRUE(wallet::is_hex64(second)) << inner;
  EXPECT_NE(inputs_of(ledger_tx(first)), inputs_of(ledger_tx(second)));

  // One coin left in the pool (the changes are unconfirmed) and it is in flight: the other payment waits, asking
  // the network nothing.
  net.fund(main_address, 5000);
  {
    auto lock = wallet::lock_wallet();
    wallet::pool_refreshed_at = 0;
    std::string text;
    ASSERT_TRUE(wallet::refresh_phone_pool(text, true));
  }
  wallet::phone_payment_test_hooks::before_fast_broadcast = [] {
    wallet::phone_payment_test_hooks::before_fast_broadcast = nullptr;
    self->net.reset_counters();
    inner = self->pay("second", false);
    std::uint64_t total = 0;
    const nlohmann::json counters = self->net.counters();
    for (const auto& [route, counter] : counters["routes"].items()) total += counter.value("requests", 0u);
    EXPECT_EQ(total, 0u) << counters.dump();
  };
  EXPECT_TRUE(wallet::is_hex64(success(pay("first", false)).first));
  EXPECT_EQ(inner, wallet::waiting_for_coin_text);
}

// Every other kind of send that runs while fast payments broadcast (the wallet lock released) leaves their coins
// alone: a toll, a coin split, a careful payment such as a hang-up.
enum class racer { toll, split, careful };
struct race_case {
  const char* name;
  bool from_split_coins;  // else from one confirmed coin
  racer who;
};
std::ostream& operator<<(std::ostream& out, const race_case& c) { return out << c.name; }
struct RacingFastPayments : PhonePayments, ::testing::WithParamInterface<race_case> {};

TEST_P(RacingFastPayments, NoOtherSendSpendsACoinInFlight) {
  const race_case c = GetParam();
  if (c.from_split_coins) {
    net.fund(main_address, 8552);
    net.mine();
    const std::string split = wallet::prepare_call_coins();
    ASSERT_EQ(split.rfind("success: ", 0), 0u) << split;
  } else {
    net.fund(main_address, 20000);
    net.mine();
    auto lock = wallet::lock_wallet();
    std::string text;
    ASSERT_TRUE(wallet::refresh_phone_pool(text, true)) << text;
  }
  static RacingFastPayments* self = nullptr;
  static std::vector<std::string> fast_replies;
  static std::string racer_reply;
  static racer who = racer::toll;
  static int depth = 0, usable = 0;
  self = this;
  fast_replies.clear();
  racer_reply.clear();
  who = c.who;
  depth = 0;
  {
    auto lock = wallet::lock_wallet();
    usable = static_cast<int>(std::count_if(wallet::phone_coin_pool.begin(), wallet::phone_coin_pool.end(),
                                            wallet::phone_coin_usable));
  }
  ASSERT_GT(usable, 0);
  // Each fast payment starts the next while its own broadcast waits; the racer runs once every coin is in flight.
  wallet::phone_payment_test_hooks::before_fast_broadcast = [] {
    ++depth;
    if (depth < usable) {
      fast_replies.push_back(self->pay("chunk", false));
    } else if (depth == usable) {
      switch (who) {
        case racer::toll: racer_reply = wallet::send_to_address(self->peer.address, 1000, ""); break;
        case racer::split: racer_reply = wallet::prepare_call_coins(); break;
        case racer::careful: racer_reply = self->pay("hangup", true); break;
      }
    }
  };
  fast_replies.push_back(pay("chunk", false));
  wallet::phone_payment_test_hooks::before_fast_broadcast = nullptr;
  ASSERT_EQ(fast_replies.size(), static_cast<std::size_t>(usable));
  std::set<std::string> fast_inputs;
  for (const std::string& reply : fast_replies) {
    const auto [txid, spent] = success(reply);
    ASSERT_TRUE(wallet::is_hex64(txid)) << reply << " (the racer said: " << racer_reply << ")";
    for (const auto& key : inputs_of(ledger_tx(txid))) fast_inputs.insert(key);
  }
  if (racer_reply.rfind("success: ", 0) == 0) {
    const std::string txid = racer_reply.substr(9, 64);
    for (const auto& key : inputs_of(ledger_tx(txid))) EXPECT_EQ(fast_inputs.count(key), 0u) << key;
  }
  auto lock = wallet::lock_wallet();
  EXPECT_TRUE(wallet::inflight_outpoints.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Racers, RacingFastPayments,
    ::testing::Values(race_case{"TollAgainstAConfirmedCoin", false, racer::toll},
                      race_case{"SplitAgainstAConfirmedCoin", false, racer::split},
                      race_case{"TollAgainstSplitCoins", true, racer::toll},
                      race_case{"CarefulPaymentAgainstSplitCoins", true, racer::careful}),
    [](const ::testing::TestParamInfo<race_case>& info) { return std::string(info.param.name); });

TEST_F(PhonePayments, AWalletSwitchedDuringAFastBroadcastKeepsItsState) {
  net.fund(main_address, 5000);
  net.mine();
  wallet::phone_payment_test_hooks::before_fast_broadcast = [] {
    wallet::phone_payment_test_hooks::before_fast_broadcast = nullptr;
    auto lock = wallet::lock_wallet();
    identity::wipe_wallet_state();
    wallet::spent_registry = {};
    EXPECT_TRUE(wallet::load_wallet());  // loaded anew: a new generation
  };
  const auto [txid, spent] = success(pay("voice", false));
  ASSERT_TRUE(wallet::is_hex64(txid)) << "the transaction itself went out";
  auto lock = wallet::lock_wallet();
  EXPECT_TRUE(wallet::last_sent_txid.empty());
  EXPECT_TRUE(wallet::change_coins.empty());
  EXPECT_TRUE(wallet::spent_registry.spent_keys.empty());
  EXPECT_TRUE(wallet::inflight_outpoints.empty());
  EXPECT_TRUE(wallet::phone_coin_pool.empty());
  EXPECT_TRUE(wallet::last_broadcast_txid.empty());
}

TEST_F(PhonePayments, ASplitMakesCallCoinsThatFastPaymentsSpendAtOnce) {
  const std::string small = net.fund(main_address, 8551);
  net.mine();
  EXPECT_EQ(wallet::count_ready_coins(), 1);
  EXPECT_EQ(wallet::prepare_call_coins(), wallet::call_coins_ready_text) << "too small to split";

  net.fund(main_address, 8552);
  net.mine();
  const std::string reply = wallet::prepare_call_coins();
  ASSERT_EQ(reply.rfind("success: ", 0), 0u) << reply;
  const std::string split = reply.substr(9);
  const wallet::raw_tx tx = ledger_tx(split);
  ASSERT_EQ(tx.inputs.size(), 1u);
  EXPECT_NE(wallet::txid_from_prev_hash(tx.inputs[0].prev_hash), small) << "the larger confirmed coin is split";
  ASSERT_EQ(tx.outputs.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tx.outputs[static_cast<std::size_t>(i)].value, 2000u);
  EXPECT_GE(tx.outputs[3].value, 2000u);
  {
    auto lock = wallet::lock_wallet();
    int split_coins = 0;
    for (const auto& coin : wallet::phone_coin_pool) {
      if (coin.txid == split) {
        ++split_coins;
        EXPECT_EQ(coin.height, 0);
      }
    }
    EXPECT_EQ(split_coins, 4);
  }
  // The three 2000-satoshi coins and the 8551 one pay four fast payments, each while the previous is in flight.
  static PhonePayments* self = nullptr;
  static std::vector<std::string> replies;
  self = this;
  replies.clear();
  static int depth = 0;
  depth = 0;
  wallet::phone_payment_test_hooks::before_fast_broadcast = [] {
    if (++depth < 4) replies.push_back(self->pay("chunk", false));
  };
  replies.push_back(pay("chunk", false));
  wallet::phone_payment_test_hooks::before_fast_broadcast = nullptr;
  std::set<std::string> spent_inputs;
  ASSERT_EQ(replies.size(), 4u);
  for (const auto& r : replies) {
    const auto [txid, spent] = success(r);
    ASSERT_TRUE(wallet::is_hex64(txid)) << r;
    for (const auto& key : inputs_of(ledger_tx(txid))) EXPECT_TRUE(spent_inputs.insert(key).second) << key;
  }
  (void)small;
}

TEST_F(PhonePayments, SplitSizesFollowTheReadyCount) {
  net.fund(main_address, 100000);
  net.mine();
  const std::string reply = wallet::prepare_call_coins();
  ASSERT_EQ(reply.rfind("success: ", 0), 0u) << reply;
  const wallet::raw_tx tx = ledger_tx(reply.substr(9));
  ASSERT_EQ(tx.outputs.size(), 49u) << "48 of 2000 and the change";
  for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(tx.outputs[i].value, 2000u);
  // 48 split coins of 2000 are ready now (the change of 2000 or more counts too when it is 6000 or less).
  EXPECT_GE(wallet::count_ready_coins(), 48);
}

// A restarted phone knows only the files: its own splits of the earlier run must still count as its own, or it
// could pay no call until a block confirms them. The file keeps only the newest splits.
TEST_F(PhonePayments, SplitCoinsOfAnEarlierRunAreReadyWithoutABlock) {
  net.fund(main_address, 100000);
  net.mine();
  const std::string reply = wallet::prepare_call_coins();
  ASSERT_EQ(reply.rfind("success: ", 0), 0u) << reply;
  const std::string split = reply.substr(9);
  const int before = wallet::count_ready_coins();
  ASSERT_GE(before, 48);

  {
    auto lock = wallet::lock_wallet();
    identity::wipe_wallet_state();
  }
  ASSERT_TRUE(load());
  EXPECT_EQ(wallet::count_ready_coins(), before) << "no block since the split";
  const auto [txid, spent] = success(pay("chunk", false));
  ASSERT_TRUE(wallet::is_hex64(txid));
  for (const auto& key : inputs_of(ledger_tx(txid))) EXPECT_EQ(key.rfind(split, 0), 0u) << key;

  // Many splits later the file names the newest ones only, the latest among them.
  auto lock = wallet::lock_wallet();
  for (unsigned i = 0; i < wallet::own_splits_kept + 10; ++i) {
    char txid_text[65];
    std::snprintf(txid_text, sizeof txid_text, "%064x", i + 1);
    wallet::remember_own_split(txid_text);
  }
  const nlohmann::json file = nlohmann::json::parse(test_support::read_text(wallet::own_splits_path()));
  ASSERT_EQ(file["txids"].size(), wallet::own_splits_kept);
  char newest[65];
  std::snprintf(newest, sizeof newest, "%064x", static_cast<unsigned>(wallet::own_splits_kept + 10));
  EXPECT_EQ(file["txids"].back(), newest);
}

TEST_F(PhonePayments, ARefusedSplitMarksItsSourceSpent) {
  const std::string coin = net.fund(main_address, 20000);
  net.mine();
  {
    auto lock = wallet::lock_wallet();
    std::string text;
    ASSERT_TRUE(wallet::refresh_phone_pool(text, true));
  }
  // Another program of the same wallet spends the coin; the wallet's pool does not know yet.
  chain_test::test_key me{main_priv, main_pub, main_address, hash_of(main_address)};
  chain_test::send_payment(net, me, {{coin, 0, 20000}}, {{peer.address, 19000}});
  net.fault("woc_unspent_all", {{"status", 500}, {"body", "down"}, {"count", 0}});
  net.fault("woc_unspent", {{"status", 500}, {"body", "down"}, {"count", 0}});
  const std::string reply = wallet::prepare_call_coins();
  EXPECT_EQ(reply, wallet::already_spent_text);
  auto lock = wallet::lock_wallet();
  EXPECT_TRUE(wallet::outpoint_is_spent(coin, 0));
  for (const auto& c : wallet::phone_coin_pool) EXPECT_NE(c.txid, coin);
}

// Another program of the same wallet pays with the coin a call payment is about to take. The network refuses the
// payment as a conflict; that coin is spent for good, so the payment goes again at once from another coin and no
// message is lost. The fast payment offers the refused transaction only once.
TEST_F(PhonePayments, APaymentRefusedForACoinSpentElsewherePaysFromAnotherCoin) {
  for (const bool careful : {false, true}) {
    SCOPED_TRACE(careful ? "careful" : "fast");
    const std::string taken = net.fund(main_address, 3000);
    net.fund(main_address, 4000);
    net.mine();
    {
      auto lock = wallet::lock_wallet();
      std::string text;
      ASSERT_TRUE(wallet::refresh_phone_pool(text, true)) << text;
    }
    chain_test::test_key me{main_priv, main_pub, main_address, hash_of(main_address)};
    chain_test::send_payment(net, me, {{taken, 0, 3000}}, {{peer.address, 2900}});
    const std::size_t refusals_before = net.admin_get("refusals")["refusals"].size();

    const std::string reply = pay("chunk", careful);
    const auto [txid, spent] = success(reply);
    ASSERT_TRUE(wallet::is_hex64(txid)) << reply;
    EXPECT_EQ(inputs_of(ledger_tx(txid)).count(wallet::outpoint_key(taken, 0)), 0u);
    const nlohmann::json refusals = net.admin_get("refusals")["refusals"];
    EXPECT_GE(refusals.size(), refusals_before + 1);
    if (!careful) {
      EXPECT_EQ(refusals.size(), refusals_before + 1) << refusals.dump();
    }
    auto lock = wallet::lock_wallet();
    EXPECT_TRUE(wallet::outpoint_is_spent(taken, 0));
  }
}

// A call's payments keep the coin files in memory and add to their ends. What another program writes to them in
// between (Keldra marking coins spent, listing change of its own, each by replacing the file) is taken in by the
// next payment; after a restart, which knows only the files, no coin is spent twice.
TEST_F(PhonePayments, CoinFilesChangedByAnotherProgramAreSeenByTheNextPayment) {
  net.fund(main_address, 1000000);
  net.mine();
  const std::string split = wallet::prepare_call_coins();
  ASSERT_EQ(split.rfind("success: ", 0), 0u) << split;
  std::set<std::string> spent_inputs;
  auto pay_once = [&](const std::string& when) {
    const std::string reply = pay("chunk", false);
    const auto [txid, spent] = success(reply);
    EXPECT_TRUE(wallet::is_hex64(txid)) << when << ": " << reply;
    if (!wallet::is_hex64(txid)) return std::set<std::string>{};
    const std::set<std::string> inputs = inputs_of(ledger_tx(txid));
    for (const auto& key : inputs) EXPECT_TRUE(spent_inputs.insert(key).second) << when << ": spent twice: " << key;
    return inputs;
  };
  for (int i = 0; i < 3; ++i) pay_once("before");

  // The next payments would take the first coins of the pool; another program marks five of them spent.
  std::set<std::string> marked_elsewhere;
  {
    auto lock = wallet::lock_wallet();
    ASSERT_GE(wallet::phone_coin_pool.size(), 10u);
    nlohmann::json file = nlohmann::json::parse(test_support::read_text(wallet::spent_registry_path()));
    for (std::size_t i = 0; i < 5; ++i) {
      const wallet::tx_input& coin = wallet::phone_coin_pool[i];
      marked_elsewhere.insert(wallet::outpoint_key(coin.txid, coin.vout));
      file["outpoints"].push_back(wallet::outpoint_key(coin.txid, coin.vout));
    }
    std::string error;
    ASSERT_TRUE(platform::replace_file(wallet::spent_registry_path(), file.dump(), 0600, error)) << error;
  }
  // A payment chooses from the pool as it stands and reads the file when it marks its own input, so the one that
  // comes first may still take such a coin; from then on none is left in the pool or chosen.
  pay_once("as the spent file changed");
  {
    auto lock = wallet::lock_wallet();
    for (const auto& coin : wallet::phone_coin_pool) {
      EXPECT_EQ(marked_elsewhere.count(wallet::outpoint_key(coin.txid, coin.vout)), 0u) << "left in the pool";
    }
  }
  for (int i = 0; i < 5; ++i) {
    for (const auto& key : pay_once("after the spent file changed")) EXPECT_EQ(marked_elsewhere.count(key), 0u) << key;
  }

  // Another program lists a change coin of its own.
  const std::string foreign_txid(64, 'e');
  {
    auto lock = wallet::lock_wallet();
    nlohmann::json file = nlohmann::json::parse(test_support::read_text(wallet::change_coins_path()));
    file["coins"].push_back({{"addr", main_address}, {"sats", 4321}, {"txid", foreign_txid}, {"vout", 7}});
    std::string error;
    ASSERT_TRUE(platform::replace_file(wallet::change_coins_path(), file.dump(), 0600, error)) << error;
  }
  pay_once("after the change file changed");
  {
    auto lock = wallet::lock_wallet();
    EXPECT_TRUE(std::any_of(wallet::change_coins.begin(), wallet::change_coins.end(),
                            [&](const auto& c) { return c.txid == foreign_txid && c.vout == 7; }));
    const nlohmann::json file = nlohmann::json::parse(test_support::read_text(wallet::change_coins_path()));
    std::set<std::string> listed;
    for (const auto& c : file["coins"]) {
      listed.insert(c.value("txid", std::string()) + ":" + std::to_string(c.value("vout", -1)));
    }
    EXPECT_EQ(listed.count(foreign_txid + ":7"), 1u) << "the other program's coin stays in the file";
    const wallet::change_coin& last = wallet::change_coins.back();
    EXPECT_EQ(listed.count(last.txid + ":" + std::to_string(last.vout)), 1u) << "the payment's change is in the file";
  }

  // A restart: memory is emptied and the wallet loaded again.
  {
    auto lock = wallet::lock_wallet();
    identity::wipe_wallet_state();
  }
  ASSERT_TRUE(load());
  net.mine();  // the split's coins are spendable unconfirmed only by the run that made them
  for (int i = 0; i < 5; ++i) {
    for (const auto& key : pay_once("after the restart")) EXPECT_EQ(marked_elsewhere.count(key), 0u) << key;
  }
  // The balance kept from count to count over these payments is what a count made afresh finds.
  auto lock = wallet::lock_wallet();
  const std::int64_t kept = identity::compute_spendable_balance();
  ++wallet::address_cache_replacements;
  EXPECT_EQ(kept, identity::compute_spendable_balance());
  EXPECT_GT(kept, 0);
}

TEST_F(PhonePayments, AMinuteOfVoiceIsSixtyAcceptedFastPayments) {
  net.fund(main_address, 1000000);
  net.mine();
  const std::string split = wallet::prepare_call_coins();
  ASSERT_EQ(split.rfind("success: ", 0), 0u) << split;
  EXPECT_EQ(ledger_tx(split.substr(9)).outputs.size(), 120u) << "119 call coins and the change";

  const std::string chunk(1625, 'v');
  std::set<std::string> spent_inputs;
  std::vector<std::string> txids;
  for (int second = 0; second < 60; ++second) {
    const std::string reply = pay(chunk, false);
    const auto [txid, spent] = success(reply);
    ASSERT_TRUE(wallet::is_hex64(txid)) << "second " << second << ": " << reply;
    const wallet::raw_tx tx = ledger_tx(txid);
    for (const auto& key : inputs_of(tx)) EXPECT_TRUE(spent_inputs.insert(key).second) << "spent twice: " << key;
    EXPECT_EQ(tx.outputs[2].script, wallet::data_output_script(chunk));
    txids.push_back(txid);
  }
  // The coin files agree with the ledger: every input is marked spent in the file, and every change coin in the
  // file is unspent on the ledger.
  auto lock = wallet::lock_wallet();
  wallet::spent_registry = {};
  wallet::load_spent_registry();
  for (const auto& key : spent_inputs) {
    const auto colon = key.find(':');
    EXPECT_TRUE(wallet::outpoint_is_spent(key.substr(0, colon), std::stoi(key.substr(colon + 1)))) << key;
  }
  wallet::load_change_coins();
  std::set<std::string> ledger_unspent;
  std::vector<std::string> own;
  wallet::list_own_addresses(own);
  for (const auto& address : own) {
    const auto body = nlohmann::json::parse(net.get(net.chain_url(chain_test::woc + "/address/" + address + "/unspent")).body, nullptr, false);
    if (!body.is_array()) continue;
    for (const auto& c : body) {
      if (c.value("isSpentInMempoolTx", false)) continue;
      ledger_unspent.insert(wallet::outpoint_key(c.value("tx_hash", std::string()), c.value("tx_pos", 0)));
    }
  }
  for (const auto& c : wallet::change_coins) {
    EXPECT_EQ(ledger_unspent.count(wallet::outpoint_key(c.txid, c.vout)), 1u) << c.txid << ":" << c.vout;
  }
  for (const auto& key : spent_inputs) EXPECT_EQ(ledger_unspent.count(key), 0u) << key;
}

}  // namespace
