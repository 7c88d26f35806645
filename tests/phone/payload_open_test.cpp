// Opening an incoming payload: which payloads reach the call engine, what becomes of their txids, freshness by the
// envelope's time, deferral, and exactly one ring-in worker however many messages arrive while it rings.
#include "phone/payload_open.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "phone/call_hooks.hpp"
#include "phone/call_messages_in.hpp"
#include "phone/tx_inbox.hpp"
#include "phone/window_events.hpp"
#include "phone_call_fixture.hpp"
#include "wallet/text.hpp"

namespace {

using nlohmann::json;
using phone_test::call_fixture;

const std::string txid_a = std::string(63, 'a') + "1";
const std::int64_t now = 1'800'000'000;

// Atomic because the tests poll it while a ring worker may be adding to it. Being global, it keeps
// its value between tests, so SetUp sets it back to zero.
std::atomic<int> ring_workers{0};
void counting_ring_worker() { ++ring_workers; }  // keeps ring_started set, as a worker that still rings

// Keys in extra replace those of the base record or add to them: {"pubkey", 5} spoils the key's
// type, and a voice message gets its audio this way.
json record_of(const std::string& kind, const std::string& id, const json& extra = json::object()) {
  json r = {{"protocol", "VL-Phone"}, {"type", "vp"}, {"location", "vphone"}, {"kind", kind}, {"id", id},
            {"handle", "alice"}, {"actor", "alice"}, {"pay", "1AlicePays"}, {"ts", now}, {"pubkey", "02aa"}, {"sig", "x"}};
  for (const auto& [key, value] : extra.items()) r[key] = value;
  return r;
}

// The fixture object owns the hooks, so TearDown uninstalls them first, before the object is
// destroyed. Just the first hook is set, which stands in for the ring-in worker.
struct opener : call_fixture {
  const phone::call_hooks hooks{&counting_ring_worker, nullptr, nullptr, nullptr, nullptr, nullptr};
  void SetUp() override {
    call_fixture::SetUp();
    phone::reset_inbox_for_tests();
    phone::ring_started = false;
    ring_workers = 0;
    phone::install_call_hooks(&hooks);
  }
  void TearDown() override {
    phone::install_call_hooks(nullptr);
    phone::ring_started = false;
    phone::reset_inbox_for_tests();
    call_fixture::TearDown();
  }
  // An envelope sealed to the own key; a null ts leaves it out.
  std::string envelope_text(const std::string& record_text, const json& ts = now, const std::string& to = "") {
    // The time given here is a placeholder: it is erased for a null ts and overwritten otherwise.
    // A ts of 0 therefore stays in the envelope as a number, a different case from no ts at all.
    json envelope = phone::new_call_envelope(0);
    if (ts.is_null()) envelope.erase("ts");
    else envelope["ts"] = ts;
    std::string error;
    EXPECT_TRUE(phone::seal_to_key(record_text, to.empty() ? own_pub : to, envelope, error));
    return envelope.dump();
  }
  std::string envelope_of(const json& record, const json& ts = now) { return envelope_text(record.dump(), ts); }
  // As the inbox hands it over: the txid taken up (seen), then the payload.
  static void open(const std::string& payload, const std::string& txid = txid_a) {
    {
      // The block ends the lock before the payload is processed. Remembering the txid first
      // matters because several tests check that processing takes it out of seen_txids again.
      std::lock_guard lock(phone::state_mutex);
      phone::remember_id(phone::seen_txids, txid);
    }
    phone::process_phone_payload(txid, payload);
  }
  static bool seen(const std::string& txid = txid_a) {
    std::lock_guard lock(phone::state_mutex);
    return phone::holds_id(phone::seen_txids, txid);
  }
  // Milliseconds until the txid may be fetched again, or -1 when no retry is set. Tests compare
  // the result exactly, so tick_ms must not move on between the processing and this call.
  static std::int64_t retry_in(const std::string& txid = txid_a) {
    std::lock_guard lock(phone::fetch_mutex);
    auto it = phone::txid_retry_at.find(txid);
    return it == phone::txid_retry_at.end() ? -1 : static_cast<std::int64_t>(it->second - phone::tick_ms());
  }
  static std::int32_t state() {
    std::lock_guard lock(phone::state_mutex);
    return phone::call_state;
  }
  // Waits for about a second at least and then returns without failing, so the tests check the
  // count themselves afterwards.
  static void wait_for_ring_workers(int count) {
    for (int i = 0; i < 500 && ring_workers < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

// Both ends of the window belong to it: 90 seconds old is fresh and 91 is not, 180 seconds ahead
// is fresh and 181 is not. A time of zero or below counts as no time given and passes as fresh.
TEST(Freshness, ByTheEnvelopesTime) {
  struct row {
    std::int64_t offset;  // ts - now
    bool fresh;
  };
  for (const row& r : {row{-100, false}, row{-91, false}, row{-90, true}, row{-60, true}, row{170, true}, row{180, true},
                       row{181, false}, row{200, false}})
    EXPECT_EQ(phone::envelope_is_fresh(now + r.offset, now), r.fresh) << r.offset;
  EXPECT_TRUE(phone::envelope_is_fresh(0, now));
  EXPECT_TRUE(phone::envelope_is_fresh(-5, now));
}

TEST_F(opener, AnInviteRingsOnceAndItsCopyChangesNothing) {
  // The trailing whitespace has to be trimmed before the payload's last character is checked for a
  // closing brace.
  open(envelope_of(record_of("invite", "c1")) + " \r\n\t");
  EXPECT_EQ(state(), phone::call_ringing);
  EXPECT_TRUE(seen());
  wait_for_ring_workers(1);
  EXPECT_EQ(ring_workers, 1);
  EXPECT_TRUE(phone::ring_started);
  EXPECT_EQ(test_support::count_posts(phone::msg_ring_started), 1);
  EXPECT_EQ(test_support::count_posts(phone::msg_status_changed), 1);
  EXPECT_EQ(test_support::count_posts(phone::msg_lists_changed), 0);

  // A copy of the same transaction, and any other message while it rings, start no second worker.
  const std::string txid_b = std::string(63, 'b') + "2";
  // The helper does not ask whether a txid was seen before, so both messages reach the call engine
  // here, although they share txid_b.
  open(envelope_of(record_of("invite", "c1")), txid_b);
  open(envelope_of(record_of("box", "c1")), txid_b);
  EXPECT_EQ(state(), phone::call_ringing);
  // A worker that must not start cannot be waited for, so the test gives a stray one 20 ms to show
  // up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ring_workers, 1);
  EXPECT_EQ(test_support::count_posts(phone::msg_ring_started), 1);
  // One post for each of the three payloads opened, even though the last two leave the call as it
  // was.
  EXPECT_EQ(test_support::count_posts(phone::msg_status_changed), 3);
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::invite_txid, txid_a);
}

// Two fates are told apart. A payload that cannot be read, in its envelope or in its sealed
// record, is forgotten and gets a retry time, so it can be fetched again. One that reads but is of
// no use to this phone stays seen and is not retried.
TEST_F(opener, WhatBecomesOfTheTxid) {
  enum outcome { stays_seen, forgotten_unreadable };
  struct row {
    const char* what;
    std::string payload;
    outcome result;
  };
  const json invite = record_of("invite", "c1");
  // The sealed part is left intact and just the envelope's type is changed, so the type alone
  // decides this row.
  const json other_type = [&] {
    json e = json::parse(envelope_of(invite));
    e["type"] = "toll";
    return e;
  }();
  const std::string to_other = envelope_text(invite.dump(), now, peer_pub);
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  json ts_text = json::parse(envelope_of(invite));
  ts_text["ts"] = "123";
  json version_text = json::parse(envelope_of(invite));
  version_text["enc_v"] = "4";
  json type_number = json::parse(envelope_of(invite));
  type_number["type"] = 7;
  const row rows[] = {
      {"not ending in a brace", envelope_of(invite) + "x", forgotten_unreadable},
      {"empty after trimming", " \r\n", forgotten_unreadable},
      {"not JSON", "VL-Phone {", forgotten_unreadable},
      {"ts as text", ts_text.dump(), forgotten_unreadable},
      {"enc_v as text", version_text.dump(), forgotten_unreadable},
      {"type as a number", type_number.dump(), forgotten_unreadable},
      {"a record that is not JSON", envelope_text("VL-Phone hello"), forgotten_unreadable},
      {"an envelope nested too deep", "{\"x\":" + deep + "}", forgotten_unreadable},
      {"a record nested too deep", envelope_text("{\"x\":" + deep + "}"), forgotten_unreadable},
      {"another type", other_type.dump(), stays_seen},
      {"sealed to another phone", to_other, stays_seen},
      {"enc_v 3", [&] { json e = json::parse(envelope_of(invite)); e["enc_v"] = 3; return e.dump(); }(), stays_seen},
      {"a record of the wrong shape", envelope_of(record_of("invite", "c1", {{"pubkey", 5}})), stays_seen},
  };
  int posts = 0;
  for (const row& r : rows) {
    // The rows share one txid, and the wait grows with repeated failures. Without the reset the
    // second unreadable row would no longer get the first wait.
    phone::reset_inbox_for_tests();
    open(r.payload);
    EXPECT_EQ(seen(), r.result == stays_seen) << r.what;
    EXPECT_EQ(retry_in(), r.result == stays_seen ? -1 : std::int64_t(phone::retry_unreadable_first_ms)) << r.what;
    EXPECT_EQ(state(), phone::call_idle) << r.what;
    // The row is picked by its text, so renaming it there and not here leaves the expected count
    // at 0. It is the one row whose record gets as far as the call engine.
    posts += r.result == stays_seen && std::string(r.what) == "a record of the wrong shape";
  }
  EXPECT_EQ(test_support::count_posts(phone::msg_status_changed), posts) << "only dispatched records post";
  EXPECT_EQ(ring_workers, 0);
}

TEST_F(opener, APayloadThatNeverReadsWaitsLongerEachTime) {
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 10; ++i) {
    // The text ends in a brace, so it passes the check of the last character and fails as JSON.
    open("not an envelope }");
    waits.push_back(retry_in());
    EXPECT_TRUE(phone::retry_pending(txid_a));
    phone::test_clock_advance(static_cast<std::uint64_t>(waits.back()));
    // The wait is over at exactly its last millisecond. Asking drops the passed time but must keep
    // the number of failures, or the next wait would start at 5000 again.
    EXPECT_FALSE(phone::retry_pending(txid_a));
    std::lock_guard lock(phone::fetch_mutex);
    EXPECT_EQ(phone::txid_retry_at.count(txid_a), 0u) << "a passed retry time is dropped";
  }
  // The wait doubles from the first failure to the second, and by the tenth it has to sit at its
  // upper bound.
  EXPECT_EQ(waits.front(), 5000);
  EXPECT_EQ(waits[1], 10000);
  EXPECT_EQ(waits.back(), std::int64_t(phone::retry_unreadable_most_ms));
}

TEST_F(opener, FreshnessReachesTheCallEngine) {
  struct row {
    json ts;
    bool connects;
  };
  // An accept 60 seconds old connects and one 100 seconds old does not. The state is set back to
  // calling before each row, since a row that connects would otherwise decide the next one.
  for (const row& r : {row{now - 100, false}, row{now - 60, true}, row{now + 170, true}, row{now + 200, false},
                       row{0, true}, row{nullptr, true}}) {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::call_state = phone::call_calling;
      phone::call_id = "c1";
      phone::peer_handle = "alice";
    }
    open(envelope_of(record_of("accept", "c1"), r.ts));
    EXPECT_EQ(state() == phone::call_connected, r.connects) << r.ts.dump();
    // A stale accept is settled too: its txid stays seen, so it is not fetched again.
    EXPECT_TRUE(seen());
  }
}

TEST_F(opener, ADeferredInviteComesBackAfterTwoSeconds) {
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_connected;
    phone::call_id = "c0";
  }
  // During a connected call the invite is put off, not refused: the txid leaves seen_txids and
  // gets a retry time.
  open(envelope_of(record_of("invite", "c1")));
  EXPECT_FALSE(seen());
  EXPECT_EQ(retry_in(), 2000);
  // Although no longer seen, the txid is not new while its retry time lies ahead. After 2000 ms it
  // is, and the same invite then rings because the call has ended.
  EXPECT_FALSE(phone::is_new_txid(txid_a));
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_idle;
  }
  phone::test_clock_advance(2000);
  EXPECT_TRUE(phone::is_new_txid(txid_a));
  open(envelope_of(record_of("invite", "c1")));
  EXPECT_EQ(state(), phone::call_ringing);
  wait_for_ring_workers(1);
  EXPECT_EQ(ring_workers, 1);
}

// A stored message posts both a list change and a status change, whereas an invite posts the
// status alone.
TEST_F(opener, AStoredVoiceMessageRefillsTheCardsLists) {
  open(envelope_of(record_of("tape", "m1", {{"audio", "QUJD"}, {"n", 1}})));
  EXPECT_EQ(test_support::count_posts(phone::msg_lists_changed), 1);
  EXPECT_EQ(test_support::count_posts(phone::msg_status_changed), 1);
  EXPECT_EQ(ring_workers, 0);
}

}  // namespace
