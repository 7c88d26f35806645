// The calling side of a call, driven by the test clock with a scripted wallet, a fake sound system and a local
// network for the callee's phone record: the dial's checks and its call, ringing out with the box and the
// greeting, ringing in with the answer-phone, answering and hanging up, the toll cadence, and the races in which a
// call arrives while a dial pays its toll or while a hang-up is being sent.
#include "phone/calling.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "identity/ecies.hpp"
#include "phone/audio/audio_locks.hpp"
#include "phone/audio/microphone.hpp"
#include "phone/audio/playback.hpp"
#include "phone/call_hooks.hpp"
#include "phone/call_messages_in.hpp"
#include "phone/settings.hpp"
#include "phone/tolls.hpp"
#include "phone/tx_inbox.hpp"
#include "phone/web_client.hpp"
#include "phone/window_events.hpp"
#include "phone/worker_threads.hpp"
#include "phone_call_fixture.hpp"
#include "support/fake_sound.hpp"
#include "support/program_window.hpp"
#include "support/localnet_fixture.hpp"

namespace {

using nlohmann::json;
namespace tsup = test_support;

const std::string alice_address = "1AlicePaysXXXXXXXXXXXXXXXXXXXXXX";
const std::string greet26 = "1GreetAddressXXXXXXXXXXXXX";
const std::string memo_text = R"({"protocol":"VL-Phone","type":"toll"})";

// What the hooks saw and answer.
std::vector<bool> tapes_sent;
int voice_resets = 0;
std::string greeting_audio, greeting_codec = "gsm";
std::vector<std::string> greeting_asks;
bool question_answer = true;
std::vector<std::string> questions;

void record_tape(bool hang_up) { tapes_sent.push_back(hang_up); }
void count_voice_reset(bool) { ++voice_resets; }
std::string scripted_greeting(const std::string& address, const std::string& signer, std::string* codec) {
  greeting_asks.push_back(address + " " + signer);
  if (codec != nullptr) *codec = greeting_codec;
  return greeting_audio;
}
bool scripted_question(const std::string& caption, const std::string& text) {
  questions.push_back(caption + "|" + text);
  return question_answer;
}

struct call_view {
  std::int32_t state;
  std::string id, peer, caption, status;
};
call_view view() {
  std::lock_guard lock(phone::state_mutex);
  return {phone::call_state, phone::call_id, phone::peer_handle, phone::call_caption, phone::status_text};
}

struct calling : phone_test::call_fixture {
  tsup::localnet_fixture net;
  const phone::call_hooks hooks{nullptr, nullptr, nullptr, &record_tape, &scripted_greeting, &count_voice_reset};
  signer::key carol_key = signer::key::random();

  void SetUp() override {
    {
      std::lock_guard lock(tsup::fake_mutex());
      tsup::fake() = tsup::fake_script{};  // cases of one test start afresh too
    }
    call_fixture::SetUp();
    phone::close_host_session();
    phone::backoff_deadline = 0;
    tsup::install_fake_sound();
    tsup::fake_sound_set_speakers({{"spk", "Speakers"}});
    phone::install_call_hooks(&hooks);
    phone::set_price_question(&scripted_question);
    tapes_sent.clear();
    voice_resets = 0;
    greeting_audio.clear();
    greeting_codec = "gsm";
    greeting_asks.clear();
    questions.clear();
    question_answer = true;
    {
      std::lock_guard lock(tsup::fake_mutex());
      tsup::fake().recipients = {{"alice", alice_address}};
      tsup::fake().pki_keys = {{"alice", peer_pub}};
      tsup::fake().main_address = "1BobPays";
    }
    set_alias("bob");
    {
      std::lock_guard lock(phone::state_mutex);
      phone::answer_phone_on = false;
      phone::notify_mode = 0;
    }
    clear_play_queue();
  }
  void TearDown() override {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::call_state = phone::call_idle;
      phone::call_id.clear();
    }
    // Every worker sees the idle phone at its next step and returns.
    for (int i = 0; i < 2000 && phone::workers_running() > 0; ++i) {
      wait_for_workers_asleep();
      phone::test_clock_advance(100);
    }
    EXPECT_EQ(phone::workers_running(), 0);
    phone::audio::close_microphone();
    phone::set_price_question(nullptr);
    phone::install_call_hooks(nullptr);
    tsup::remove_fake_sound();
    set_alias("");
    phone::close_host_session();
    call_fixture::TearDown();
  }

  static void set_alias(const std::string& alias) {
    std::lock_guard lock(phone::wallet_mutex);
    phone::paymail_alias = alias;
  }
  static void clear_play_queue() {
    std::lock_guard lock(phone::audio::audio_mutex);
    phone::audio::play_queue.clear();
  }
  static std::size_t queued_sounds() {
    std::lock_guard lock(phone::audio::audio_mutex);
    return phone::audio::play_queue.size();
  }
  void answer_lookup(const std::string& body) {
    net.fault("bsvalias_id", {{"status", 200}, {"body", body}, {"content_type", "application/json"}});
  }
  // Waits (in real time, bounded at about 20 s: a loaded machine can hold a woken worker off its core for seconds)
  // until every worker is parked on the test clock.
  static void wait_for_workers_asleep() {
    for (int i = 0; i < 20000 && !phone::test_clock_wait_for_parked(phone::workers_running(), 1); ++i) {
    }
  }
  // Moves the test clock on in steps of 100 ms, each once every worker is parked; the distinct status texts seen.
  static std::vector<std::string> drive(std::uint64_t ms) {
    std::vector<std::string> seen;
    for (std::uint64_t t = 0; t < ms; t += 100) {
      wait_for_workers_asleep();
      phone::test_clock_advance(100);
      wait_for_workers_asleep();
      const std::string s = view().status;
      if (seen.empty() || seen.back() != s) seen.push_back(s);
    }
    return seen;
  }
  static std::vector<tsup::sent_payment> payments() {
    std::lock_guard lock(tsup::fake_mutex());
    return tsup::fake().payments;
  }
  static std::vector<tsup::sent_payload> payloads() {
    std::lock_guard lock(tsup::fake_mutex());
    return tsup::fake().payloads;
  }
  // The call record a payload carried, opened with the key it was sealed to.
  static json opened(const tsup::sent_payload& p, const signer::key& to) {
    const json envelope = json::parse(p.payload);
    std::string text;
    EXPECT_TRUE(identity::ecies_open(envelope["pmessage1"].get<std::string>(), phone_test::key_hex(to), text));
    return json::parse(text);
  }
  std::vector<std::string> sent_kinds() {
    std::vector<std::string> kinds;
    for (const auto& p : payloads()) kinds.push_back(opened(p, peer_key)["kind"].get<std::string>());
    return kinds;
  }
  // A call of this phone in the given state with alice.
  void set_call(std::int32_t state, const std::string& id = "00000000000000a1") {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = state;
    phone::call_id = id;
    phone::peer_handle = "alice";
    phone::peer_pay_address = alice_address;
    phone::peer_pubkey = peer_pub;
    phone::call_started_at = phone::unix_time();
    phone::ring_stop = false;
  }
  // An invite from carol as the inbox hands it over.
  json carol_invite(const std::string& id) {
    return {{"protocol", "VL-Phone"}, {"type", "vp"}, {"location", "vphone"}, {"kind", "invite"}, {"id", id},
            {"handle", "carol"}, {"actor", "carol"}, {"pay", "1CarolPays"}, {"ts", phone::unix_time()},
            {"pubkey", signer::hex(carol_key.pubkey)}, {"sig", "x"}};
  }
};

TEST_F(calling, EachDialCheckStopsBeforeAnythingIsPaidOrSent) {
  struct dial_case {
    const char* what;
    std::string typed;
    std::function<void()> arrange;
    std::string status;
  } cases[] = {
      {"nothing typed", "", [] {}, phone::status_type_a_handle},
      {"only spaces and at signs", "  @@ ", [] {}, phone::status_type_a_handle},
      {"a message on its way", "alice", [] { std::lock_guard l(phone::state_mutex); phone::message_in_flight = true; },
       phone::status_still_sending_message},
      {"not connected", "alice", [] { std::lock_guard l(tsup::fake_mutex()); tsup::fake().connected = false; },
       phone::status_connect_first},
      {"no published handle", "alice", [] { set_alias(""); }, phone::status_connect_first},
      {"no microphone", "alice", [] { tsup::fake_sound_set_microphone(false); }, phone::status_needs_microphone},
      {"no speakers", "alice", [] { tsup::fake_sound_set_speakers({}); }, phone::status_needs_microphone},
      {"unknown handle", "carol", [] {}, "could not resolve that handle"},
      {"no identity key", "alice", [] { std::lock_guard l(tsup::fake_mutex()); tsup::fake().pki_keys.clear(); },
       "No paymail key for alice."},
      {"a price of 5 declined", "alice", [this] { answer_lookup(R"({"phoneFee":5})"); question_answer = false; },
       phone::status_call_cancelled},
      {"the first toll fails", "alice",
       [] { std::lock_guard l(tsup::fake_mutex()); tsup::fake().payment_replies = {"error: nothing to spend"}; },
       phone::status_not_enough_for_fee},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.arrange();
    phone::dial_worker(c.typed);
    EXPECT_EQ(view().status, c.status);
    EXPECT_EQ(view().state, phone::call_idle);
    EXPECT_TRUE(view().id.empty());
    EXPECT_TRUE(payloads().empty());
    const bool toll_tried = std::string(c.what) == "the first toll fails";
    EXPECT_EQ(payments().size(), toll_tried ? 1u : 0u);
    EXPECT_EQ(phone::workers_running(), 0);
    if (std::string(c.what) != "a price of 5 declined") {
      EXPECT_TRUE(questions.empty());
      continue;
    }
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Quorvane|alice charges 5 sats a second.\nThe first 10 seconds are paid before they "
                            "answer.\n\nCall them?");
  }
}

TEST_F(calling, ADialPaysTheFirstTollSendsTheInviteAndTollsEveryTenSeconds) {
  answer_lookup(R"({"phoneFee":7,"greetAddress":")" + greet26 + R"("})");
  {
    std::lock_guard l(tsup::fake_mutex());
    tsup::fake().ready_coins = 39;
  }
  phone::dial_worker(" @alice@veltrio.test  ");
  ASSERT_EQ(questions.size(), 1u) << "a price above 1 asks";

  const call_view v = view();
  EXPECT_EQ(v.state, phone::call_calling);
  EXPECT_EQ(v.peer, "alice");
  EXPECT_EQ(v.caption, "Calling  alice");
  EXPECT_EQ(v.id.size(), 16u);
  EXPECT_EQ(v.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(voice_resets, 1);
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::peer_greet_address, greet26);
    EXPECT_EQ(phone::own_handle, "bob");
    EXPECT_EQ(phone::own_pay_address, "1BobPays");
  }
  // The toll went out before the invite.
  ASSERT_EQ(payments().size(), 1u);
  EXPECT_EQ(payments()[0].address, alice_address);
  EXPECT_EQ(payments()[0].satoshis, 70);
  EXPECT_EQ(payments()[0].data, memo_text);
  ASSERT_EQ(payloads().size(), 1u);
  EXPECT_EQ(payloads()[0].destination, alice_address);
  EXPECT_TRUE(payloads()[0].careful);
  const json invite = opened(payloads()[0], peer_key);
  EXPECT_EQ(invite["kind"], "invite");
  EXPECT_EQ(invite["id"], v.id);

  // Ringing out, the service fee and, with 39 coins ready, a coin preparation.
  const auto statuses = drive(14'900);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Ringing  1"), statuses.end());
  EXPECT_EQ(statuses.back(), "Ringing  5");
  const auto paid = payments();
  ASSERT_EQ(paid.size(), 3u) << "the first toll, the service fee and one toll ten seconds after the invite";
  std::vector<std::int64_t> to_alice;
  for (const auto& p : paid)
    if (p.address == alice_address) to_alice.push_back(p.satoshis);
  EXPECT_EQ(to_alice, (std::vector<std::int64_t>{70, 70}));
  EXPECT_EQ(net.requests("maker_rate"), 1u);
  {
    std::lock_guard l(tsup::fake_mutex());
    EXPECT_EQ(std::count(tsup::fake().calls.begin(), tsup::fake().calls.end(), "prepare_call_coins"), 1);
  }

  drive(100);
  // Hung up 15 s after the invite: a hangup to alice and no further toll.
  phone::hang_up();
  EXPECT_EQ(view().state, phone::call_idle);
  EXPECT_EQ(view().status, phone::status_hung_up);
  EXPECT_EQ(view().caption, "");
  EXPECT_EQ(sent_kinds(), (std::vector<std::string>{"invite", "hangup"}));
  drive(20'000);
  EXPECT_EQ(payments().size(), 3u);
  EXPECT_EQ(phone::workers_running(), 0);
  EXPECT_TRUE(phone::call_log.empty()) << "a call that never connected logs nothing on the caller's side";
}

TEST_F(calling, APriceOfOneAsksNothingAndAFailedInviteLeavesThePhoneIdle) {
  answer_lookup(R"({"phoneFee":1})");
  {
    std::lock_guard l(tsup::fake_mutex());
    tsup::fake().payload_replies = {"error: broadcast failed"};
  }
  phone::dial_worker("alice");
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(view().state, phone::call_idle);
  EXPECT_EQ(view().caption, "");
  EXPECT_EQ(view().status, "error: broadcast failed") << "what the send reported";
  ASSERT_EQ(payments().size(), 1u) << "the first toll stays paid";
  EXPECT_EQ(payments()[0].satoshis, 10);
  EXPECT_EQ(phone::workers_running(), 0);
}

TEST_F(calling, RingingOutTheBoxAndTheGreeting) {
  struct ring_out_case {
    const char* what;
    std::uint64_t box_at_ms;  // 0: none
    std::string greeting;
    std::string last_ring;
    bool greeting_asked;
  } cases[] = {
      {"box during the first ring lets three rings play", 500, std::string(3250, 'g'), "Ringing  3", true},
      {"box during the sixth ring ends the ringing at once", 15'500, std::string(1625, 'g'), "Ringing  6", true},
      {"no box: ten rings, a greeting that does not load", 0, "", "Ringing  10", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    set_call(phone::call_calling);
    {
      std::lock_guard lock(phone::state_mutex);
      phone::peer_greet_address = greet26;
    }
    greeting_audio = c.greeting;
    phone::start_worker([] { phone::ring_out_worker("00000000000000a1"); });
    std::vector<std::string> seen;
    if (c.box_at_ms != 0) {
      seen = drive(c.box_at_ms);
      phone::ring_stop = true;  // what a received box does
    }
    const auto rest = drive(45'000);
    seen.insert(seen.end(), rest.begin(), rest.end());
    std::vector<std::string> rings;
    for (const auto& s : seen)
      if (s.rfind("Ringing", 0) == 0) rings.push_back(s);
    ASSERT_FALSE(rings.empty());
    EXPECT_EQ(rings.back(), c.last_ring);
    EXPECT_EQ(greeting_asks, (std::vector<std::string>{greet26 + " " + peer_pub}));
    if (!c.greeting.empty()) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), phone::status_their_greeting), seen.end());
    }
    EXPECT_EQ(view().state, phone::call_leaving_message);
    EXPECT_EQ(view().status, phone::status_leave_a_message);
    EXPECT_TRUE(phone::ring_stop.load());
    EXPECT_EQ(voice_resets, 1);
    EXPECT_EQ(phone::workers_running(), 0);
  }
}

TEST_F(calling, WithoutAGreetingAddressTheBeepFollowsAndAnAcceptStopsTheGreeting) {
  set_call(phone::call_calling);
  phone::start_worker([] { phone::ring_out_worker("00000000000000a1"); });
  drive(33'000);
  EXPECT_TRUE(greeting_asks.empty());
  EXPECT_EQ(view().state, phone::call_leaving_message);

  // An accept while the greeting plays: the greeting stops at once and the call is connected.
  TearDown();
  SetUp();
  set_call(phone::call_calling);
  {
    std::lock_guard lock(phone::state_mutex);
    phone::peer_greet_address = greet26;
  }
  greeting_audio = std::string(16'250, 'g');  // ten seconds
  phone::start_worker([] { phone::ring_out_worker("00000000000000a1"); });
  drive(31'000);
  EXPECT_EQ(view().status, phone::status_their_greeting);
  EXPECT_GT(queued_sounds(), 0u);
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_connected;  // what a received accept does
  }
  drive(200);
  EXPECT_EQ(phone::workers_running(), 0);
  EXPECT_EQ(queued_sounds(), 0u);
  EXPECT_EQ(view().state, phone::call_connected);
}

TEST_F(calling, RingingInAndTheAnswerPhone) {
  struct ring_in_case {
    const char* what;
    bool answer_phone;
    std::int32_t notify;
    std::size_t tones;
    bool diverted;
    std::uint64_t over_after_ms;
  } cases[] = {
      {"answer-phone on: diverts when the fourth ring is due", true, 0, 3, true, 9'000},
      {"answer-phone off: ten rings, then the call ends as missed", false, 1, 10, false, 30'000},
      {"silent ringing keeps the timing and the diversion", true, 2, 0, true, 9'000},
      {"notifications off ring silently too", false, 3, 0, false, 30'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    set_call(phone::call_ringing);
    {
      std::lock_guard lock(phone::state_mutex);
      phone::answer_phone_on = c.answer_phone;
      phone::notify_mode = c.notify;
    }
    phone::ring_started = true;
    phone::start_worker(&phone::ring_in_worker);
    drive(c.over_after_ms - 100);
    EXPECT_EQ(phone::workers_running(), 1) << "still ringing";
    drive(100);
    EXPECT_EQ(phone::workers_running(), 0);
    EXPECT_FALSE(phone::ring_started.load());
    EXPECT_EQ(queued_sounds(), c.tones);
    // Whether diverted or not, the call is over and logged as missed: a later invite may ring.
    EXPECT_EQ(view().state, phone::call_idle);
    EXPECT_TRUE(view().caption.empty());
    ASSERT_EQ(phone::call_log.size(), 1u);
    EXPECT_TRUE(phone::call_log[0].missed);
    if (c.diverted) {
      EXPECT_EQ(view().status, phone::status_sent_to_answer_phone);
      EXPECT_EQ(sent_kinds(), (std::vector<std::string>{"box"}));
      ASSERT_EQ(phone::call_log.size(), 1u);
      EXPECT_TRUE(phone::call_log[0].missed);
      EXPECT_EQ(phone::call_log[0].id, "00000000000000a1");
    } else {
      EXPECT_EQ(view().status, "Calls will divert to your answer-phone after ten rings.");
      EXPECT_TRUE(payloads().empty()) << "the caller is told nothing";
    }
  }
}

TEST_F(calling, AnsweringARingingCall) {
  // No microphone: the call keeps ringing.
  set_call(phone::call_ringing);
  tsup::fake_sound_set_microphone(false);
  phone::answer_worker();
  EXPECT_EQ(view().state, phone::call_ringing);
  EXPECT_EQ(view().status, phone::status_needs_microphone);
  tsup::fake_sound_set_microphone(true);

  // The accept does not go out: still ringing, with the send's report.
  {
    std::lock_guard l(tsup::fake_mutex());
    tsup::fake().payload_replies = {"hold: waiting for a confirmed coin"};
  }
  phone::answer_worker();
  EXPECT_EQ(view().state, phone::call_ringing);
  EXPECT_EQ(view().status, phone::status_holding_for_coin);

  phone::answer_worker();
  EXPECT_EQ(view().state, phone::call_connected);
  EXPECT_EQ(view().status, "Connected.");
  EXPECT_TRUE(phone::ring_stop.load());
  ASSERT_EQ(payloads().size(), 2u);
  const json accept = opened(payloads()[1], peer_key);
  EXPECT_EQ(accept["kind"], "accept");
  EXPECT_EQ(accept["id"], "00000000000000a1");

  // Answering when nothing rings does nothing.
  phone::answer_worker();
  EXPECT_EQ(payloads().size(), 2u);
}

TEST_F(calling, HangingUpInEachState) {
  struct hang_up_case {
    std::int32_t state;
    std::vector<std::string> sent;
    std::int32_t after;
    std::size_t log_entries;
    bool missed;
  } cases[] = {
      {phone::call_idle, {}, phone::call_idle, 0, false},
      {phone::call_calling, {"hangup"}, phone::call_idle, 0, false},
      {phone::call_ringing, {"hangup"}, phone::call_idle, 1, true},
      {phone::call_connected, {"hangup"}, phone::call_idle, 1, false},
      {phone::call_leaving_message, {}, phone::call_leaving_message, 0, false},
      {phone::call_recording_greeting, {}, phone::call_recording_greeting, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    TearDown();
    SetUp();
    set_call(c.state);
    phone::test_clock_advance(42'000);
    phone::hang_up();
    EXPECT_EQ(sent_kinds(), c.sent);
    EXPECT_EQ(view().state, c.after);
    EXPECT_EQ(phone::call_log.size(), c.log_entries);
    if (c.log_entries == 1) {
      EXPECT_EQ(phone::call_log[0].missed, c.missed);
      if (!c.missed) {
        EXPECT_EQ(phone::call_log[0].secs, 42);
      }
    }
    if (!c.sent.empty()) {
      EXPECT_EQ(view().status, phone::status_hung_up);
    }
    EXPECT_EQ(tapes_sent, c.state == phone::call_leaving_message ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_EQ(phone::stop_recording.load(), c.state == phone::call_recording_greeting);
    EXPECT_TRUE(c.state == phone::call_idle || phone::ring_stop.load());
  }
}

// The table in force with the payments wrapped, so that a test acts at the racy moment: right after a payment or a
// call message went out.
phone::service_table wrapped;
phone::service_table original;
std::function<void()> at_racy_moment;
void interfere() {
  if (at_racy_moment) std::exchange(at_racy_moment, nullptr)();
}
std::string pay_and_interfere(const std::string& a, std::int64_t s, const std::string& d) {
  const std::string reply = original.send_to_address(a, s, d);
  interfere();
  return reply;
}
std::string send_and_interfere(const std::string& a, const std::string& p, bool careful, const std::string& second) {
  const std::string reply = original.send_phone_payload(a, p, careful, second);
  interfere();
  return reply;
}
void install_interference() {
  original = phone::services();
  wrapped = original;
  wrapped.send_to_address = &pay_and_interfere;
  wrapped.send_phone_payload = &send_and_interfere;
  phone::install_services(&wrapped);
}

TEST_F(calling, ACallThatArrivesWhileTheFirstTollIsPaidKeepsThePhone) {
  install_interference();
  answer_lookup("{}");
  at_racy_moment = [this] { phone::handle_phone_message(carol_invite("00000000000000c1"), true, "", 0); };
  phone::dial_worker("alice");
  const call_view v = view();
  EXPECT_EQ(v.state, phone::call_ringing);
  EXPECT_EQ(v.id, "00000000000000c1");
  EXPECT_EQ(v.peer, "carol");
  EXPECT_EQ(v.caption, "Incoming  carol");
  EXPECT_EQ(v.status, phone::status_call_cancelled);
  EXPECT_EQ(payments().size(), 1u) << "the toll went out";
  EXPECT_TRUE(payloads().empty()) << "no invite";
  EXPECT_EQ(phone::workers_running(), 0);
  phone::install_services(nullptr);
}

// A broadcast may hold the wallet for a minute. After the toll the dial asks the wallet for the caller's handle
// without holding state_mutex, which the windows need to paint: while the wallet is busy the state stays free, and
// the dial carries on once the wallet is.
TEST_F(calling, TheDialWaitsForABusyWalletWithoutHoldingTheState) {
  install_interference();
  answer_lookup(R"({"phoneFee":1})");
  {
    std::lock_guard l(tsup::fake_mutex());
    tsup::fake().payload_replies = {"error: broadcast failed"};  // the call ends at its invite
  }
  auto wallet_asks = [] {
    std::lock_guard l(tsup::fake_mutex());
    return std::count(tsup::fake().calls.begin(), tsup::fake().calls.end(), "load_wallet");
  };
  auto within = [](const std::function<bool()>& done) {
    return tsup::wait_until(done, std::chrono::seconds(30));
  };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> wallet_busy{false};
  std::thread broadcast;
  at_racy_moment = [&] {
    broadcast = std::thread([&wallet_busy, released] {
      std::unique_lock lock(phone::wallet_mutex);
      wallet_busy = true;
      released.wait();
    });
    while (!wallet_busy) std::this_thread::yield();
  };
  std::thread dial([] { phone::dial_worker("alice"); });
  ASSERT_TRUE(within([&] { return wallet_busy.load(); }));
  const auto asks_before = wallet_asks();

  std::unique_lock state(phone::state_mutex, std::defer_lock);
  const bool state_free = within([&] { return state.try_lock(); });
  release.set_value();
  // Held by this thread now: the dial's question to the wallet does not wait for it.
  const bool asked_meanwhile = state_free && within([&] { return wallet_asks() > asks_before; });
  if (state.owns_lock()) state.unlock();
  dial.join();
  broadcast.join();
  EXPECT_TRUE(state_free) << "the dial held state_mutex while the wallet was busy";
  EXPECT_TRUE(asked_meanwhile) << "the dial asked the wallet only under state_mutex";
  EXPECT_EQ(view().state, phone::call_idle);
  EXPECT_EQ(view().status, "error: broadcast failed");
  phone::install_services(nullptr);
}

TEST_F(calling, AnEarlierHangUpNeverEndsALaterCall) {
  install_interference();
  // The user hangs up a call that rings out; while the hangup is being sent, carol's invite takes the phone.
  set_call(phone::call_calling);
  at_racy_moment = [this] { phone::handle_phone_message(carol_invite("00000000000000c2"), true, "", 0); };
  phone::hang_up();
  EXPECT_EQ(sent_kinds(), (std::vector<std::string>{"hangup"}));
  call_view v = view();
  EXPECT_EQ(v.state, phone::call_ringing);
  EXPECT_EQ(v.id, "00000000000000c2");
  EXPECT_EQ(v.caption, "Incoming  carol");

  // A hang-up for a call id that is no longer the call's does nothing at all.
  phone::hang_up("00000000000000a1");
  EXPECT_EQ(view().state, phone::call_ringing);
  EXPECT_EQ(payloads().size(), 1u);
  phone::install_services(nullptr);
}

TEST_F(calling, TollsEveryTenSecondsAndAFailedTollEndsOnlyItsOwnCall) {
  set_call(phone::call_connected);
  phone::start_worker([] { phone::toll_worker({250, alice_address, "00000000000000a1"}); });
  drive(9'900);
  EXPECT_TRUE(payments().empty());
  drive(100);
  ASSERT_EQ(payments().size(), 1u);
  EXPECT_EQ(payments()[0].satoshis, 1000);
  EXPECT_EQ(payments()[0].data, memo_text);
  drive(20'000);
  EXPECT_EQ(payments().size(), 3u);

  // A toll that takes four seconds to pay does not push the later ones back: they stay due every ten seconds.
  install_interference();
  at_racy_moment = [] { phone::test_clock_advance(4'000); };
  drive(10'000);
  ASSERT_EQ(payments().size(), 4u);
  drive(5'900);
  EXPECT_EQ(payments().size(), 4u);
  drive(100);
  EXPECT_EQ(payments().size(), 5u);
  phone::install_services(&original);

  // The next toll fails: "Their fee did not send.", then the hang-up of the call.
  {
    std::lock_guard l(tsup::fake_mutex());
    tsup::fake().payment_replies = {"error: nothing to spend"};
  }
  drive(10'000);
  EXPECT_EQ(view().state, phone::call_idle);
  EXPECT_EQ(view().status, phone::status_hung_up);
  EXPECT_EQ(sent_kinds(), (std::vector<std::string>{"hangup"}));
  EXPECT_EQ(phone::workers_running(), 0);

  // A call whose id changes stops paying: its worker ends within a second, without a payment, even when the
  // change comes just before a toll falls due.
  const std::size_t paid = payments().size();
  set_call(phone::call_calling, "00000000000000b1");
  phone::start_worker([] { phone::toll_worker({7, alice_address, "00000000000000b1"}); });
  drive(9'900);
  set_call(phone::call_calling, "00000000000000b2");
  drive(phone::toll_wait_step_ms);
  EXPECT_EQ(phone::workers_running(), 0);
  EXPECT_EQ(payments().size(), paid);

  // A toll that fails while another call took the phone ends nothing but its own worker.
  install_interference();
  set_call(phone::call_leaving_message, "00000000000000b3");
  {
    std::lock_guard l(tsup::fake_mutex());
    tsup::fake().payment_replies = {"error: nothing to spend"};
  }
  at_racy_moment = [this] { phone::handle_phone_message(carol_invite("00000000000000c3"), true, "", 0); };
  phone::start_worker([] { phone::toll_worker({7, alice_address, "00000000000000b3"}); });
  drive(10'000);
  EXPECT_EQ(phone::workers_running(), 0);
  EXPECT_EQ(view().state, phone::call_ringing);
  EXPECT_EQ(view().id, "00000000000000c3");
  EXPECT_EQ(view().status, "Incoming call.");
  EXPECT_TRUE(tapes_sent.empty());
  phone::install_services(nullptr);
}

}  // namespace
