// The transaction inbox against the local network: which txids a poll takes and in what order, the queues, the
// back-offs and retry times, the raw-hex fetch, the address histories; transactions really paid to the phone's
// address and opened with its key.
#include "phone/tx_inbox.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "phone/app_state.hpp"
#include "phone/call_hooks.hpp"
#include "phone/host_requests.hpp"
#include "phone/web_client.hpp"
#include "phone_call_fixture.hpp"
#include "support/localnet_fixture.hpp"
#include "wallet/address.hpp"

namespace {

using nlohmann::json;
using phone_test::call_fixture;

// Prefix of the explorer-style chain routes, put before "/tx/raw" when a test broadcasts a
// transaction.
const std::string woc = "/v1/bsv/main";

// Ties the phone's global inbox state to a private local network. The static helpers lock the
// matching mutex and return copies, so a test can compare results while worker threads run; blocks
// that already hold state_mutex read the phone's globals directly instead of calling them.
struct inbox : call_fixture {
  test_support::localnet_fixture net;
  signer::key payer = signer::key::random();
  std::string own_address;

  // The base set-up runs first, then the inbox queues, retry times, back-off deadline and history
  // flag are cleared so that nothing carries over from an earlier test in the same process. The
  // address is derived before the lock is taken; the lock covers just the shared write.
  void SetUp() override {
    call_fixture::SetUp();
    phone::close_host_session();
    phone::reset_inbox_for_tests();
    phone::backoff_deadline = 0;
    phone::full_history_pending = false;
    own_address = wallet::address_from_pubkey(own_pub);
    std::lock_guard lock(phone::state_mutex);
    phone::own_pay_address = own_address;
  }
  // Undoes things in reverse: the inbox state goes first, while the base fixture is still set up.
  void TearDown() override {
    phone::close_host_session();
    phone::reset_inbox_for_tests();
    phone::backoff_deadline = 0;
    call_fixture::TearDown();
  }
  std::string payer_address() const { return wallet::address_from_pubkey(signer::hex(payer.pubkey)); }
  // A transaction paying one satoshi to the phone with data in a second output (none when data is empty).
  std::string pay_phone(const std::string& data) {
    // One fresh 50,000 satoshi coin pays for each transaction. The outputs take 1 + 0 + 45,000,
    // which leaves 4,999 satoshis as the miner fee.
    signer::coin coin{net.fund(payer_address(), 50'000), 0, 50'000, payer};
    std::vector<signer::payment> outputs = {{signer::p2pkh(signer::hash160(own_key.pubkey)), 1}};
    // The data output carries no value and sits between the payment and the change, so the change
    // is output 2 with data and output 1 without.
    if (!data.empty()) outputs.push_back({signer::data_output(data), 0});
    outputs.push_back({signer::p2pkh(payer.h160()), 45'000});
    signer::bytes raw = signer::build_signed({coin}, outputs);
    test_support::http_reply sent = net.post(net.chain_url(woc + "/tx/raw"), json{{"txhex", signer::hex(raw)}}.dump());
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns a string.
    EXPECT_EQ(sent.status, 200) << sent.body;
    // The txid is worked out from the signed bytes, not read from the reply, so the tests compare
    // the phone's findings with an independent value.
    return signer::txid_of(raw);
  }
  // Builds the data for pay_phone: the invite record is sealed to the phone's public key inside a
  // fresh envelope, and the envelope's JSON is what goes on chain. The id is the value the tests
  // later look for in phone::call_id.
  std::string invite_payload(const std::string& id) {
    json record = {{"protocol", "VL-Phone"}, {"type", "vp"}, {"location", "vphone"}, {"kind", "invite"}, {"id", id},
                   {"handle", "alice"}, {"actor", "alice"}, {"pay", payer_address()}, {"ts", 1'800'000'000},
                   {"pubkey", signer::hex(payer.pubkey)}, {"sig", "x"}};
    json envelope = phone::new_call_envelope(phone::unix_time());
    std::string error;
    EXPECT_TRUE(phone::seal_to_key(record.dump(), own_pub, envelope, error));
    return envelope.dump();
  }
  // The txids the service lists for the phone, in its order.
  std::vector<std::string> listed() const {
    // Uses the phone's own query path and answer parser. The request counts like any other, so
    // tests that check request counts call this before reset_counters.
    return phone::parse_inbox_answer(net.get(net.host_url(phone::inbox_query_path(own_address, 20))).body).txids;
  }
  static std::set<std::string> seen() {
    std::lock_guard lock(phone::state_mutex);
    return phone::seen_txids.ids;
  }
  // Sets the state variable alone, with no invite or call behind it, which is enough to switch the
  // poll between its idle and in-call behaviour.
  static void set_state(std::int32_t state) {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = state;
  }
  // Copies the queue front first, so a comparison also checks the order in which txids would be
  // worked on.
  static std::vector<std::string> call_queue() {
    std::lock_guard lock(phone::call_txid_mutex);
    return {phone::call_txid_queue.begin(), phone::call_txid_queue.end()};
  }
};

// Polls the same seven txids idle, connected and ringing, and compares what is looked up at once
// with what is queued, and in which order.
TEST_F(inbox, IdleTakesTheWholeListingAndACallTheLastFourLastFirst) {
  for (int i = 0; i < 7; ++i) net.fund(own_address, 1000 + i);
  const std::vector<std::string> order = listed();
  ASSERT_EQ(order.size(), 7u);
  net.reset_counters();

  // The queue and its companion set are emptied together so that they keep agreeing about what is
  // queued.
  const auto empty_call_queue = [] {
    std::lock_guard lock(phone::call_txid_mutex);
    phone::call_txid_queue.clear();
    phone::call_txid_set.clear();
  };
  // Idle, every listed txid is looked at in the pass: under a flood one left for later falls out of the listing.
  phone::poll_service_inbox(own_address);
  // seen_txids keeps no listing order, so this comparison is between sets; order is checked
  // further down on the call queue.
  EXPECT_EQ(seen(), (std::set<std::string>(order.begin(), order.end())));
  EXPECT_EQ(net.requests("oi_tx"), 7u);
  EXPECT_EQ(net.requests("woc_tx"), 7u) << "ordinary payments are looked up at the explorer too while idle";
  EXPECT_TRUE(call_queue().empty());

  // Ordinary transactions stay seen: the next poll takes nothing.
  net.reset_counters();
  phone::poll_service_inbox(own_address);
  EXPECT_EQ(net.requests("oi_tx"), 0u);

  {
    // The idle pass marked all seven as seen. They must be forgotten here or the in-call poll
    // would find nothing new to queue.
    std::lock_guard lock(phone::state_mutex);
    phone::forget_all_ids(phone::seen_txids);
  }
  set_state(phone::call_connected);
  net.reset_counters();
  phone::poll_service_inbox(own_address);
  // With seven listed, the last four go in from the end backwards (6, 5, 4, 3), then the remaining
  // three in listing order (0, 1, 2).
  EXPECT_EQ(call_queue(), (std::vector<std::string>{order[6], order[5], order[4], order[3], order[0], order[1], order[2]}));
  EXPECT_EQ(net.requests("oi_tx"), 0u) << "in a call the poll only queues";
  set_state(phone::call_ringing);
  // Emptying the queue is enough for the next poll to take the txids again: being queued in a call
  // does not mark them as seen.
  empty_call_queue();
  phone::poll_service_inbox(own_address);
  // While ringing, the plain listing order is kept, without the last-four-first rule of a
  // connected call.
  EXPECT_EQ(call_queue(), order);
}

// Checks both pauses to the millisecond: one step short of the deadline sends no request, and the
// last millisecond lets the next one through.
TEST_F(inbox, ErrorsAndBackOffsPauseTheQuery) {
  net.fund(own_address, 1000);
  // The HTTP status is 200 here, so the pause has to come from the "error" member in the body.
  net.fault("oi_txids", {{"status", 200}, {"body", R"({"error":"busy"})"}, {"count", 1}});
  phone::poll_service_inbox(own_address);
  EXPECT_EQ(net.requests("oi_txids"), 1u);
  phone::test_clock_advance(29'999);
  phone::poll_service_inbox(own_address);
  EXPECT_EQ(net.requests("oi_txids"), 1u) << "30 s after an error answer";
  phone::test_clock_advance(1);
  phone::poll_service_inbox(own_address);
  EXPECT_EQ(net.requests("oi_txids"), 2u);
  // The txid is taken by the first poll that gets a proper listing; the error answer did not lose
  // it.
  EXPECT_EQ(seen().size(), 1u);

  net.fault("oi_txids", {{"status", 429}, {"count", 1}});
  // This poll follows the last one with no time between them, so a good answer starts no pause. It
  // is the third request and receives the 429.
  phone::poll_service_inbox(own_address);
  phone::test_clock_advance(1999);
  phone::poll_service_inbox(own_address);
  EXPECT_EQ(net.requests("oi_txids"), 3u) << "2 s after a 429";
  phone::test_clock_advance(1);
  phone::poll_service_inbox(own_address);
  EXPECT_EQ(net.requests("oi_txids"), 4u);
}

TEST_F(inbox, NothingIsAskedWithoutAnAddressOrForOwnTransactions) {
  const std::string own = pay_phone("");
  // The full history is marked as wanted, so the empty address is what has to hold the request
  // back.
  phone::full_history_pending = true;
  // Three passes, because the unconfirmed history is due on every second idle pass and a single
  // pass could miss its turn.
  for (int i = 0; i < 3; ++i) phone::run_inbox_pass("");
  EXPECT_EQ(net.requests("oi_txids") + net.requests("woc_history") + net.requests("woc_unconfirmed_history"), 0u);

  {
    std::lock_guard lock(phone::state_mutex);
    phone::remember_id(phone::seen_txids, own);  // as after broadcasting it
  }
  // The service lists the phone's own payment, but its txid is already in seen_txids, so neither
  // host is asked for the document.
  phone::run_inbox_pass(own_address);
  EXPECT_EQ(net.requests("oi_tx"), 0u);
  EXPECT_EQ(net.requests("woc_tx"), 0u);
}

TEST_F(inbox, ListedTxidsAreLowerCasedHexBeforeAnyPath) {
  const std::string txid = pay_phone("");
  std::string upper = txid;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Five entries, one usable: the upper-case txid. The second has the right length (3 + 61 = 64)
  // but is not hex, the third has 65 characters, the fourth is a number and the last has 63
  // characters.
  const json answer = {{"txids", {upper, "../" + txid.substr(3), txid + "0", 7, txid.substr(1)}}};
  net.fault("oi_txids", {{"status", 200}, {"body", answer.dump()}, {"count", 1}});
  phone::poll_service_inbox(own_address);
  // The upper-case form is stored in lower case, so it matches the same txid from any other
  // source.
  EXPECT_EQ(seen(), std::set<std::string>{txid});
  EXPECT_EQ(net.requests("oi_tx"), 1u);
}

TEST_F(inbox, AnInviteReachesTheCallEngine) {
  const std::string txid = pay_phone(invite_payload("00000000000000c1"));
  phone::poll_service_inbox(own_address);
  // The phone rings by the time the poll returns, with no worker step in between. The lock is held
  // to the end of the test, so the checks read the globals directly and do not call seen().
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::call_state, phone::call_ringing);
  EXPECT_EQ(phone::invite_txid, txid);
  EXPECT_TRUE(phone::holds_id(phone::seen_txids, txid));
  EXPECT_EQ(net.requests("woc_tx"), 0u) << "a good service document needs no explorer";
}

TEST_F(inbox, AnInviteAmongSlowJunkRingsBeforeTheJunkIsDone) {
  // The service lists the newest first: three junk payments come before the invite, and the explorer, which junk
  // is asked about too while idle, answers nothing for seconds.
  const std::string invite = pay_phone(invite_payload("00000000000000c2"));
  // The junk is paid after the invite so that the newest-first listing puts the invite last, the
  // worst place for it; the assertion below confirms that order.
  std::vector<std::string> junk;
  for (int i = 0; i < 3; ++i) junk.push_back(pay_phone(""));
  ASSERT_EQ(listed().back(), invite);
  // The fault stays on for all three junk look-ups, each held for 6 seconds of real time, which
  // gives the loop below a wide window to see the phone ring first.
  net.fault("woc_tx", {{"status", 200}, {"body", "{}"}, {"delay_ms", 6000}, {"count", 0}});
  // Written by the polling thread and read by the loop, hence atomic.
  std::atomic<bool> polled{false};
  std::thread poll([&] {
    phone::poll_service_inbox(own_address);
    polled = true;
  });
  bool rang_first = false;
  // Sleeps add up to at most 30 seconds (6000 times 5 ms), and the loop gives up as soon as the
  // poll has finished, since ringing after that proves nothing.
  for (int i = 0; i < 6000 && !polled; ++i) {
    {
      // The inner block releases the lock before the sleep; holding it would stall the very poll
      // being watched.
      std::lock_guard lock(phone::state_mutex);
      rang_first = phone::call_state == phone::call_ringing;
    }
    if (rang_first) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The poll must finish before the counts and sets below are final, and a thread that is still
  // joinable when destroyed ends the program.
  poll.join();
  EXPECT_TRUE(rang_first) << "the invite waited for the junk's explorer look-ups";
  EXPECT_EQ(net.requests("woc_tx"), 3u) << "the invite's own service document was enough";
  EXPECT_EQ(seen(), std::set<std::string>{invite});
  for (const std::string& txid : junk) EXPECT_TRUE(phone::retry_pending(txid)) << "no document: tried again later";
}

// Follows one txid through the in-call path: the poll queues it, call_txid_step looks it up, and a
// document without a payload brings it back after a retry time.
TEST_F(inbox, InACallAMissingPayloadIsRetriedAfter400ms) {
  const std::string txid = pay_phone("");
  set_state(phone::call_connected);
  phone::poll_service_inbox(own_address);
  ASSERT_EQ(call_queue(), std::vector<std::string>{txid});
  // The first step handles the queued txid and the second finds an empty queue, which is what the
  // two return values tell.
  EXPECT_TRUE(phone::call_txid_step());
  EXPECT_FALSE(phone::call_txid_step());
  // Left out of seen_txids so that a later poll can take it again.
  EXPECT_EQ(seen().count(txid), 0u);
  EXPECT_EQ(net.requests("woc_tx"), 0u) << "no explorer in a call";
  phone::poll_service_inbox(own_address);
  EXPECT_TRUE(call_queue().empty()) << "the retry time holds it back";
  phone::test_clock_advance(400);
  phone::poll_service_inbox(own_address);
  EXPECT_EQ(call_queue(), std::vector<std::string>{txid});
}

// Follows an invite whose script the service cuts short: the poll queues a raw fetch, the first
// fetch fails, and the retry after 4 seconds rings.
TEST_F(inbox, CutScriptsAreFetchedRawAndShortRepliesRetried) {
  net.admin_post("config", {{"truncate_over", 60}});
  const std::string txid = pay_phone(invite_payload("00000000000000c2"));
  phone::poll_service_inbox(own_address);
  // The txid counts as seen once its raw fetch is queued, which keeps further polls from taking it
  // again in the meantime.
  EXPECT_EQ(seen().count(txid), 1u);
  EXPECT_EQ(net.requests("woc_tx"), 1u);
  EXPECT_FALSE(phone::queue_hex_fetch(txid)) << "already queued: fetched once";

  net.fault("woc_tx_hex", {{"status", 404}, {"body", "not found"}, {"count", 1}});
  // True means an entry was taken from the queue, not that the fetch worked: this one gets the
  // 404.
  EXPECT_TRUE(phone::hex_fetch_step());
  EXPECT_FALSE(phone::hex_fetch_step());
  // A failed fetch takes the txid out of seen_txids again and gives it a retry time; without the
  // first, no later poll would pick it up.
  EXPECT_EQ(seen().count(txid), 0u);
  EXPECT_TRUE(phone::retry_pending(txid));
  phone::test_clock_advance(3999);
  // The retry time also blocks queueing by hand: refused at 3,999 ms, while the poll at 4,000 ms
  // queues it again.
  EXPECT_FALSE(phone::queue_hex_fetch(txid));
  phone::test_clock_advance(1);

  phone::poll_service_inbox(own_address);
  EXPECT_TRUE(phone::hex_fetch_step());
  EXPECT_EQ(net.requests("woc_tx_hex"), 2u);
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::call_state, phone::call_ringing);
  EXPECT_EQ(phone::call_id, "00000000000000c2");
}

// The raw fetch worker sleeps until a txid is queued: the invite behind a cut script rings although the clock
// never moved past the worker's longest wait.
TEST_F(inbox, AQueuedRawFetchWakesTheSleepingWorker) {
  net.admin_post("config", {{"truncate_over", 60}});
  const std::string txid = pay_phone(invite_payload("00000000000000c5"));
  // Set before the thread starts, because the worker runs only as long as this flag is true.
  phone::app_running = true;
  std::thread hex(phone::hex_fetch_worker);
  // Waits until the worker is parked on the test clock, so that the txid arrives during its sleep.
  // As the clock is not moved, only the queueing itself can wake it.
  ASSERT_TRUE(phone::test_clock_wait_for_parked(1, 10'000));
  phone::poll_service_inbox(own_address);
  // Real time sets this limit, since the test clock stands still throughout the wait.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool rang = false;
  while (!rang && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(phone::state_mutex);
    rang = phone::call_id == "00000000000000c5";
  }
  EXPECT_TRUE(rang);
  EXPECT_EQ(net.requests("woc_tx_hex"), 1u);
  // The flag drops before the clock moves. The other way round, the worker could wake, find the
  // flag still true and park again, and join would hang.
  phone::app_running = false;
  phone::test_clock_advance(phone::hex_fetch_idle_wait_ms);
  hex.join();
  EXPECT_EQ(seen().count(txid), 1u);
}

TEST_F(inbox, AFullRawQueueLeavesTheTxidForALaterPoll) {
  // Fills the queue with made-up 64-character txids, such as 62 times "e" followed by "12" for i =
  // 12. The last five calls find it full and add nothing.
  for (std::size_t i = 0; i < phone::hex_fetch_queue_limit + 5; ++i) {
    const std::string n = std::to_string(i);
    phone::queue_hex_fetch(std::string(64 - n.size(), 'e') + n);
  }
  {
    std::lock_guard lock(phone::fetch_mutex);
    EXPECT_EQ(phone::hex_fetch_queue.size(), phone::hex_fetch_queue_limit);
  }
  net.admin_post("config", {{"truncate_over", 60}});
  const std::string txid = pay_phone(invite_payload("00000000000000c4"));
  phone::poll_service_inbox(own_address);
  EXPECT_EQ(seen().count(txid), 0u) << "forgotten, not lost";
  EXPECT_TRUE(phone::retry_pending(txid));
  {
    std::lock_guard lock(phone::fetch_mutex);
    // Makes room again, queue and set together, as if the worker had caught up.
    phone::hex_fetch_queue.clear();
    phone::hex_fetch_set.clear();
  }
  // Once the retry time has passed, the same listing brings the invite back, and this time it fits
  // in the queue and rings.
  phone::test_clock_advance(phone::retry_short_raw_ms);
  phone::poll_service_inbox(own_address);
  EXPECT_TRUE(phone::hex_fetch_step());
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::call_id, "00000000000000c4");
}

TEST_F(inbox, CutScriptsInACallOnlyGetTheShortRetry) {
  net.admin_post("config", {{"truncate_over", 60}});
  const std::string txid = pay_phone(invite_payload("00000000000000c3"));
  set_state(phone::call_connected);
  phone::poll_service_inbox(own_address);
  phone::call_txid_step();
  // False shows that no raw fetch was queued: in a call, a cut script is left to the 400 ms retry.
  EXPECT_FALSE(phone::hex_fetch_step());
  EXPECT_TRUE(phone::retry_pending(txid));
  phone::test_clock_advance(400);
  EXPECT_FALSE(phone::retry_pending(txid));
}

// Calls inspect_txid directly for two kinds of failure: when both hosts fail the retry comes after
// 3 seconds, and when both answer without a usable script it comes after 8.
TEST_F(inbox, UnreachableDocumentsAndScriptlessOnes) {
  const std::string txid = pay_phone("");
  net.fault("oi_tx", {{"drop", true}, {"count", 1}});
  net.fault("woc_tx", {{"status", 500}, {"body", "oops"}, {"count", 1}});
  phone::inspect_txid(txid);
  EXPECT_EQ(seen().count(txid), 0u);
  phone::test_clock_advance(2999);
  EXPECT_TRUE(phone::retry_pending(txid));
  phone::test_clock_advance(1);
  EXPECT_FALSE(phone::retry_pending(txid));

  // Both documents parse but hold no script: the service's output lacks one and the explorer's is
  // empty. The txid stays unseen, since the script may appear later.
  net.fault("oi_tx", {{"status", 200}, {"body", R"({"vout":[{"value":0}]})"}, {"count", 1}});
  net.fault("woc_tx", {{"status", 200}, {"body", R"({"vout":[{"scriptPubKey":{"asm":""}}]})"}, {"count", 1}});
  phone::inspect_txid(txid);
  EXPECT_EQ(seen().count(txid), 0u);
  phone::test_clock_advance(7999);
  EXPECT_TRUE(phone::retry_pending(txid));
  phone::test_clock_advance(1);
  EXPECT_FALSE(phone::retry_pending(txid));
}

TEST_F(inbox, HistoriesFeedTheBacklogAndTheScans) {
  // A full history of 200 entries gives only the new txids among its first 80, lower-cased, and nothing hostile.
  json history = json::array();
  for (int i = 0; i < 200; ++i) {
    std::string n = std::to_string(i);
    history.push_back({{"tx_hash", std::string(64 - n.size(), 'A') + n}, {"height", i}});
  }
  // Entries 1 to 5 cover the odd shapes: a path in place of hex, a "txid" member alone, both
  // members at once, an array in place of an object, and a number as the hash.
  history[1] = {{"tx_hash", "../" + std::string(61, 'a')}};
  history[2] = {{"txid", std::string(64, 'c')}};
  history[3] = {{"tx_hash", std::string(64, 'd')}, {"txid", std::string(64, 'e')}};
  history[4] = json::array({1});
  history[5] = {{"tx_hash", 5}};
  {
    std::lock_guard lock(phone::state_mutex);
    // Remembered in normalized form, because the history holds upper-case letters and seen_txids
    // lower-case ones.
    phone::remember_id(phone::seen_txids, phone::normalized_txid(history[6]["tx_hash"]));
  }
  phone::scan_history_result(json{{"result", history}}, 80, true);
  // Of the first 80 entries, 1, 4 and 5 are unusable and 6 is already seen, which leaves 76. Entry
  // 2 therefore lands at index 1 and entry 3 at index 2.
  ASSERT_EQ(phone::history_backlog.size(), 76u);
  EXPECT_EQ(phone::history_backlog[0], std::string(63, 'a') + "0");
  EXPECT_EQ(phone::history_backlog[1], std::string(64, 'c'));
  EXPECT_EQ(phone::history_backlog[2], std::string(64, 'd')) << "tx_hash before txid";
  // The bare array is accepted as well as the form wrapped in "result".
  phone::scan_history_result(history, 80, true);
  EXPECT_EQ(phone::history_backlog.size(), 76u) << "no txid twice";
  EXPECT_EQ(phone::history_entry_txid(json{{"tx_hash", std::string(64, 'F')}}), std::string(64, 'f'));

  // With more than 80 waiting, the full history is not asked for.
  for (int i = 0; i < 5; ++i) phone::history_backlog.push_back(std::string(63, '9') + std::to_string(i));
  phone::poll_full_history(own_address);
  EXPECT_EQ(net.requests("woc_history"), 0u);
}

TEST_F(inbox, IdlePassesDrainTheHistories) {
  const std::string first = pay_phone(""), second = pay_phone(""), third = pay_phone("");
  phone::full_history_pending = true;
  // The service's listing is kept empty, so whatever gets seen must have come from one of the two
  // histories.
  net.fault("oi_txids", {{"status", 200}, {"body", R"({"txids":[]})"}, {"count", 100}});
  phone::run_inbox_pass(own_address);
  EXPECT_EQ(net.requests("woc_history"), 1u);
  EXPECT_FALSE(phone::full_history_pending);
  // One backlog txid per pass; the unconfirmed history takes the front and the back of its list.
  EXPECT_EQ(net.requests("woc_unconfirmed_history"), 1u);
  EXPECT_EQ(seen().size(), 3u);
  // Passes two and three: the unconfirmed history was asked on the first pass, skips the second
  // and is asked again on the third.
  phone::run_inbox_pass(own_address);
  phone::run_inbox_pass(own_address);
  EXPECT_EQ(net.requests("woc_history"), 1u);
  EXPECT_EQ(net.requests("woc_unconfirmed_history"), 2u) << "every second idle pass";
  EXPECT_EQ(seen(), (std::set<std::string>{first, second, third}));

  set_state(phone::call_connected);
  // Two passes again, so that one of them would have been the unconfirmed history's turn had the
  // phone been idle.
  phone::run_inbox_pass(own_address);
  phone::run_inbox_pass(own_address);
  EXPECT_EQ(net.requests("woc_unconfirmed_history"), 2u) << "no history polls in a call";
}

TEST_F(inbox, AFloodedUnconfirmedHistoryIsTakenInBulkFromBothEnds) {
  // Junk pushes a payment out of the service's short listing within a fraction of a second; the unconfirmed history
  // still lists it, so a poll takes many new txids from it at once, from the front and from the back.
  const std::size_t taken = 2 * phone::unconfirmed_history_take_per_end, listed = taken + 50;
  json history = json::array();
  // Here "listed" is a count that hides the fixture's function of the same name. The entries are
  // 50 more than one poll takes, so the middle is left over.
  for (std::size_t i = 0; i < listed; ++i) {
    const std::string n = std::to_string(i);
    history.push_back({{"tx_hash", std::string(64 - n.size(), 'b') + n}, {"height", 0}});
  }
  const std::string first = history.front()["tx_hash"], last = history.back()["tx_hash"],
                    middle = history[listed / 2]["tx_hash"];
  net.fault("woc_unconfirmed_history", {{"status", 200}, {"body", history.dump()}, {"count", 0}});
  // The service has no document and the explorer gives an ordinary script, so each look-up ends
  // with the txid seen and no retry time in the way of the second poll.
  net.fault("oi_tx", {{"status", 404}, {"body", ""}, {"count", 0}});
  net.fault("woc_tx", {{"status", 200}, {"body", R"({"vout":[{"scriptPubKey":{"hex":"76a914"}}]})"}, {"count", 0}});
  phone::poll_unconfirmed_history(own_address);
  EXPECT_EQ(net.requests("oi_tx"), taken);
  EXPECT_EQ(seen().size(), taken);
  EXPECT_EQ(seen().count(first), 1u);
  EXPECT_EQ(seen().count(last), 1u);
  EXPECT_EQ(seen().count(middle), 0u);
  // The next poll takes the rest, which was not new the first time round.
  phone::poll_unconfirmed_history(own_address);
  // The txids at both ends are now seen, so the same listing yields the 50 from the middle.
  EXPECT_EQ(seen().size(), listed);
}

TEST_F(inbox, AStalledHostEndsABatchEarlyAndWhatWasNotAskedIsTakenLater) {
  // Every look-up waits out its time-out: the pass stops starting look-ups after its budget instead of walking the
  // whole history eight at a time, and nothing it did not ask about is lost.
  const std::size_t taken = 2 * phone::unconfirmed_history_take_per_end;
  json history = json::array();
  for (std::size_t i = 0; i < taken; ++i) {
    const std::string n = std::to_string(i);
    history.push_back({{"tx_hash", std::string(64 - n.size(), 'c') + n}, {"height", 0}});
  }
  net.fault("woc_unconfirmed_history", {{"status", 200}, {"body", history.dump()}, {"count", 0}});
  // Both hosts answer 2 seconds later than the phone's own time-out for them, so each look-up runs
  // its full time and fails.
  net.fault("oi_tx", {{"status", 200}, {"body", "{}"}, {"delay_ms", phone::idle_lookup_timeout_ms + 2000}, {"count", 0}});
  net.fault("woc_tx", {{"status", 200}, {"body", "{}"}, {"delay_ms", phone::explorer_document_timeout_ms + 2000}, {"count", 0}});
  phone::poll_unconfirmed_history(own_address);
  // The upper bound of half the history shows that the batch stopped early; the lower bound shows
  // that it did start.
  const std::size_t asked = net.requests("oi_tx");
  EXPECT_GT(asked, 0u);
  EXPECT_LT(asked, taken / 2) << "the batch went on past its budget";
  EXPECT_TRUE(seen().empty());
  // Checked for every entry, those never asked about included: each is unseen with a retry time,
  // so a later poll can take it.
  for (const json& entry : history) EXPECT_TRUE(phone::retry_pending(entry["tx_hash"])) << entry["tx_hash"];
}

TEST_F(inbox, TheWorkersStopWithTheProgram) {
  phone::app_running = true;
  std::thread hex(phone::hex_fetch_worker), calls(phone::call_txid_worker);
  // Both workers must be asleep before the flag drops, so that the test covers stopping from a
  // wait and not merely a loop that never began.
  ASSERT_TRUE(phone::test_clock_wait_for_sleepers(2, 5000));
  phone::app_running = false;
  // Advancing by the longer of the two waits ends both sleeps with one step; each worker then
  // finds the flag false and returns, which lets the joins finish.
  phone::test_clock_advance(std::max(phone::call_txid_wait_ms, phone::hex_fetch_idle_wait_ms));
  hex.join();
  calls.join();
}

}  // namespace
