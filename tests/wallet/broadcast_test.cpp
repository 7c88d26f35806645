// The careful and the fast broadcaster against the local network, with faults injected per route. What the
// network holds afterwards is read back from its ledger, and its request counters show which services were asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain_test_support.hpp"
#include "coin_refresh_fixture.hpp"
#include "wallet/arc_client.hpp"
#include "wallet/broadcast.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/text.hpp"

namespace {

using chain_test::make_key;
using chain_test::test_key;

// One signed transaction in the two forms the broadcasters take: careful hands over the inputs and
// outputs, fast hands over the serialized hex with its txid. The txid is computed here from the
// raw bytes, so the tests can compare it with whatever a service or a broadcaster reports.
struct payment {
  std::vector<wallet::tx_input> inputs;
  std::vector<wallet::tx_output> outputs;
  std::string txid;
  std::string hex;
};

struct Broadcasting : refresh_test::hd_wallet_on_localnet {
  test_key owner = make_key(0xb10c);
  test_key payee = make_key(0xb10d);

  void SetUp() override {
    refresh_test::hd_wallet_on_localnet::SetUp();
    auto lock = wallet::lock_wallet();
    // The last txid is global wallet state. Without the reset, a test that expects it to stay
    // empty after a failed send would see the previous test's payment.
    wallet::last_sent_txid.clear();
    // The hook only counts. It captures nothing and reaches the counter because that is static,
    // which is also why the counter has to be set back to zero for each test.
    wallet::broadcast_test_hooks::on_resubmit = [](const std::string&) { ++resubmits; };
    resubmits = 0;
  }
  void TearDown() override {
    // The hook is global, so it is taken out before the base class tears down; otherwise later
    // tests in this process would still run it.
    wallet::broadcast_test_hooks::on_resubmit = nullptr;
    refresh_test::hd_wallet_on_localnet::TearDown();
  }
  static inline int resubmits = 0;

  std::string funded(std::int64_t sats) { return net.fund(owner.address, static_cast<std::uint64_t>(sats)); }

  // Builds a payment with one input and one output and sends nothing. What the output leaves over
  // is the fee: 5000 in and 4000 out pays 1000 satoshis, with no change. Calling it twice with the
  // same coin and different amounts gives two transactions with different txids that spend the
  // same outpoint, which is how the tests make a conflict.
  payment pay(const std::string& coin_txid, std::int64_t coin_sats, std::int64_t amount) const {
    payment p;
    wallet::tx_input in;
    in.txid = coin_txid;
    in.satoshis = coin_sats;
    in.height = 1;
    in.priv = platform::secret_string(owner.priv);
    in.pub = owner.pub;
    in.hash160 = owner.hash;
    p.inputs.push_back(std::move(in));
    p.outputs.push_back({amount, wallet::p2pkh_script(payee.hash)});
    // Signing comes after both lists are complete, because the signature covers them, and before
    // serializing, because the raw bytes and the txid include the signature.
    for (auto& input : p.inputs) {
      EXPECT_TRUE(wallet::sign_input(input, p.inputs, p.outputs, owner.hash, owner.priv, owner.pub));
    }
    const wallet::bytes raw = wallet::serialize_tx(p.inputs, p.outputs, false);
    p.txid = wallet::txid_of(raw);
    p.hex = wallet::to_hex(raw);
    return p;
  }

  // Holds the wallet lock for the whole broadcast. The returned text is the outcome: "success: "
  // and the txid, or the message of the failure.
  std::string careful(const payment& p, std::string* txid_out = nullptr) {
    auto lock = wallet::lock_wallet();
    std::string result;
    wallet::broadcast_tx(result, p.inputs, p.outputs, std::nullopt, txid_out);
    return result;
  }
  // Takes no wallet lock and needs no coin list: it works from the hex and the txid computed
  // beforehand. Both strings are outputs, the second one for the services' words on failure.
  bool fast(const payment& p, std::string& txid, std::string& error) {
    return wallet::fast_broadcast(p.hex, p.txid, txid, error);
  }
  // Asks the network and not the wallet, so the answer does not depend on what a broadcaster
  // claimed or recorded.
  bool on_ledger(const std::string& txid) const { return net.get(net.chain_url(chain_test::woc + "/tx/" + txid + "/hex")).status == 200; }
  // Looking at the first input is enough, since pay makes only one.
  static bool spent(const payment& p) {
    auto lock = wallet::lock_wallet();
    return wallet::outpoint_is_spent(p.inputs[0].txid, p.inputs[0].vout);
  }
  static std::string last_sent() {
    auto lock = wallet::lock_wallet();
    return wallet::last_sent_txid;
  }
};

TEST(BroadcastReplies, ReplyOkAndTheExplorersTxid) {
  const std::string t(64, 'a');
  EXPECT_FALSE(wallet::reply_ok(R"({"ok":false})"));
  // None of these is a refusal: the string "false", a false inside an array, plain text and an
  // empty body all pass. Only the JSON boolean in the line above is read as a no.
  for (const char* reply : {R"({"ok":true})", "{}", "accepted", R"({"ok":"false"})", "[false]", ""}) {
    EXPECT_TRUE(wallet::reply_ok(reply)) << reply;
  }
  // The txid may come as a quoted string, as an object's field or bare, with line ends stripped. A
  // txid that is a number, or an empty body, gives an empty string, which the callers treat as no
  // txid named.
  EXPECT_EQ(wallet::parse_broadcast_txid("\"" + t + "\"\n"), t);
  EXPECT_EQ(wallet::parse_broadcast_txid(R"({"txid":")" + t + "\"}"), t);
  EXPECT_EQ(wallet::parse_broadcast_txid(R"({"txid":5})"), "");
  EXPECT_EQ(wallet::parse_broadcast_txid(t + "\r\n"), t);
  EXPECT_EQ(wallet::parse_broadcast_txid(""), "");
}

TEST_F(Broadcasting, CarefulAtTheServiceHostRecordsTheSend) {
  const payment p = pay(funded(5000), 5000, 4000);
  // From here the counters cover the broadcast alone and not the funding before it.
  net.reset_counters();
  std::string txid;
  EXPECT_EQ(careful(p, &txid), "success: " + p.txid);
  EXPECT_EQ(txid, p.txid);
  EXPECT_TRUE(on_ledger(p.txid));
  // Success also means recording: the coin's outpoint is marked spent and the txid kept as the
  // last one sent, both by broadcast_tx itself.
  EXPECT_TRUE(spent(p));
  EXPECT_EQ(last_sent(), p.txid);
  EXPECT_EQ(net.requests("submit"), 1u);
  EXPECT_EQ(net.requests("woc_tx_raw"), 0u);
}

TEST_F(Broadcasting, CarefulFallsBackToTheExplorerAndProbes) {
  struct fallback_case {
    const char* name;
    nlohmann::json submit_fault;
    nlohmann::json explorer_fault;  // null: none
    // How many posts the explorer should get. A 429 is tried again, so the rate-limited case
    // counts 2: the refused post and the one that gets through once the fault is used up.
    std::uint64_t explorer_posts;
  };
  const std::vector<fallback_case> cases = {
      {"service host drops the connection", {{"drop", true}}, nullptr, 1},
      {"service host says ok false", {{"status", 200}, {"body", R"({"ok":false})"}, {"content_type", "application/json"}},
       nullptr, 1},
      {"explorer rate-limits once", {{"status", 503}, {"body", "busy"}}, {{"status", 429}, {"body", "slow down"}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const payment p = pay(funded(5000), 5000, 4000);
    net.reset_counters();
    net.fault("submit", c.submit_fault);
    if (!c.explorer_fault.is_null()) net.fault("woc_tx_raw", c.explorer_fault);
    EXPECT_EQ(careful(p), "success: " + p.txid);
    EXPECT_TRUE(on_ledger(p.txid));
    EXPECT_TRUE(spent(p));
    EXPECT_EQ(net.requests("woc_tx_raw"), c.explorer_posts);
    EXPECT_GE(net.requests("woc_tx_hex"), 1u) << "the txid was probed";
    // ARC is not asked once the explorer has taken the transaction.
    EXPECT_EQ(net.requests("arc_tx_post"), 0u);
    // A fault left unused would otherwise hit the next case.
    net.clear_faults();
  }
}

TEST_F(Broadcasting, CarefulReportsNothingSentWhenTheTxidNeverShows) {
  const payment p = pay(funded(5000), 5000, 4000);
  net.fault("submit", {{"drop", true}});
  // The explorer claims to take it, but nothing reaches the ledger and every probe answers 404.
  net.fault("woc_tx_raw", {{"status", 200}, {"body", "\"" + p.txid + "\""}});
  chain_test::no_sleep::slept.clear();
  EXPECT_EQ(careful(p), wallet::network_refused_text);
  // Three waits of 400 ms, 1.2 s in all, are granted for the txid to show up before the send is
  // given up. The test records them instead of sleeping.
  EXPECT_EQ(chain_test::no_sleep::slept, (std::vector<int>{400, 400, 400}));
  EXPECT_FALSE(on_ledger(p.txid));
  // Nothing was recorded, so the coin stays available; the second half of the test sends the same
  // payment again.
  EXPECT_FALSE(spent(p));
  EXPECT_EQ(last_sent(), "");

  // A reply that names no txid: refused without probing.
  net.reset_counters();
  // The first attempt used up its faults, so both are set again.
  net.fault("submit", {{"drop", true}});
  net.fault("woc_tx_raw", {{"status", 200}, {"body", R"({"txid":5})"}});
  EXPECT_EQ(careful(p), wallet::network_refused_text);
  EXPECT_EQ(net.requests("woc_tx_hex"), 0u);
}

TEST_F(Broadcasting, CarefulDoubleSpendIsRefusedAndMarksTheCoinSpent) {
  const std::string coin = funded(5000);
  const payment first = pay(coin, 5000, 4000);
  const payment rival = pay(coin, 5000, 3000);
  ASSERT_EQ(careful(first), "success: " + first.txid);
  {
    auto lock = wallet::lock_wallet();
    wallet::spent_registry = {};  // forget it, as another program's spend would be unknown here
    // The registry's file goes as well as the copy in memory, so that a load from disk cannot
    // bring the mark back.
    std::remove(wallet::spent_registry_path().c_str());
  }
  net.reset_counters();
  EXPECT_EQ(careful(rival), wallet::already_spent_text);
  // With the service host and the explorer both refusing, ARC is asked once before the coin is
  // declared spent.
  EXPECT_EQ(net.requests("arc_tx_post"), 1u);
  EXPECT_FALSE(on_ledger(rival.txid));
  EXPECT_TRUE(spent(rival)) << "the coin is not offered again";
  // The refused rival marks its coin but does not replace the last txid sent.
  EXPECT_EQ(last_sent(), first.txid);
}

TEST_F(Broadcasting, CarefulTakesAnAlreadyKnownTransactionAsSent) {
  const payment p = pay(funded(5000), 5000, 4000);
  // Posted straight to the explorer, so the network knows the transaction while the wallet has no
  // record of it.
  ASSERT_EQ(net.post(net.chain_url(chain_test::woc + "/tx/raw"), wallet::submission_body(p.hex)).status, 200);
  net.reset_counters();
  // The service host refuses it as known, the explorer too; the transaction is found and not in conflict.
  EXPECT_EQ(careful(p), "success: " + p.txid);
  EXPECT_EQ(net.requests("arc_tx_post"), 0u);
  // Counting as sent includes the recording, although none of this call's own submissions was
  // accepted.
  EXPECT_TRUE(spent(p));
}

TEST_F(Broadcasting, CarefulReportsArcsWordsOrTheExplorersWhenAllFail) {
  const payment p = pay(funded(5000), 5000, 4000);
  net.fault("submit", {{"drop", true}});
  net.fault("woc_tx_raw", {{"status", 500}, {"body", "explorer down"}});
  net.fault("arc_tx_post", {{"status", 500}, {"body", ""}});
  const std::string result = careful(p);
  // Searching backwards from position 0 can only match at the start, so this checks that the text
  // begins with the prefix.
  EXPECT_EQ(result.rfind(wallet::broadcast_failed_prefix, 0), 0u) << result;
  // The explorer and ARC both answer 500, so the status appears whichever of the two supplies the
  // text.
  EXPECT_NE(result.find("500"), std::string::npos) << result;
  EXPECT_FALSE(on_ledger(p.txid));
  EXPECT_FALSE(spent(p));
  EXPECT_EQ(last_sent(), "");
}

TEST_F(Broadcasting, FastAtTheServiceHostMakesOneRequest) {
  const payment p = pay(funded(5000), 5000, 4000);
  net.reset_counters();
  std::string txid, error;
  EXPECT_TRUE(fast(p, txid, error)) << error;
  EXPECT_EQ(txid, p.txid);
  EXPECT_TRUE(on_ledger(p.txid));
  EXPECT_EQ(net.requests("submit"), 1u);
  EXPECT_EQ(net.requests("woc_tx_raw"), 0u);
  EXPECT_EQ(resubmits, 0);
  EXPECT_FALSE(spent(p)) << "the fast broadcaster leaves the recording to its caller";
}

TEST_F(Broadcasting, FastFallsBackToTheExplorerAndHandsACopyBack) {
  const payment p = pay(funded(5000), 5000, 4000);
  std::string txid, error;
  // Taken, with no txid of the right form named: the computed one stands.
  const std::string short_txid = p.txid.substr(1);
  // An empty body, text that is no hex, a txid one digit short (63) and a full txid with two
  // characters too many (66). None may replace the computed txid.
  const std::vector<std::string> bodies = {"", "\"not a txid\"", R"({"txid":")" + short_txid + "\"}",
                                           "\"" + p.txid + "?x\""};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    net.fault("submit", {{"drop", true}});
    net.fault("woc_tx_raw", {{"status", 200}, {"body", body}});
    EXPECT_TRUE(fast(p, txid, error)) << error;
    EXPECT_EQ(txid, p.txid);
  }
  // One re-submission for each transaction the explorer took, so four after this loop and five
  // after the payment below.
  EXPECT_EQ(resubmits, static_cast<int>(bodies.size()));

  // The real explorer takes it (the service host still down).
  const payment q = pay(funded(6000), 6000, 5000);
  net.fault("submit", {{"drop", true}});
  EXPECT_TRUE(fast(q, txid, error)) << error;
  EXPECT_EQ(txid, q.txid);
  EXPECT_TRUE(on_ledger(q.txid));
  EXPECT_EQ(resubmits, static_cast<int>(bodies.size()) + 1);
}

TEST_F(Broadcasting, FastConflictIsAFailureButAKnownTransactionIsNot) {
  const std::string coin = funded(5000);
  const payment first = pay(coin, 5000, 4000);
  const payment rival = pay(coin, 5000, 3000);
  std::string txid, error;
  ASSERT_TRUE(fast(first, txid, error)) << error;

  net.reset_counters();
  EXPECT_FALSE(fast(rival, txid, error));
  // The string still held the first payment's txid from the call above, so a failure has to clear
  // it.
  EXPECT_EQ(txid, "");
  EXPECT_NE(error.find("mempool-conflict"), std::string::npos) << error;
  EXPECT_TRUE(wallet::is_conflict_error(error));
  EXPECT_FALSE(on_ledger(rival.txid));
  EXPECT_EQ(net.requests("woc_tx_raw"), 0u) << "the service host's conflict is the answer: not offered again";
  EXPECT_EQ(resubmits, 0);

  // The first one again: known to both services, so it counts as sent, with no re-submission.
  EXPECT_TRUE(fast(first, txid, error)) << error;
  EXPECT_EQ(txid, first.txid);
  EXPECT_EQ(resubmits, 0);
}

// A service host that has not seen a coin's parent yet says "Missing inputs": the explorer may know it, so the
// transaction still goes there.
TEST_F(Broadcasting, FastMissingInputsAtTheServiceHostStillTriesTheExplorer) {
  const payment p = pay(funded(5000), 5000, 4000);
  // The HTTP status is 200, so the refusal is visible only in the body's ok field.
  net.fault("submit", {{"status", 200},
                       {"body", R"({"ok":false,"error":"Missing inputs"})"},
                       {"content_type", "application/json"}});
  net.reset_counters();
  std::string txid, error;
  EXPECT_TRUE(fast(p, txid, error)) << error;
  EXPECT_EQ(txid, p.txid);
  EXPECT_EQ(net.requests("woc_tx_raw"), 1u);
  EXPECT_TRUE(on_ledger(p.txid));
}

TEST_F(Broadcasting, FastFailureCarriesTheServicesWords) {
  const payment p = pay(funded(5000), 5000, 4000);
  net.fault("submit", {{"drop", true}});
  net.fault("woc_tx_raw", {{"status", 429}, {"body", "slow down"}});
  std::string txid, error;
  EXPECT_FALSE(fast(p, txid, error));
  // The caller gets the wallet's fixed text for a 429 and not the body "slow down".
  EXPECT_EQ(error, wallet::http_rate_limited_text);
  // Unlike the careful broadcaster, which posts again after a 429.
  EXPECT_EQ(net.requests("woc_tx_raw"), 1u) << "one try only";
  EXPECT_FALSE(on_ledger(p.txid));
}

TEST_F(Broadcasting, FastUsesTheSharedSessionWhileTheSpareIsBusy) {
  const payment p = pay(funded(5000), 5000, 4000);
  // This thread keeps the mutex until the test ends, so fast_broadcast may only try it: a call
  // that waited for it would hang.
  std::lock_guard busy(wallet::spare_session_mutex);
  net.reset_counters();
  std::string txid, error;
  EXPECT_TRUE(fast(p, txid, error)) << error;
  EXPECT_TRUE(on_ledger(p.txid));
  EXPECT_EQ(net.requests("submit"), 1u);
}

}  // namespace
