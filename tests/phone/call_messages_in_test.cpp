// The call state machine driven by scripted incoming records: invites and their window, deferral while busy,
// declined and blocked callers, the messages of a call, live audio, voice-message parts, the call log; and the
// records that must change nothing (other types, a third party, wrong field types, failed verification).
#include "phone/call_messages_in.hpp"

#include <filesystem>
#include <vector>

#include "phone/call_hooks.hpp"
#include "phone/store_files.hpp"
#include "phone/window_events.hpp"
#include "phone_call_fixture.hpp"
#include "wallet/text.hpp"

namespace {

using nlohmann::json;
using phone_test::call_fixture;

// Both ids are 64 characters long, 63 equal letters and a digit, and they differ, so a test can
// tell which delivery an entry took its txid from.
const std::string txid_a = std::string(63, 'a') + "1";
const std::string txid_b = std::string(63, 'b') + "2";
const std::string call_a = "00000000000000a1";

// The recording functions are free functions with no context argument, so what they receive is
// kept here. The fixture empties both lists before each test.
std::vector<std::string> played_pcm, played_gsm;
void record_pcm(const std::string& pcm) { played_pcm.push_back(pcm); }
void record_gsm(const std::string& gsm) { played_gsm.push_back(gsm); }

// Builds a complete record from alice, so a test row names only what differs. Its ts lies ten
// seconds before the envelope time that deliver uses by default, 1'799'999'990 against
// 1'800'000'000.
json record_of(const std::string& kind, const std::string& id, const json& extra = json::object()) {
  json r = {{"protocol", "VL-Phone"}, {"type", "vp"}, {"location", "vphone"}, {"kind", kind}, {"id", id},
            {"handle", "alice"}, {"actor", "alice"}, {"pay", "1AlicePays"}, {"ts", 1'799'999'990},
            {"pubkey", "02" + std::string(64, 'a')}, {"sig", "x"}};
  for (const auto& [key, value] : extra.items()) {
    // A null in extra means "leave this field out", which is how a row tests a missing field. A
    // field that holds null therefore cannot be made here.
    if (value.is_null()) r.erase(key);
    else r[key] = value;
  }
  return r;
}

std::string b64(const std::string& bytes) { return wallet::base64_encode(wallet::bytes(bytes.begin(), bytes.end())); }

// Starts each test with empty playback lists and the recording hooks installed. The helpers take
// state_mutex themselves, so the tests call them outside their own lock blocks; deliver is
// likewise never called with the lock held.
struct incoming : call_fixture {
  const phone::call_hooks hooks{nullptr, &record_pcm, &record_gsm, nullptr, nullptr, nullptr};
  void SetUp() override {
    call_fixture::SetUp();
    played_pcm.clear();
    played_gsm.clear();
    phone::install_call_hooks(&hooks);
  }
  void TearDown() override {
    // The installed pointer refers to a member of this fixture, so it has to be withdrawn before
    // the object goes away.
    phone::install_call_hooks(nullptr);
    call_fixture::TearDown();
  }
  // The record as the opener hands it over: fresh, with the envelope made now.
  static bool deliver(const json& record, bool fresh = true, std::int64_t envelope_time = 1'800'000'000,
                      bool* defer = nullptr, const std::string& txid = txid_a) {
    // The txid comes last in deliver but third in the handler. The tests expect true only when a
    // part of a voice message was stored; an invite that rings and a hangup that ends a call both
    // give false.
    return phone::handle_phone_message(record, fresh, txid, envelope_time, defer);
  }
  // Puts the phone into a state directly, without an invite. Nothing is remembered as having rung,
  // and invite_txid and the call log stay as they were.
  static void set_call(std::int32_t state, const std::string& id = call_a, const std::string& peer = "alice") {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = state;
    phone::call_id = id;
    phone::peer_handle = peer;
    phone::peer_pay_address = "1AlicePays";
  }
  static std::int32_t state() {
    std::lock_guard lock(phone::state_mutex);
    return phone::call_state;
  }
  // Counts missed entries over the whole log, whatever their call id, so a second entry for the
  // same call shows up as 2.
  static std::size_t missed_entries() {
    std::lock_guard lock(phone::state_mutex);
    return static_cast<std::size_t>(
        std::count_if(phone::call_log.begin(), phone::call_log.end(), [](const auto& c) { return c.missed; }));
  }
};

TEST_F(incoming, AnInviteTakesAnIdlePhone) {
  // False here does not mean refused: the phone rings, but no voice message was stored.
  EXPECT_FALSE(deliver(record_of("invite", call_a)));
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::call_state, phone::call_ringing);
  EXPECT_EQ(phone::call_id, call_a);
  EXPECT_EQ(phone::peer_handle, "alice");
  EXPECT_EQ(phone::peer_pay_address, "1AlicePays");
  EXPECT_EQ(phone::peer_pubkey, "02" + std::string(64, 'a'));
  EXPECT_EQ(phone::invite_txid, txid_a);
  EXPECT_EQ(phone::call_caption, "Incoming  alice");
  EXPECT_EQ(phone::status_text, "Incoming call.");
  EXPECT_FALSE(phone::ring_stop);
  EXPECT_EQ(test_support::count_posts(phone::msg_status_changed), 0) << "the opener posts";
}

// The rows bracket the window instead of naming its exact edge: 180 seconds old still rings and
// 200 does not, while 170 seconds ahead rings and 200 does not.
TEST_F(incoming, TheInviteWindow) {
  struct row {
    std::int64_t envelope_offset;  // from now; 0: no time
    bool rings;
  };
  const std::int64_t now = 1'800'000'000;
  for (const row& r : {row{-100, true}, row{-180, true}, row{-200, false}, row{200, false}, row{170, true}, row{0, true}}) {
    {
      std::lock_guard lock(phone::state_mutex);
      // The same call id is used in every row although a call rings only once, so the reset has to
      // forget the calls that rang as well. The own handle is set again afterwards so that it is
      // bob in each row.
      phone::reset_call_variables_locked();
      phone::own_handle = "bob";
    }
    // A stale invite is judged by its own window, not by the freshness flag.
    deliver(record_of("invite", call_a), false, r.envelope_offset == 0 ? 0 : now + r.envelope_offset);
    EXPECT_EQ(state() == phone::call_ringing, r.rings) << r.envelope_offset;
  }
  // The signed record's own time holds too: an old sealed invite in a new envelope does not ring.
  for (const row& r : {row{-100, true}, row{170, true}, row{-200, false}, row{200, false}, row{-86'400, false}}) {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::reset_call_variables_locked();
      phone::own_handle = "bob";
    }
    // The envelope is made now and marked fresh, so only the signed time can refuse the invite.
    // The last row is a day old: 1'800'000'000 - 86'400 = 1'799'913'600.
    deliver(record_of("invite", call_a, {{"ts", now + r.envelope_offset}}), true, now);
    EXPECT_EQ(state() == phone::call_ringing, r.rings) << "record time " << r.envelope_offset;
  }
}

TEST_F(incoming, ACallRingsOnceHoweverOftenItsInviteComesBack) {
  // Two earlier invites paid again and again in new envelopes, one after the other.
  int rang = 0;
  // Six deliveries in all, of which only the two in the first round may ring. Alternating the ids
  // shows that more than the latest call is remembered.
  for (int round = 0; round < 3; ++round) {
    for (const char* id : {"00000000000000a1", "00000000000000a2"}) {
      deliver(record_of("invite", id));
      std::lock_guard lock(phone::state_mutex);
      if (phone::call_state == phone::call_ringing) ++rang;
      // Set back to idle by hand, so the next invite meets a free phone and only the memory of
      // calls that rang can keep it silent.
      phone::call_state = phone::call_idle;
    }
  }
  EXPECT_EQ(rang, 2) << "each call rang once";
  // The memory of calls that rang lasts past the window, then makes room; it never grows past its bound.
  phone::test_clock_advance(static_cast<std::uint64_t>(phone::rung_call_memory_secs + 1) * 1000);
  deliver(record_of("invite", "00000000000000a1", {{"ts", phone::unix_time()}}), true, phone::unix_time());
  EXPECT_EQ(state(), phone::call_ringing) << "forgotten only once no record of it can be fresh";
  // Ten more new ids than the limit, c0, c1 and so on, so the exact size below shows that the
  // bound is reached and then held.
  for (std::size_t i = 0; i < phone::rung_calls_limit + 10; ++i) {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::call_state = phone::call_idle;
    }
    deliver(record_of("invite", "c" + std::to_string(i), {{"ts", phone::unix_time()}}), true, phone::unix_time());
  }
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::rung_calls.size(), phone::rung_calls_limit);
}

TEST_F(incoming, BusyPhonesDeferInvites) {
  struct row {
    // The numbers are those of the later tables: 0 idle, 1 calling, 2 ringing, 3 connected, 4
    // leaving a message, 5 recording a greeting.
    std::int32_t state;
    // States 0, 1, 4 and 5 give way to an invite, but not while a message is in flight; the same
    // four states then defer it.
    bool in_flight;
    // Opposites in every row: an invite that cannot be taken now is put off, not dropped.
    bool takes, defers;
  };
  const row rows[] = {
      {0, false, true, false}, {1, false, true, false}, {4, false, true, false}, {5, false, true, false},
      {0, true, false, true},  {1, true, false, true},  {4, true, false, true},  {5, true, false, true},
      {2, false, false, true}, {3, false, false, true},
  };
  int case_number = 0;
  for (const row& r : rows) {
    // A call id rings once, so each row invites with one of its own.
    const std::string invited = "00000000000000c" + std::to_string(case_number++);
    // The call in progress has another id and another peer, so neither the rule for a repeated
    // invite nor the one for a newer call of the ringing caller can apply.
    set_call(r.state, "00000000000000b2", "carol");
    {
      std::lock_guard lock(phone::state_mutex);
      phone::message_in_flight = r.in_flight;
      // The tape and the stop flag serve as marks. Taking the invite must clear both, so nothing
      // of the earlier activity runs on into the new call; deferring must leave both alone.
      phone::message_tape = "tape";
      phone::stop_recording = true;
    }
    bool defer = false;
    deliver(record_of("invite", invited), true, 1'800'000'000, &defer);
    EXPECT_EQ(defer, r.defers) << r.state << r.in_flight;
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::call_id == invited, r.takes) << r.state << r.in_flight;
    EXPECT_EQ(phone::call_state, r.takes ? phone::call_ringing : r.state);
    EXPECT_EQ(phone::message_tape.empty(), r.takes);
    EXPECT_EQ(phone::stop_recording.load(), !r.takes);
  }
  // The same call ringing already: nothing, and no deferral.
  set_call(phone::call_ringing);
  bool defer = false;
  deliver(record_of("invite", call_a), true, 1'800'000'000, &defer);
  EXPECT_FALSE(defer);
}

// The first invite of each row is signed at 1'799'999'900. The second has the default
// 1'799'999'990 unless its row changes it, so it is 90 seconds newer and may take the line if the
// caller is the same.
TEST_F(incoming, ANewerCallOfTheRingingCallerTakesTheLine) {
  // The ringing call's caller is gone without a hang-up (it restarted); only its own newer call ends that ring.
  struct row {
    const char* why;
    json extra;
    bool takes;
  };
  const row rows[] = {
      {"the same caller, signed later", json::object(), true},
      {"the same caller in other letters", {{"handle", "Alice"}}, true},
      {"another caller", {{"handle", "carol"}, {"actor", "carol"}}, false},
      {"signed at the same time", {{"ts", 1'799'999'900}}, false},
      {"signed earlier", {{"ts", 1'799'999'850}}, false},
  };
  int case_number = 0;
  for (const row& r : rows) {
    // Each row needs two ids that have not rung before. The number goes up only in the second
    // string, so the pairs are d0 and e0, d1 and e1, and so on.
    const std::string ringing = "00000000000000d" + std::to_string(case_number);
    const std::string newer = "00000000000000e" + std::to_string(case_number++);
    {
      std::lock_guard lock(phone::state_mutex);
      phone::call_state = phone::call_idle;
      // Emptied for each row, so the log size checked below counts only the call this row pushed
      // out.
      phone::call_log.clear();
    }
    // The first invite comes under txid_b and the newer one under txid_a. The missed entry must
    // keep the former and invite_txid must move to the latter, which fails if the log is written
    // after the new call has overwritten the old.
    deliver(record_of("invite", ringing, {{"ts", 1'799'999'900}}), true, 1'800'000'000, nullptr, txid_b);
    ASSERT_EQ(state(), phone::call_ringing) << r.why;
    bool defer = false;
    deliver(record_of("invite", newer, r.extra), true, 1'800'000'000, &defer);
    EXPECT_EQ(defer, !r.takes) << r.why;
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::call_state, phone::call_ringing) << r.why;
    EXPECT_EQ(phone::call_id, r.takes ? newer : ringing) << r.why;
    EXPECT_FALSE(phone::ring_stop) << r.why;
    // The left call is logged as missed, with its own invite.
    ASSERT_EQ(phone::call_log.size(), r.takes ? 1u : 0u) << r.why;
    if (r.takes) {
      EXPECT_EQ(phone::call_log[0].id, ringing);
      EXPECT_TRUE(phone::call_log[0].missed);
      EXPECT_EQ(phone::call_log[0].txid, txid_b);
      EXPECT_EQ(phone::invite_txid, txid_a);
    }
  }

  // A call that rang here before never takes the line back, however new its signed time.
  set_call(phone::call_idle);
  // This call rings first and is signed five seconds later than the one that rings next. When it
  // comes back its signed time alone would win the line, so its having rung before must be what
  // stops it; it is deferred.
  deliver(record_of("invite", "00000000000000f1", {{"ts", 1'799'999'995}}));
  set_call(phone::call_idle);
  deliver(record_of("invite", "00000000000000f2", {{"ts", 1'799'999'990}}));
  ASSERT_EQ(state(), phone::call_ringing);
  bool defer = false;
  deliver(record_of("invite", "00000000000000f1", {{"ts", 1'799'999'995}}), true, 1'800'000'000, &defer);
  EXPECT_TRUE(defer);
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::call_id, "00000000000000f2");
}

TEST_F(incoming, InvitesThatNeverRing) {
  {
    std::lock_guard lock(phone::state_mutex);
    phone::remember_id(phone::declined_calls, call_a, phone::unix_time());
  }
  deliver(record_of("invite", call_a));
  EXPECT_EQ(state(), phone::call_idle) << "a declined id";
  deliver(record_of("invite", "c2", {{"handle", "bob"}, {"actor", "bob"}}));
  EXPECT_EQ(state(), phone::call_idle) << "an own invite";
  // The phone is still idle after the two refusals, so the ringing comes from this invite. The own
  // handle is compared letter for letter here, while the peer's handle is matched without regard
  // to case in other tests.
  deliver(record_of("invite", "c3", {{"handle", "Bob"}, {"actor", "Bob"}}));
  EXPECT_EQ(state(), phone::call_ringing) << "the own handle in other letters is not the own invite";
}

TEST_F(incoming, BlockedCallersAreDeclined) {
  for (bool answer_phone : {true, false}) {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::reset_call_variables_locked();
      phone::own_handle = "bob";
      phone::blocked_handles = {"alice"};
      phone::answer_phone_on = answer_phone;
    }
    // The blocked list holds "alice" and the record says "@Alice", so the match has to ignore both
    // the leading sign and the case.
    deliver(record_of("invite", call_a, {{"handle", "@Alice"}, {"actor", "Alice"}}));
    EXPECT_EQ(state(), phone::call_idle);
    // The other way in: the call is already ringing when an invite with its id arrives from a
    // blocked caller. That must stop the ring and not pass as a mere repeat.
    set_call(phone::call_ringing, "c9");
    deliver(record_of("invite", "c9"));
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::call_state, phone::call_idle);
    EXPECT_TRUE(phone::ring_stop);
    // The status depends on the answer-phone setting: the divert-after-three text when it is on,
    // the divert-after-ten text when it is off.
    EXPECT_EQ(phone::status_text, answer_phone ? phone::status_divert_after_three : phone::status_divert_after_ten);
    // Both ids are remembered as declined, so by the rule for declined ids a later copy of either
    // invite does not ring.
    EXPECT_EQ(phone::declined_calls.ids, (std::set<std::string>{call_a, "c9"}));
  }
}

TEST_F(incoming, MessagesOfTheCallOnTheCallingSide) {
  struct row {
    const char* what;
    std::int32_t state;
    json record;
    // An accept has to be fresh to count, unlike a part of a voice message, which is stored even
    // when stale.
    bool fresh;
    std::int32_t after;
    // An empty status means that the record had no visible effect. The ring_stop check below
    // relies on this as well.
    std::string status;
  };
  const row rows[] = {
      {"accept connects", 1, record_of("accept", call_a), true, 3, "Connected."},
      {"box keeps ringing out", 1, record_of("box", call_a), true, 1, "Answer-phone."},
      {"accept of another call", 1, record_of("accept", "c2"), true, 1, ""},
      {"a stale accept", 1, record_of("accept", call_a), false, 1, ""},
      {"a third party's accept", 1, record_of("accept", call_a, {{"handle", "mallory"}, {"actor", "mallory"}}), true, 1, ""},
      {"accept while leaving a message", 4, record_of("accept", call_a), true, 3, "Connected."},
      {"box while leaving a message", 4, record_of("box", call_a), true, 4, ""},
      {"hangup while calling", 1, record_of("hangup", call_a), true, 0, "They hung up."},
      {"hangup while connected", 3, record_of("hangup", call_a), true, 0, "They hung up."},
      {"hangup while recording a greeting", 5, record_of("hangup", call_a), true, 0, "They hung up."},
      {"a third party's hangup with the call's id", 3,
       record_of("hangup", call_a, {{"handle", "mallory"}, {"actor", "mallory"}}), true, 3, ""},
      {"the peer's handle in other letters", 3, record_of("hangup", call_a, {{"handle", "@ALICE"}, {"actor", "ALICE"}}),
       true, 0, "They hung up."},
      {"hangup when idle", 0, record_of("hangup", call_a), true, 0, ""},
      {"a peer dialled with a dollar sign", 1, record_of("accept", call_a, {{"handle", "alice"}}), true, 3, "Connected."},
  };
  for (const row& r : rows) {
    // The row is picked by the word "dollar" in its description, so rewording that row changes its
    // set-up. Its stored peer has a leading space, a dollar sign and a capital, and must still
    // match the record's "alice".
    set_call(r.state, call_a, std::string(r.what).find("dollar") != std::string::npos ? " $Alice" : "alice");
    {
      std::lock_guard lock(phone::state_mutex);
      phone::status_text.clear();
      phone::message_tape = "tape";
      phone::ring_stop = false;
    }
    EXPECT_FALSE(deliver(r.record, r.fresh)) << r.what;
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::call_state, r.after) << r.what;
    EXPECT_EQ(phone::status_text, r.status) << r.what;
    // Each record that sets a status also stops the ring. That includes the box record, although
    // the call stays in state 1.
    EXPECT_EQ(phone::ring_stop.load(), !r.status.empty()) << r.what;
    // The half-made message is thrown away only when the peer accepts while it is being recorded,
    // state 4 to 3. In the other rows the tape must survive.
    EXPECT_EQ(phone::message_tape.empty(), r.state == 4 && r.after == 3) << r.what;
  }
  EXPECT_EQ(missed_entries(), 0u) << "no entry on this side for a call the peer ended";
}

TEST_F(incoming, AnAcceptWhileTheMessageIsSentChangesNothing) {
  // Each flag is tried alone, so either one is enough to hold the accept back. With both off the
  // same accept connects, as the table above shows.
  for (bool* flag : {&phone::message_sending, &phone::message_in_flight}) {
    set_call(phone::call_leaving_message);
    {
      std::lock_guard lock(phone::state_mutex);
      phone::message_sending = phone::message_in_flight = false;
      *flag = true;
    }
    deliver(record_of("accept", call_a));
    EXPECT_EQ(state(), phone::call_leaving_message);
  }
}

TEST_F(incoming, AHangupWhileRingingLogsOneMissedCall) {
  deliver(record_of("invite", call_a));
  deliver(record_of("hangup", call_a));
  EXPECT_EQ(state(), phone::call_idle);
  ASSERT_EQ(missed_entries(), 1u);
  {
    std::lock_guard lock(phone::state_mutex);
    const phone::call_item& entry = phone::call_log.back();
    EXPECT_EQ(entry.from, "alice");
    EXPECT_EQ(entry.to, "bob");
    EXPECT_EQ(entry.id, call_a);
    EXPECT_EQ(entry.txid, txid_a);
    // The entry carries 1'800'000'000 and not the 1'799'999'990 signed in the records.
    EXPECT_EQ(entry.ts, 1'800'000'000);
  }
  // The second hangup finds the phone idle, and the later tape belongs to a call already in the
  // log. Neither may add a second missed entry for that id.
  deliver(record_of("hangup", call_a));
  // The same invite paid again by anyone (its envelope is public) does not ring the ended call again.
  deliver(record_of("invite", call_a), true, 1'800'000'000, nullptr, txid_b);
  EXPECT_EQ(state(), phone::call_idle);
  deliver(record_of("tape", call_a, {{"audio", b64("voice")}, {"n", 1}}));
  EXPECT_EQ(missed_entries(), 1u);
}

// Own voice is recognised by the pay address as well as by the handle, so that a phone does not
// play back what it sent. An unknown codec is handed on as gsm, and ima is decoded first and
// reaches the pcm hook.
TEST_F(incoming, LiveAudioPlaysOnlyTheConnectedPeer) {
  const std::string ima_codes(200, '\x17');
  struct row {
    const char* what;
    std::int32_t state;
    json record;
    std::size_t pcm, gsm;
  };
  const row rows[] = {
      {"gsm", 3, record_of("audio", call_a, {{"audio", b64("gsmblock")}, {"codec", "gsm"}, {"n", 4}}), 0, 1},
      {"unknown codec as gsm", 3, record_of("audio", call_a, {{"audio", b64("x")}, {"codec", "opus"}}), 0, 1},
      {"pcm", 3, record_of("audio", call_a, {{"audio", b64("pcm!")}, {"codec", "pcm"}}), 1, 0},
      {"ima", 3, record_of("audio", call_a, {{"audio", b64(ima_codes)}, {"codec", "ima"}, {"pred", 5}, {"ix", 9}}), 1, 0},
      {"ima too short", 3, record_of("audio", call_a, {{"audio", b64("ab")}, {"codec", "ima"}}), 0, 0},
      {"not base64", 3, record_of("audio", call_a, {{"audio", "%%%"}}), 0, 0},
      {"the own pay address", 3, record_of("audio", call_a, {{"audio", b64("x")}, {"pay", "1BobPays"}}), 0, 0},
      {"another call", 3, record_of("audio", "c2", {{"audio", b64("x")}}), 0, 0},
      {"a third party", 3, record_of("audio", call_a, {{"audio", b64("x")}, {"handle", "eve"}, {"actor", "eve"}}), 0, 0},
      {"calling", 1, record_of("audio", call_a, {{"audio", b64("x")}}), 0, 0},
      {"ringing", 2, record_of("audio", call_a, {{"audio", b64("x")}}), 0, 0},
      {"leaving a message", 4, record_of("audio", call_a, {{"audio", b64("x")}}), 0, 0},
  };
  for (const row& r : rows) {
    played_pcm.clear();
    played_gsm.clear();
    set_call(r.state);
    deliver(r.record);
    EXPECT_EQ(played_pcm.size(), r.pcm) << r.what;
    EXPECT_EQ(played_gsm.size(), r.gsm) << r.what;
  }
  // The own handle in other letters is the own voice (a call to oneself).
  set_call(phone::call_connected, call_a, "Bob");
  // Peer "Bob", record "BOB" and own handle "bob" count as one here, so the record passes as the
  // peer's and is then dropped as the own voice.
  played_gsm.clear();
  deliver(record_of("audio", call_a, {{"audio", b64("x")}, {"handle", "BOB"}, {"actor", "BOB"}}));
  EXPECT_TRUE(played_gsm.empty());
  set_call(phone::call_connected);
  deliver(record_of("audio", call_a, {{"audio", b64(ima_codes)}, {"codec", "ima"}}));
  ASSERT_EQ(played_pcm.size(), 1u);
  // IMA packs two 4-bit codes into a byte and each becomes a 16-bit sample, so 200 bytes give 800.
  // This record leaves out pred and ix and is decoded all the same.
  EXPECT_EQ(played_pcm[0].size(), ima_codes.size() * 4);
}

// The parts arrive as 3, 1, 2 and then 2 again. The audio follows the part numbers, while ts and
// secs stay those of the part that came first.
TEST_F(incoming, VoiceMessagePartsAreJoinedInOrder) {
  deliver(record_of("invite", call_a));
  // Stale parts are stored all the same.
  EXPECT_TRUE(deliver(record_of("tape", call_a, {{"n", 3}, {"audio", b64("CC")}, {"secs", 7}, {"ts", 1'799'000'000}}),
                      false));
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::call_state, phone::call_idle) << "the first part ends the ringing";
    EXPECT_EQ(phone::status_text, "Message from alice.");
    EXPECT_TRUE(phone::new_message_flag);
    // Remembering the id as declined keeps a late copy of the invite from ringing for a call that
    // has already gone to a message.
    EXPECT_TRUE(phone::holds_id(phone::declined_calls, call_a));
  }
  EXPECT_TRUE(deliver(record_of("tape", call_a, {{"n", 1}, {"audio", b64("AA")}}), false, 0, nullptr, txid_b));
  EXPECT_TRUE(deliver(record_of("tape", call_a, {{"n", 2}, {"audio", b64("BB")}})));
  // A repeated part number reports true, yet the audio keeps "BB": the first copy of a part
  // stands.
  EXPECT_TRUE(deliver(record_of("tape", call_a, {{"n", 2}, {"audio", b64("XX")}})));
  EXPECT_EQ(missed_entries(), 1u);
  std::lock_guard lock(phone::state_mutex);
  ASSERT_EQ(phone::inbox.size(), 1u);
  const phone::inbox_item& item = phone::inbox[0];
  EXPECT_EQ(item.audio, "AABBCC");
  EXPECT_EQ(item.parts.size(), 3u);
  EXPECT_EQ(item.from, "alice");
  EXPECT_EQ(item.txid, txid_a);
  EXPECT_EQ(item.ts, 1'799'000'000);
  EXPECT_EQ(item.secs, 7);
  EXPECT_EQ(item.codec, "gsm");
}

TEST_F(incoming, AVoiceMessageHoldsNoMoreThanAPhoneRecords) {
  const std::size_t gsm_limit = phone::message_bytes_limit("gsm");
  // 65 seconds at 1625 bytes a second, 105'625 bytes in all. The rates for ima and pcm match 8000
  // samples a second at 4 and 16 bits.
  EXPECT_EQ(gsm_limit, 65u * 1625u) << "a minute and a margin of GSM 6.10";
  EXPECT_EQ(phone::message_bytes_limit("ima"), 65u * 4000u);
  EXPECT_EQ(phone::message_bytes_limit("pcm"), 65u * 16000u);
  struct row {
    const char* what;
    std::string codec;
    std::vector<std::size_t> parts;  // the bytes of each part, numbered 1, 2, ...
    // Parts are accepted from the front until the first refusal. In the third row 105'525 + 100
    // just reaches the gsm limit, so the single byte after it is refused.
    std::size_t stored_parts;
  };
  const std::size_t ima_limit = phone::message_bytes_limit("ima");
  const std::vector<row> rows = {
      {"one part at the limit", "gsm", {gsm_limit}, 1},
      {"one part past the limit is no message", "gsm", {gsm_limit + 1}, 0},
      {"the part that would pass the limit", "gsm", {gsm_limit - 100, 100, 1}, 2},
      {"by the codec's bytes", "ima", {ima_limit - 1, 1, 1}, 2},
      {"a number of parts", "gsm", std::vector<std::size_t>(phone::message_parts_limit + 3, 10),
       phone::message_parts_limit},
  };
  for (const row& r : rows) {
    {
      std::lock_guard lock(phone::state_mutex);
      // All rows use the id m1, so a message left in the inbox would take the next row's parts as
      // its own.
      phone::inbox.clear();
    }
    for (std::size_t i = 0; i < r.parts.size(); ++i) {
      const bool stored = deliver(record_of("tape", "m1", {{"n", static_cast<int>(i + 1)}, {"codec", r.codec},
                                                           {"audio", b64(std::string(r.parts[i], 'p'))}}));
      EXPECT_EQ(stored, i < r.stored_parts) << r.what << ", part " << i + 1;
    }
    std::lock_guard lock(phone::state_mutex);
    // A message whose first part is refused must leave no empty entry behind. The checks after
    // this need inbox[0], so the row ends here.
    if (r.stored_parts == 0) {
      EXPECT_TRUE(phone::inbox.empty()) << r.what;
      continue;
    }
    ASSERT_EQ(phone::inbox.size(), 1u) << r.what;
    EXPECT_EQ(phone::inbox[0].parts.size(), r.stored_parts) << r.what;
    EXPECT_LE(phone::inbox[0].audio.size(), phone::message_bytes_limit(r.codec)) << r.what;
  }
  // A message kept from before, already past the bound, takes no further part.
  {
    std::lock_guard lock(phone::state_mutex);
    phone::inbox.clear();
    // This entry has audio but an empty list of parts, so the bound has to be judged by the bytes
    // already held and not by adding up parts.
    phone::inbox.push_back({"m2", "alice", std::string(gsm_limit + 10, 'x'), "gsm", "", 0, 0, {}});
  }
  EXPECT_FALSE(deliver(record_of("tape", "m2", {{"n", 2}, {"audio", b64("AA")}})));
}

TEST_F(incoming, FurtherPartsOfAMessageAreWrittenTogetherLater) {
  namespace fs = std::filesystem;
  const fs::path settings = phone::settings_file_path();
  EXPECT_TRUE(deliver(record_of("tape", "m1", {{"n", 1}, {"audio", b64("AA")}})));
  EXPECT_FALSE(fs::exists(settings)) << "the delivering thread writes nothing itself";
  phone::save_if_pending();
  ASSERT_TRUE(fs::exists(settings)) << "a new message is written by the next pass";
  // Removing the file makes each later write visible, as it can exist again only if the store was
  // written.
  fs::remove(settings);
  for (int n = 2; n <= 20; ++n) EXPECT_TRUE(deliver(record_of("tape", "m1", {{"n", n}, {"audio", b64("BB")}})));
  EXPECT_FALSE(fs::exists(settings)) << "no rewrite of the store for each further part";
  // Written at most once per interval, and not at all when nothing waits.
  phone::save_if_pending();
  EXPECT_FALSE(fs::exists(settings));
  // The nineteen further parts have been waiting since the last write. Once a full interval has
  // passed, a single pass writes them.
  phone::test_clock_advance(phone::deferred_save_interval_ms);
  phone::save_if_pending();
  ASSERT_TRUE(fs::exists(settings)) << "the waiting parts are written together";

  fs::remove(settings);
  // The interval has passed again but no part came in between, so a file here would mean the store
  // is rewritten without need.
  phone::test_clock_advance(phone::deferred_save_interval_ms);
  phone::save_if_pending();
  EXPECT_FALSE(fs::exists(settings));
}

TEST_F(incoming, VoiceMessagesThatAreNotStored) {
  {
    std::lock_guard lock(phone::state_mutex);
    phone::heard_ids = {"heard"};
    phone::tomb_ids = {"gone"};
    phone::saved_list.push_back({1, "heard", "alice", "AA", "gsm", ""});
    // One saved entry has an empty txid and this one has "short", which does not count as a txid
    // either. Both are replaced by the txid of the record that arrives, though the message itself
    // is not stored again.
    phone::saved_list.push_back({2, "gone", "alice", "AA", "gsm", "short"});
  }
  EXPECT_FALSE(deliver(record_of("tape", "heard", {{"audio", b64("A")}})));
  EXPECT_FALSE(deliver(record_of("tape", "gone", {{"audio", b64("A")}}), true, 0, nullptr, txid_b));
  EXPECT_FALSE(deliver(record_of("tape", "empty", {{"audio", ""}})));
  // One post for each of the two saved entries that changed; the tape with empty audio changes
  // nothing and posts nothing.
  EXPECT_EQ(test_support::count_posts(phone::msg_lists_changed), 2);
  std::lock_guard lock(phone::state_mutex);
  EXPECT_TRUE(phone::inbox.empty());
  EXPECT_EQ(phone::saved_list[0].txid, txid_a) << "a saved message without a txid takes the carrying one";
  EXPECT_EQ(phone::saved_list[1].txid, txid_b);
}

TEST_F(incoming, AVoiceMessageWithoutAHandleIsFromSomeone) {
  EXPECT_TRUE(deliver(record_of("tape", "m1", {{"handle", ""}, {"audio", b64("A")}, {"codec", ""}})));
  std::lock_guard lock(phone::state_mutex);
  ASSERT_EQ(phone::inbox.size(), 1u);
  // The inbox keeps the handle as it came, empty. "someone" is put in only for the status line and
  // the call log.
  EXPECT_EQ(phone::inbox[0].from, "");
  EXPECT_EQ(phone::inbox[0].codec, "gsm");
  EXPECT_EQ(phone::status_text, "Message from someone.");
  ASSERT_EQ(phone::call_log.size(), 1u);
  EXPECT_EQ(phone::call_log[0].from, "someone");
}

TEST_F(incoming, ABlockedSendersVoiceMessageEndsItsRinging) {
  deliver(record_of("invite", call_a));
  {
    std::lock_guard lock(phone::state_mutex);
    // The caller is blocked only after the phone has begun to ring, so the invite was accepted
    // normally and the tape has to end the ring while its audio is refused.
    phone::blocked_handles = {"alice"};
  }
  EXPECT_FALSE(deliver(record_of("tape", call_a, {{"audio", b64("A")}})));
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::call_state, phone::call_idle);
  EXPECT_TRUE(phone::inbox.empty());
  EXPECT_EQ(phone::status_text, phone::status_divert_after_ten);
}

// Records that must change nothing at all: the state, the lists and the status stay as they were.
TEST_F(incoming, RecordsThatChangeNothing) {
  // Each row breaks a single thing in a record that is otherwise complete. Numbers are not
  // converted from text or rounded, and 1LL << 40 is past the range of a 32-bit integer.
  struct row {
    const char* what;
    json record;
    bool verifies = true;
  };
  const row rows[] = {
      {"another type", record_of("invite", call_a, {{"type", "greet"}})},
      {"another protocol", record_of("invite", call_a, {{"protocol", "VL-Art"}})},
      {"no protocol", record_of("invite", call_a, {{"protocol", nullptr}})},
      {"a pubkey of another type", record_of("invite", call_a, {{"pubkey", 12}})},
      {"a kind of another type", record_of("invite", call_a, {{"kind", json::array({"invite"})}})},
      {"an id of another type", record_of("hangup", call_a, {{"id", 1}})},
      {"a part number of another type", record_of("tape", "m1", {{"audio", b64("A")}, {"n", "1"}})},
      {"a fractional part number", record_of("tape", "m1", {{"audio", b64("A")}, {"n", 1.5}})},
      {"secs out of range", record_of("tape", "m1", {{"audio", b64("A")}, {"secs", 1LL << 40}})},
      {"ts as text", record_of("tape", "m1", {{"audio", b64("A")}, {"ts", "1"}})},
      {"a failed verification", record_of("invite", call_a), false},
      {"not an object", json::array({"invite"})},
  };
  for (const row& r : rows) {
    set_call(phone::call_connected, call_a);
    {
      std::lock_guard lock(phone::state_mutex);
      phone::status_text = "before";
    }
    // Set for each row, so the one failed verification does not carry over into the row after it.
    test_support::fake().records_verify = r.verifies;
    EXPECT_FALSE(deliver(r.record)) << r.what;
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::call_state, phone::call_connected) << r.what;
    EXPECT_EQ(phone::status_text, "before") << r.what;
    EXPECT_TRUE(phone::inbox.empty()) << r.what;
    EXPECT_TRUE(phone::declined_calls.ids.empty()) << r.what;
  }
  // The same hangup with right types ends the call, so the rows above were dropped for their faults alone.
  test_support::fake().records_verify = true;
  deliver(record_of("hangup", call_a));
  EXPECT_EQ(state(), phone::call_idle);
}

TEST_F(incoming, TheCallLogKeepsItsNewestEighty) {
  std::lock_guard lock(phone::state_mutex);
  // Ids 0 to 80 make 81 entries, so the oldest, caller0, drops out and caller1 moves to the front.
  // The function is called with state_mutex held.
  for (int i = 0; i < 81; ++i) phone::log_missed_call("caller" + std::to_string(i), "id" + std::to_string(i));
  ASSERT_EQ(phone::call_log.size(), 80u);
  EXPECT_EQ(phone::call_log.front().from, "caller1");
  // An empty caller name adds no entry; had it added one, caller1 would have been pushed out.
  phone::log_missed_call("", "x");
  EXPECT_EQ(phone::call_log.size(), 80u);
  // id80 is already in the log, so this call is not entered again and the newest entry keeps its
  // first name.
  phone::log_missed_call("again", "id80");
  EXPECT_EQ(phone::call_log.back().from, "caller80");
}

TEST_F(incoming, CallEntriesRunFromTheOwnHandleToThePeer) {
  std::lock_guard lock(phone::state_mutex);
  phone::peer_handle = "alice";
  phone::invite_txid = txid_a;
  phone::fee_total = 140;
  phone::call_started_at = 1'800'000'000 - 42;
  // -1 asks for the length to be worked out: from the start time if there is one, 42 seconds here,
  // and otherwise from recorded_secs, 9 in the next call. Any other length given here is used as
  // it is.
  phone::log_call(-1);
  phone::call_started_at = 0;
  phone::recorded_secs = 9;
  phone::log_call(-1);
  phone::log_call(5);
  phone::peer_handle.clear();
  // Without a peer handle nothing is logged, so the four calls leave three entries.
  phone::log_call(5);
  ASSERT_EQ(phone::call_log.size(), 3u);
  EXPECT_EQ(phone::call_log[0].secs, 42);
  EXPECT_EQ(phone::call_log[1].secs, 9);
  EXPECT_EQ(phone::call_log[2].secs, 5);
  for (const phone::call_item& entry : phone::call_log) {
    EXPECT_EQ(entry.from, "bob");
    EXPECT_EQ(entry.to, "alice");
    EXPECT_EQ(entry.sats, 140);
    EXPECT_EQ(entry.txid, txid_a);
    EXPECT_FALSE(entry.missed);
  }
}

}  // namespace
