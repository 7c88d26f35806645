// ARC: the status table of its replies, refusals of the local network's checks, its status look-up, and the tests
// every sender reads a broadcaster's error text with.
#include "wallet/arc_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain_test_support.hpp"

namespace {

using nlohmann::json;
using namespace chain_test;

const std::string dash = "\xE2\x80\x93";
// Both ids have the full 64 characters and differ from each other, so either can serve as a
// transaction id where a text such as "short" cannot.
const std::string local_txid = std::string(63, 'c') + "3";
const std::string reply_txid = std::string(63, 'd') + "4";

// Acceptance needs a status from a fixed set, spelled exactly in capitals, and a transaction id
// from either the reply or the caller. An extraInfo that speaks of missing inputs refuses the
// transaction even under STORED or SEEN_ON_NETWORK. A field of the wrong type, or a reply that is
// not a JSON object, refuses it as well and hands back the raw body as the error.
TEST(ArcReply, StatusTable) {
  struct reply_case {
    std::string body;
    // The id the caller computed itself. With it a bare STORED is accepted; when it is empty and
    // the reply has no usable txid, the same status is refused.
    std::string local;
    bool accepted;
    // The text for a refusal: extraInfo if there is one, otherwise the status. REJECTED and
    // DOUBLE_SPEND_ATTEMPTED stay in front of a differing extraInfo, as in "REJECTED: arc error
    // 256: bad-txns", but a repeated "REJECTED" is given once.
    std::string error;
  } cases[] = {
      {R"({"txStatus":"SEEN_ON_NETWORK","txid":")" + reply_txid + "\"}", local_txid, true, ""},
      {R"({"txStatus":"SEEN_ON_NETWORK","txid":")" + reply_txid + "\"}", "", true, ""},
      {R"({"txStatus":"RECEIVED"})", local_txid, true, ""},
      {R"({"txStatus":"STORED"})", local_txid, true, ""},
      {R"({"txStatus":"STORED"})", "", false, wallet::arc_no_txid_text},
      {R"({"txStatus":"STORED","txid":"short"})", "", false, wallet::arc_no_txid_text},
      {R"({"txStatus":"ANNOUNCED_TO_NETWORK"})", local_txid, true, ""},
      {R"({"txStatus":"REQUESTED_BY_NETWORK"})", local_txid, true, ""},
      {R"({"txStatus":"SENT_TO_NETWORK"})", local_txid, true, ""},
      {R"({"txStatus":"ACCEPTED_BY_NETWORK"})", local_txid, true, ""},
      {R"({"txStatus":"MINED","extraInfo":""})", local_txid, true, ""},
      {R"({"txStatus":"CONFIRMED"})", local_txid, true, ""},
      {R"({"txStatus":"seen_on_network"})", local_txid, false, "seen_on_network"},
      {R"({"txStatus":"QUEUED"})", local_txid, false, "QUEUED"},
      {R"({"txStatus":"QUEUED","extraInfo":"waiting"})", local_txid, false, "waiting"},
      {R"({"txStatus":""})", local_txid, false, wallet::arc_not_confirmed_text},
      {R"({})", local_txid, false, wallet::arc_not_confirmed_text},
      {R"({"txStatus":"REJECTED","extraInfo":"REJECTED"})", local_txid, false, "REJECTED"},
      {R"({"txStatus":"REJECTED","extraInfo":"arc error 256: bad-txns"})", local_txid, false,
       "REJECTED: arc error 256: bad-txns"},
      {R"({"txStatus":"REJECTED"})", "", false, "REJECTED"},
      {R"({"txStatus":"DOUBLE_SPEND_ATTEMPTED","extraInfo":"double spend attempted"})", local_txid, false,
       "DOUBLE_SPEND_ATTEMPTED: double spend attempted"},
      {R"({"txStatus":"SEEN_IN_ORPHAN_MEMPOOL"})", local_txid, false, "SEEN_IN_ORPHAN_MEMPOOL"},
      {R"({"txStatus":"STORED","extraInfo":"missing inputs"})", local_txid, false, "missing inputs"},
      {R"x({"txStatus":"SEEN_ON_NETWORK","extraInfo":"Missing inputs (2)"})x", local_txid, false, "Missing inputs (2)"},
      {R"({"txStatus":"MINED","txid":5})", local_txid, false, R"({"txStatus":"MINED","txid":5})"},
      {R"({"txStatus":["MINED"]})", local_txid, false, R"({"txStatus":["MINED"]})"},
      {R"({"txStatus":"MINED","extraInfo":null})", local_txid, false, R"({"txStatus":"MINED","extraInfo":null})"},
      {R"(["SEEN_ON_NETWORK"])", local_txid, false, R"(["SEEN_ON_NETWORK"])"},
      {"accepted, thanks", local_txid, false, "accepted, thanks"},
      {"", local_txid, false, wallet::arc_bad_response_text},
  };
  for (const auto& tc : cases) {
    // Starting from an old text shows that a refusal replaces it. What the variable holds after an
    // acceptance is left open, so it is compared for refusals alone.
    std::string error = "stale";
    EXPECT_EQ(wallet::arc_reply_accepted(tc.body, tc.local, error), tc.accepted) << tc.body;
    if (!tc.accepted) {
      EXPECT_EQ(error, tc.error) << tc.body;
    }
  }
}

// The conflict and already-known tests ignore case. The missing-inputs test does not: it takes
// "Missing inputs" and "missing inputs" but neither "missing Inputs" nor "MISSING INPUTS". Spacing
// counts too, so "double  spend" with two blanks is no conflict.
TEST(ArcReply, ErrorTextTests) {
  struct text_case {
    std::string text;
    bool conflict;
    bool missing;
    bool known;
  } cases[] = {
      {"unexpected response code 500: 258: txn-mempool-conflict", true, false, false},
      {"MEMPOOL-CONFLICT", true, false, false},
      {"DOUBLE_SPEND_ATTEMPTED: double spend attempted", true, false, false},
      {"a Double Spend", true, false, false},
      {"double  spend", false, false, false},
      {"SEEN_IN_ORPHAN_MEMPOOL", true, false, false},
      {"Missing inputs", false, true, false},
      {"REJECTED: missing inputs", false, true, false},
      {"bad-txns-inputs-missingorspent", false, true, false},
      {"missing Inputs", false, false, false},
      {"MISSING INPUTS", false, false, false},
      // A transaction the network already holds went through: no conflict.
      {"257: txn-already-known", false, false, true},
      {"TXN-ALREADY-IN-MEMPOOL", false, false, true},
      {"", false, false, false},
  };
  // Every text goes through all three tests, since no text in the table may satisfy more than one
  // of them.
  for (const auto& tc : cases) {
    EXPECT_EQ(wallet::is_conflict_error(tc.text), tc.conflict) << tc.text;
    EXPECT_EQ(wallet::is_missing_inputs_error(tc.text), tc.missing) << tc.text;
    EXPECT_EQ(wallet::is_already_known_error(tc.text), tc.known) << tc.text;
  }
}

TEST(ArcClient, BroadcastsAndReadsStatusAgainstTheNetwork) {
  test_support::localnet_fixture net;
  no_sleep quiet;
  timeout_recorder timeouts;
  const test_key owner = make_key(0xa7c0);
  const test_key payee = make_key(0xa7c1);
  const std::string funding = net.fund(owner.address, 20000);
  std::string error;

  const std::string first = signed_payment_hex(owner, {{funding, 0, 20000}}, {{payee.address, 15000}});
  // The id is computed from the signed bytes and handed to the broadcast as the caller's own id.
  const std::string first_txid = wallet::txid_of(wallet::from_hex(first));
  EXPECT_TRUE(wallet::arc_broadcast(first, first_txid, error)) << error;
  // One broadcast makes one request with the broadcast timeout; the status look-ups further down
  // use a different one.
  EXPECT_EQ(timeouts.take(), std::vector<int>{wallet::arc_broadcast_timeout});
  auto sent = net.counters()["routes"]["arc_tx_post"]["last_headers"];
  EXPECT_EQ(sent["content-type"], "application/json");
  // Sending a transaction again must count as success, so that a repeated attempt is not reported
  // as a failure.
  EXPECT_TRUE(wallet::arc_broadcast(first, first_txid, error)) << "the same transaction again: " << error;

  // Another spend of the same coin.
  const std::string rival = signed_payment_hex(owner, {{funding, 0, 20000}}, {{owner.address, 19000}});
  const std::string rival_txid = wallet::txid_of(wallet::from_hex(rival));
  // The rival spends the same output but pays another address and amount, so it has its own txid
  // and the network sees a second spend, not a repeat.
  EXPECT_FALSE(wallet::arc_broadcast(rival, rival_txid, error));
  EXPECT_EQ(error, "DOUBLE_SPEND_ATTEMPTED: double spend attempted");
  EXPECT_TRUE(wallet::is_conflict_error(error));

  // A coin nobody made.
  const std::string orphan = signed_payment_hex(owner, {{std::string(64, '7'), 0, 20000}}, {{payee.address, 100}});
  // The input names a transaction the network has never seen. This has to be told apart from a
  // conflict, hence both classifiers are run on the error.
  EXPECT_FALSE(wallet::arc_broadcast(orphan, wallet::txid_of(wallet::from_hex(orphan)), error));
  EXPECT_EQ(error, "REJECTED: missing inputs");
  EXPECT_TRUE(wallet::is_missing_inputs_error(error));
  EXPECT_FALSE(wallet::is_conflict_error(error));

  // What ARC says of each transaction.
  timeouts.take();
  // The refused rival is reported as conflicting, while the accepted payment and an unknown id are
  // not. The recorder was emptied just before, so exactly these three look-ups are counted.
  EXPECT_TRUE(wallet::arc_reports_conflict(rival_txid));
  EXPECT_FALSE(wallet::arc_reports_conflict(first_txid));
  EXPECT_FALSE(wallet::arc_reports_conflict(std::string(64, '9'))) << "unknown: 404";
  EXPECT_EQ(timeouts.take(), std::vector<int>(3, wallet::arc_status_timeout));
  net.reset_counters();
  // A text that is no txid is answered without any request, which the counter reset just before
  // makes visible.
  EXPECT_FALSE(wallet::arc_reports_conflict("not a txid"));
  EXPECT_EQ(net.requests("arc_tx_get"), 0u);
  // The wording is searched for in any case and even in a body that is not JSON, but only in a
  // reply with status 200. A server error with the same words, or a dropped connection, does not
  // count as a conflict.
  struct status_case {
    json fault;
    bool conflict;
  } statuses[] = {
      {{{"status", 200}, {"body", R"({"txStatus":"double_spend_attempted"})"}}, true},
      {{{"status", 200}, {"body", "seen_in_orphan_mempool, as plain text"}}, true},
      {{{"status", 500}, {"body", "DOUBLE_SPEND_ATTEMPTED"}}, false},
      {{{"drop", true}}, false},
  };
  for (const auto& tc : statuses) {
    net.fault("arc_tx_get", tc.fault);
    EXPECT_EQ(wallet::arc_reports_conflict(first_txid), tc.conflict) << tc.fault.dump();
  }

  // Failed requests pass the HTTP client's text on unchanged; a 429 is tried twice.
  struct failure_case {
    json fault;
    std::string error;
    // Only the rate-limited case asks twice. Its fault has a count of 2 to spoil both attempts,
    // because a fault without a count spoils a single request.
    std::uint64_t requests;
  } failures[] = {
      {{{"status", 465}, {"body", R"({"status":465,"title":"Fee too low"})"}}, "HTTP 465 " + dash + R"( {"status":465,"title":"Fee too low"})", 1},
      {{{"status", 502}, {"body", "<html>bad gateway</html>"}}, "HTTP 502", 1},
      {{{"status", 429}, {"count", 2}}, wallet::http_rate_limited_text, 2},
  };
  for (const auto& tc : failures) {
    net.reset_counters();
    quiet.slept.clear();
    // The network already holds this transaction and would accept it again, so each failure below
    // comes from the injected reply.
    net.fault("arc_tx_post", tc.fault);
    EXPECT_FALSE(wallet::arc_broadcast(first, first_txid, error));
    EXPECT_EQ(error, tc.error);
    EXPECT_EQ(net.requests("arc_tx_post"), tc.requests);
  }
  // The waits are cleared before each case, so this shows the last one, the 429: a single wait of
  // 400 between its two attempts.
  EXPECT_EQ(quiet.slept, std::vector<int>{400});
  net.fault("arc_tx_post", {{"status", 429}});
  EXPECT_TRUE(wallet::arc_broadcast(first, first_txid, error)) << "a second attempt after one 429: " << error;
}

}  // namespace
