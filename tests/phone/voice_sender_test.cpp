// The audio sender on the test clock with the fake wallet: how many sends are in flight, the running average of
// send times and the chunk sizes it picks, the pause and resend after a failed or held payment, the message tape's
// seconds and results, and a hang-up that meets a message already being sent.
#include "phone/voice_sender.hpp"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "phone/app_state.hpp"
#include "phone/calling.hpp"
#include "phone/audio/audio_locks.hpp"
#include "phone/audio/capture_analysis.hpp"
#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/codec.hpp"
#include "phone/audio/pcm.hpp"
#include "phone/window_events.hpp"
#include "phone_call_fixture.hpp"

namespace {

using nlohmann::json;
using phone_test::call_fixture;
namespace audio = phone::audio;

const std::string call_a = "0123456789abcdef";

std::string speech_pcm(std::size_t samples) {
  std::string pcm;
  for (std::size_t i = 0; i < samples; ++i) audio::append_pcm_sample(pcm, (i / 10) % 2 == 0 ? 3000 : -3000);
  return pcm;
}

struct voice_sender : call_fixture {
  std::string held_back;

  void SetUp() override {
    call_fixture::SetUp();
    ASSERT_TRUE(audio::gsm_codec_open());
    clear_senders();
    held_back.clear();
    phone::next_send_at = 0;
    phone::sender_call_id = call_a;
    audio::latency_avg_ms = phone::start_latency_ms;
    audio::call_speech_heard = false;
    audio::clear_capture();
    audio::capture_resume_at = 0;
    audio::mute_on = false;
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_connected;
    phone::call_id = call_a;
    phone::peer_handle = "alice";
    phone::peer_pay_address = "1AlicePays";
    phone::peer_pubkey = peer_pub;
    phone::audio_seq = 0;
    phone::tape_retry_at = 0;
  }
  void TearDown() override {
    wait_for_senders();
    clear_senders();
    audio::clear_capture();
    call_fixture::TearDown();
  }
  static void clear_senders() {
    for (auto& s : phone::audio_senders) {
      if (s->thread.joinable()) s->thread.join();
    }
    phone::audio_senders.clear();
  }
  // Real time, bounded: the voice-chunk senders talk only to the fake wallet. Statuses a test made itself have no
  // thread and finish when the test says so.
  static void wait_for_senders() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto& s : phone::audio_senders) {
      if (!s->thread.joinable()) continue;
      while (!s->done && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(s->done);
    }
  }
  static void feed(const std::string& pcm) {
    std::lock_guard lock(audio::audio_mutex);
    audio::capture_buffer += pcm;
  }
  static std::size_t captured() {
    std::lock_guard lock(audio::audio_mutex);
    return audio::capture_buffer.size();
  }
  static std::size_t payload_count() {
    std::lock_guard lock(test_support::fake_mutex());
    return test_support::fake().payloads.size();
  }
  // A sent record, opened with the peer's key.
  json sent_record(std::size_t index) {
    std::string payload;
    {
      std::lock_guard lock(test_support::fake_mutex());
      payload = test_support::fake().payloads.at(index).payload;
    }
    const json envelope = json::parse(payload);
    std::string text;
    EXPECT_TRUE(phone::ecies_open(envelope["pmessage1"].get<std::string>(), phone_test::key_hex(peer_key), "", text));
    return json::parse(text);
  }
  static std::string audio_of(const json& record) {
    const auto bytes = phone::base64_decode(record["audio"].get<std::string>());
    return std::string(bytes.begin(), bytes.end());
  }
  static std::unique_ptr<phone::audio_send_status> finished(std::int32_t latency, bool ok, bool held = false,
                                                            std::string chunk = {}) {
    auto s = std::make_unique<phone::audio_send_status>();
    s->latency = latency;
    s->ok = ok;
    s->held = held;
    s->returned_chunk = std::move(chunk);
    s->call_id = call_a;
    s->done = true;
    return s;
  }
  void tick_and_wait() {
    phone::audio_sender_tick(held_back);
    wait_for_senders();
  }
  static void set_tape(std::string tape, std::int32_t secs, std::int32_t state = phone::call_leaving_message) {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = state;
    phone::message_tape = std::move(tape);
    phone::recorded_secs = secs;
  }
  static std::int32_t state() {
    std::lock_guard lock(phone::state_mutex);
    return phone::call_state;
  }
};

TEST_F(voice_sender, TheRunningAverageOfSendTimes) {
  struct row {
    std::int32_t before;
    std::vector<std::int32_t> samples;
    std::int32_t after;
  };
  const std::vector<row> rows = {
      {400, {5000}, 1200},      // a 5 s send counts as 2 s
      {400, {1}, 200},          // never below 200
      {200, {1, 1, 1}, 200},
      {400, {0}, 200},          // 0 counts as 1
      {400, {800}, 600},
      {400, {2000, 2000}, 1600},  // two in one pass, in start order
      {1201, {1200}, 1200},     // integer halves
  };
  for (const row& r : rows) {
    audio::latency_avg_ms = r.before;
    for (std::int32_t sample : r.samples) phone::audio_senders.push_back(finished(sample, true));
    phone::reap_audio_senders(held_back);
    EXPECT_EQ(audio::latency_avg_ms.load(), r.after) << r.before << " with " << r.samples.front();
    EXPECT_TRUE(phone::audio_senders.empty());
  }
}

TEST_F(voice_sender, AFailedSendKeepsItsChunkBackForTwoOrThreeSeconds) {
  struct row {
    bool held;
    std::uint64_t pause;
  };
  for (const row& r : {row{false, 2000}, row{true, 3000}}) {
    held_back.clear();
    const std::uint64_t now = phone::tick_ms();
    phone::audio_senders.push_back(finished(100, false, r.held, "first"));
    phone::audio_senders.push_back(finished(100, false, r.held, "second"));  // dropped: one chunk is kept back
    phone::reap_audio_senders(held_back);
    EXPECT_EQ(held_back, "first");
    EXPECT_EQ(phone::next_send_at, now + r.pause);
  }
  // A send still running stays in the list, in its place.
  auto running = std::make_unique<phone::audio_send_status>();
  phone::audio_senders.push_back(std::move(running));
  phone::audio_senders.push_back(finished(100, true));
  phone::reap_audio_senders(held_back);
  ASSERT_EQ(phone::audio_senders.size(), 1u);
  EXPECT_FALSE(phone::audio_senders.front()->done);
}

TEST_F(voice_sender, AtMostTwoSendsAreInFlight) {
  phone::audio_senders.push_back(std::make_unique<phone::audio_send_status>());
  phone::audio_senders.push_back(std::make_unique<phone::audio_send_status>());
  feed(speech_pcm(8000));
  phone::audio_sender_tick(held_back);
  EXPECT_EQ(captured(), 16000u) << "the third chunk stays captured";
  EXPECT_EQ(payload_count(), 0u);
  phone::audio_senders.front()->ok = true;  // one finishes
  phone::audio_senders.front()->done = true;
  tick_and_wait();
  EXPECT_EQ(payload_count(), 1u);
  EXPECT_LT(captured(), 16000u);
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::audio_seq, 1);
}

TEST_F(voice_sender, SlowSendsMakeLongerChunksAfterSpeech) {
  struct row {
    std::vector<std::int32_t> earlier_sends;  // reaped before the chunk is cut
    bool speech_heard;
    std::size_t gsm_bytes;
  };
  const std::vector<row> rows = {
      {{}, false, 6400 / 640 * 65},     // the first chunk: at most 400 ms
      {{}, true, 6400 / 640 * 65},      // average 400: 400 ms chunks
      {{5000}, true, 12800 / 640 * 65},  // average 1200: 800 ms chunks
      {{5000}, false, 6400 / 640 * 65},  // before speech the short chunk all the same
  };
  for (const row& r : rows) {
    audio::latency_avg_ms = phone::start_latency_ms;
    audio::clear_capture();
    audio::call_speech_heard = r.speech_heard;
    for (std::int32_t sample : r.earlier_sends) phone::audio_senders.push_back(finished(sample, true));
    feed(speech_pcm(16000));
    const std::size_t before = payload_count();
    tick_and_wait();
    ASSERT_EQ(payload_count(), before + 1);
    const json record = sent_record(before);
    EXPECT_EQ(audio_of(record).size(), r.gsm_bytes) << r.earlier_sends.size() << r.speech_heard;
    EXPECT_EQ(record["kind"], "audio");
    EXPECT_EQ(record["codec"], "gsm");
    EXPECT_EQ(record["id"], call_a);
    phone::reap_audio_senders(held_back);
  }
  EXPECT_EQ(status(), "Connected.  " + std::to_string(phone::fee_total) + " sats broadcast.");
}

TEST_F(voice_sender, AFailedChunkGoesAgainUnderTheNextNumber) {
  struct row {
    std::string reply;
    std::uint64_t pause;
  };
  for (const row& r : {row{"error: broadcast failed", 2000}, row{"hold: waiting for a confirmed coin", 3000}}) {
    phone::next_send_at = 0;
    audio::clear_capture();
    {
      std::lock_guard lock(test_support::fake_mutex());
      test_support::fake().payload_replies = {r.reply};
    }
    const std::size_t first = payload_count();
    feed(speech_pcm(3200));
    tick_and_wait();
    phone::reap_audio_senders(held_back);
    ASSERT_FALSE(held_back.empty()) << r.reply;
    feed(speech_pcm(3200));  // capture keeps collecting meanwhile
    phone::test_clock_advance(r.pause - 1);
    tick_and_wait();
    EXPECT_EQ(payload_count(), first + 1) << "nothing goes before the pause ends";
    phone::test_clock_advance(1);
    tick_and_wait();
    ASSERT_EQ(payload_count(), first + 2);
    const json failed = sent_record(first), again = sent_record(first + 1);
    EXPECT_EQ(audio_of(again), audio_of(failed));
    EXPECT_EQ(again["n"].get<int>(), failed["n"].get<int>() + 1);
    EXPECT_EQ(captured(), 6400u) << "new audio waits behind the resent chunk";
    phone::reap_audio_senders(held_back);
  }
}

TEST_F(voice_sender, NothingOfOneCallGoesOutInTheNextWhenTheSenderMissedTheGapBetweenThem) {
  const std::string call_b = "fedcba9876543210";
  {
    std::lock_guard lock(test_support::fake_mutex());
    test_support::fake().payload_replies = {"error: broadcast failed"};
  }
  const std::size_t first = payload_count();
  feed(speech_pcm(3200));
  tick_and_wait();
  phone::reap_audio_senders(held_back);
  ASSERT_FALSE(held_back.empty());
  ASSERT_GT(phone::next_send_at, phone::tick_ms());
  ASSERT_TRUE(audio::call_speech_heard);
  // Call A ends and call B connects before the sender's next pass; a send of call A fails meanwhile.
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_id = call_b;
  }
  phone::audio_senders.push_back(finished(100, false, false, "late chunk of call A"));
  audio::clear_capture();
  std::string other_speech;  // call B's voice differs from call A's
  for (std::size_t i = 0; i < 3200; ++i) audio::append_pcm_sample(other_speech, (i / 25) % 2 == 0 ? 6000 : -6000);
  feed(other_speech);
  const std::size_t before = payload_count();
  tick_and_wait();
  EXPECT_EQ(phone::sender_call_id, call_b);
  ASSERT_EQ(payload_count(), before + 1) << "call B's first chunk goes at once: no pause of call A";
  const json record = sent_record(before);
  EXPECT_EQ(record["id"], call_b);
  EXPECT_NE(audio_of(record), audio_of(sent_record(first))) << "call B's own audio, not call A's kept chunk";
  phone::reap_audio_senders(held_back);
  EXPECT_TRUE(held_back.empty());
}

TEST_F(voice_sender, AChunkThatLandsAfterItsCallEndedLeavesTheStatusLineAlone) {
  phone::audio_send_status sent;
  auto job = std::make_unique<phone::audio_send_job>();
  job->status = &sent;
  job->chunk = std::string(1625, 'g');
  job->pay_address = "1AlicePays";
  job->peer_key = peer_pub;
  job->call_id = call_a;
  job->n = 1;
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_idle;
    phone::status_text = phone::status_fee_did_not_send;
  }
  phone::send_audio_chunk(std::move(job));
  EXPECT_TRUE(sent.ok);
  EXPECT_EQ(status(), phone::status_fee_did_not_send);
}

TEST_F(voice_sender, OutsideACallTheAverageAndTheKeptChunkReset) {
  audio::latency_avg_ms = 1500;
  audio::call_speech_heard = true;
  held_back = "kept";
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_idle;
  }
  phone::audio_sender_tick(held_back);
  EXPECT_EQ(audio::latency_avg_ms.load(), 400);
  EXPECT_FALSE(audio::call_speech_heard);
  EXPECT_TRUE(held_back.empty());
  EXPECT_EQ(audio::capture_cap_secs.load(), 60);
}

TEST_F(voice_sender, TheIdentityKeyGoesOnceNoChunkOfTheCallIsInFlight) {
  auto forgotten = [] {
    std::lock_guard lock(test_support::fake_mutex());
    return test_support::fake().identity_keys_forgotten;
  };
  phone::audio_sender_tick(held_back);
  EXPECT_EQ(forgotten(), 0) << "connected: the call signs with it";
  phone::audio_senders.push_back(std::make_unique<phone::audio_send_status>());
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_idle;
  }
  phone::audio_sender_tick(held_back);
  EXPECT_EQ(forgotten(), 0) << "the call's last chunk is still being signed and sent";
  phone::audio_senders.front()->ok = true;
  phone::audio_senders.front()->done = true;
  phone::audio_sender_tick(held_back);
  EXPECT_TRUE(phone::audio_senders.empty());
  EXPECT_EQ(forgotten(), 1);
}

TEST_F(voice_sender, TheTapeCarriesItsSeconds) {
  struct row {
    std::size_t tape_bytes;
    std::int32_t recorded;
    int secs;
  };
  for (const row& r : {row{7 * 1625, 0, 7}, row{800, 0, 1}, row{7 * 1625, 12, 12}, row{1625, 60, 60}}) {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::message_sending = false;
      phone::call_log.clear();
    }
    set_tape(std::string(r.tape_bytes, 'g'), r.recorded);
    const std::size_t before = payload_count();
    phone::send_message_tape(false);
    ASSERT_EQ(payload_count(), before + 1);
    const json record = sent_record(before);
    EXPECT_EQ(record["secs"].get<int>(), r.secs) << r.tape_bytes;
    EXPECT_EQ(record["kind"], "tape");
    EXPECT_EQ(record["mark"], "start-end");
    EXPECT_EQ(audio_of(record).size(), r.tape_bytes);
    EXPECT_EQ(status(), "Message left for alice.");
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::call_state, phone::call_idle);
    EXPECT_TRUE(phone::message_tape.empty());
    EXPECT_TRUE(phone::message_sending) << "stays set until the next call";
    EXPECT_FALSE(phone::message_in_flight);
    ASSERT_EQ(phone::call_log.size(), 1u);
  }
}

TEST_F(voice_sender, AMessageThatDidNotSend) {
  struct row {
    std::string reply;
    bool hang_up;
    std::string status;
    std::int32_t state_after;
  };
  const std::vector<row> rows = {
      {"error: broadcast failed", false, "The message did not send.", phone::call_leaving_message},
      {"hold: waiting for a confirmed coin", false, phone::status_holding_for_coin, phone::call_leaving_message},
      {"error: broadcast failed", true, "The message did not send.", phone::call_idle},
  };
  for (const row& r : rows) {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::message_sending = false;
      phone::ring_stop = false;
    }
    {
      std::lock_guard lock(test_support::fake_mutex());
      test_support::fake().payload_replies = {r.reply};
    }
    set_tape(std::string(3250, 'g'), 2);
    phone::send_message_tape(r.hang_up);
    EXPECT_EQ(status(), r.status);
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::call_state, r.state_after) << r.reply;
    EXPECT_FALSE(phone::message_sending);
    EXPECT_FALSE(phone::message_in_flight);
    EXPECT_FALSE(phone::stop_recording);
    EXPECT_EQ(phone::message_tape.empty(), r.hang_up);
    EXPECT_EQ(phone::ring_stop.load(), r.hang_up);
    if (!r.hang_up) {
      EXPECT_EQ(phone::tape_retry_at, phone::tick_ms() + 3000);
    }
  }
}

TEST_F(voice_sender, SixtySecondsSendThemselvesAndRetryAfterThree) {
  {
    std::lock_guard lock(test_support::fake_mutex());
    test_support::fake().payload_replies = {"error: broadcast failed"};
  }
  set_tape(std::string(60 * 1625, 'g'), 60);
  phone::audio_sender_tick(held_back);
  EXPECT_EQ(payload_count(), 1u);
  EXPECT_EQ(state(), phone::call_leaving_message);
  EXPECT_EQ(status(), "The message did not send.");
  phone::test_clock_advance(2999);
  phone::audio_sender_tick(held_back);
  EXPECT_EQ(payload_count(), 1u);
  EXPECT_EQ(status(), "The message did not send.") << "the failure stays until the next try";
  phone::test_clock_advance(1);
  phone::audio_sender_tick(held_back);
  EXPECT_EQ(payload_count(), 2u);
  EXPECT_EQ(state(), phone::call_idle);
}

TEST_F(voice_sender, NothingToLeave) {
  for (bool hang_up : {false, true}) {
    set_tape("", 0);
    phone::send_message_tape(hang_up);
    EXPECT_EQ(status(), "No message to leave.");
    EXPECT_EQ(state(), hang_up ? phone::call_idle : phone::call_leaving_message);
    std::lock_guard lock(phone::state_mutex);
    EXPECT_FALSE(phone::message_sending);
    EXPECT_FALSE(phone::message_in_flight);
  }
  EXPECT_EQ(payload_count(), 0u);
}

// A chunk already captured when the worker looks goes on its next 40 ms tick; with nothing more to take the worker
// sleeps until woken, and the engine's stop wakes it.
TEST_F(voice_sender, AReadyChunkGoesOnTheNextTickAndTheWorkerEndsWithTheProgram) {
  phone::app_running = true;
  feed(speech_pcm(3200));
  std::thread worker(phone::audio_sender_worker);
  ASSERT_TRUE(phone::test_clock_wait_for_sleepers(1, 10'000));
  EXPECT_EQ(payload_count(), 0u);
  phone::test_clock_advance(40);
  ASSERT_TRUE(phone::test_clock_wait_for_sleepers(1, 10'000));
  phone::app_running = false;
  phone::wake_call_workers();
  worker.join();  // it waited for its chunk sender
  EXPECT_EQ(payload_count(), 1u);
  EXPECT_TRUE(phone::audio_senders.empty());
  EXPECT_EQ(audio::capture_cap_secs.load(), 300);
}

// With no call the worker sleeps on its own signal, not on the clock: a call that connects wakes it at once, and the
// clock never moved (a 40 ms tick would still be asleep).
TEST_F(voice_sender, WithNoCallTheWorkerSleepsUntilACallWakesIt) {
  phone::app_running = true;
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_idle;
  }
  feed(speech_pcm(3200));
  std::thread worker(phone::audio_sender_worker);
  ASSERT_TRUE(phone::test_clock_wait_for_sleepers(1, 10'000));
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_connected;
    phone::wake_call_workers();
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (payload_count() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(payload_count(), 1u);
  // Wherever the worker is now, a stopped test clock ends its sleep, and it sees the program end.
  phone::app_running = false;
  phone::test_clock_stop();
  worker.join();
}

// The audio sender thread for one test; it ends with the test, however the test ends.
struct running_worker {
  std::thread thread;
  running_worker() {
    phone::app_running = true;
    thread = std::thread(phone::audio_sender_worker);
  }
  ~running_worker() {
    phone::app_running = false;
    phone::test_clock_stop();  // ends any sleep of the worker, which then sees the program end
    thread.join();
  }
};

// A payment that waits until the test lets it go, so that a hang-up can arrive in the middle of a message send.
std::mutex gate_mutex;
std::condition_variable gate_changed;
bool gate_entered = false, gate_open = false;
int gate_entries = 0;
std::string (*gated_inner)(const std::string&, const std::string&, bool, const std::string&) = nullptr;

std::string gated_payload(const std::string& to, const std::string& payload, bool careful, const std::string& second) {
  {
    std::unique_lock lock(gate_mutex);
    gate_entered = true;
    ++gate_entries;
    gate_changed.notify_all();
    gate_changed.wait_for(lock, std::chrono::seconds(10), [] { return gate_open; });
  }
  return gated_inner(to, payload, careful, second);
}

TEST_F(voice_sender, AHangUpDuringTheMessageSendEndsTheCallWithoutASecondSend) {
  const phone::service_table* scripted = &phone::services();
  phone::service_table gated = *scripted;
  gated_inner = gated.send_phone_payload;
  gated.send_phone_payload = &gated_payload;
  phone::install_services(&gated);
  gate_entered = gate_open = false;
  set_tape(std::string(3250, 'g'), 2);
  std::thread sender([] { phone::send_message_tape(false); });
  {
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate_changed.wait_for(lock, std::chrono::seconds(10), [] { return gate_entered; }));
  }
  test_support::clear_recorded_posts();
  phone::send_message_tape(true);
  EXPECT_EQ(status(), "Hung up.");
  EXPECT_EQ(state(), phone::call_idle);
  EXPECT_TRUE(phone::ring_stop);
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_TRUE(phone::message_in_flight) << "the hang-up leaves the flag to the sender that set it";
  }
  bool posted = false;
  for (const auto& post : test_support::recorded_posts()) posted |= post.message == phone::msg_status_changed;
  EXPECT_TRUE(posted);
  {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  sender.join();
  phone::install_services(scripted);
  EXPECT_EQ(payload_count(), 1u);
  std::lock_guard lock(phone::state_mutex);
  EXPECT_FALSE(phone::message_in_flight);
  EXPECT_EQ(phone::status_text, "Message left for alice.");
}

// In a connected call the worker looks only when there is something to do. The test clock never moves here, so no
// timed pass can send anything: each chunk goes because the capture buffer filled it, and the chunk that waited
// behind a full window of sends goes because a send ended.
TEST_F(voice_sender, InACallTheCaptureAndEndedSendsWakeTheWorker) {
  const phone::service_table* scripted = &phone::services();
  phone::service_table gated = *scripted;
  gated_inner = gated.send_phone_payload;
  gated.send_phone_payload = &gated_payload;
  phone::install_services(&gated);
  struct services_back {
    const phone::service_table* table;
    ~services_back() { phone::install_services(table); }
  };
  const services_back restore{scripted};  // once the worker and its sends are done
  gate_entered = gate_open = false;
  gate_entries = 0;
  const auto entries_reach = [](int count) {
    std::unique_lock lock(gate_mutex);
    return gate_changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate_entries >= count; });
  };
  struct gate_opener {
    ~gate_opener() {
      {
        std::lock_guard lock(gate_mutex);
        gate_open = true;
      }
      gate_changed.notify_all();
    }
  };
  const running_worker worker;
  const gate_opener opener;  // goes first: a test that stops early lets its sends go so that the worker can end
  ASSERT_TRUE(phone::test_clock_wait_for_parked(1, 10'000));

  audio::on_capture_buffer(speech_pcm(1600));  // 200 ms: past the 120 ms first chunk
  ASSERT_TRUE(entries_reach(1)) << "the first chunk goes once captured";
  audio::on_capture_buffer(speech_pcm(1600));  // after speech a chunk is 400 ms: not yet
  audio::on_capture_buffer(speech_pcm(1600));
  ASSERT_TRUE(entries_reach(2)) << "the second chunk goes once its 400 ms are captured";

  // Two sends in flight: a third chunk's worth waits, and nothing but an ended send can wake the worker for it.
  ASSERT_TRUE(phone::test_clock_wait_for_parked(1, 10'000));
  feed(speech_pcm(3200));
  {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (payload_count() < 3 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(payload_count(), 3u);
  EXPECT_EQ(captured(), 0u);
}

// A failed send wakes the worker even with room in the window: the pause before the chunk goes again runs from the
// failure, not from whenever the next chunk is captured. The clock moves only where the test says.
TEST_F(voice_sender, AFailedSendWakesTheWorkerAndItsPauseRunsFromThen) {
  {
    std::lock_guard lock(test_support::fake_mutex());
    test_support::fake().payload_replies = {"error: broadcast failed"};
  }
  const running_worker worker;
  ASSERT_TRUE(phone::test_clock_wait_for_parked(1, 10'000));
  audio::on_capture_buffer(speech_pcm(1600));
  // The failed send's time, folded in when it is reaped, shows the worker has seen the failure.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (audio::latency_avg_ms.load() == phone::start_latency_ms && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(audio::latency_avg_ms.load(), phone::start_latency_ms) << "the failure was not reaped";
  ASSERT_TRUE(phone::test_clock_wait_for_parked(1, 10'000));
  phone::test_clock_advance(phone::resend_pause_ms);
  while (payload_count() < 2 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(payload_count(), 2u) << "the chunk goes again once the pause is over";
}

}  // namespace
