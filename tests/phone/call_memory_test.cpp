// What the phone keeps of its calls across a restart (calls that rang, were declined, were dialled or answered
// here), and the hang-up it sends, once, to a peer still in one of its own calls after that call ended here.
#include "phone/call_memory.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include "identity/ecies.hpp"
#include "phone/call_messages_in.hpp"
#include "phone/payload_open.hpp"
#include "phone/store.hpp"
#include "phone/worker_threads.hpp"
#include "phone_call_fixture.hpp"

namespace {

using nlohmann::json;
namespace tsup = test_support;

const std::string call_x = "00000000000000c1";

struct call_memory : phone_test::call_fixture {
  void SetUp() override {
    call_fixture::SetUp();
    phone::set_sign_in_worker(nullptr);
    phone::switch_handle("bob");
  }
  void TearDown() override {
    wait_for_workers();
    phone::switch_handle("");
    call_fixture::TearDown();
  }

  // A record of alice's, signed now, sealed replies going to her real key.
  json record_of(const std::string& kind, const std::string& id, const json& extra = json::object()) const {
    json r = {{"protocol", "VL-Phone"}, {"type", "vp"}, {"location", "vphone"}, {"kind", kind}, {"id", id},
              {"handle", "alice"}, {"actor", "alice"}, {"pay", "1AlicePays"}, {"ts", phone::unix_time()},
              {"pubkey", peer_pub}, {"sig", "x"}};
    for (const auto& [key, value] : extra.items()) r[key] = value;
    return r;
  }
  static void deliver(const json& record, bool fresh = true) {
    phone::handle_phone_message(record, fresh, std::string(63, 'a') + "1", phone::unix_time());
  }
  static std::int32_t state() {
    std::lock_guard lock(phone::state_mutex);
    return phone::call_state;
  }
  static void set_idle() {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_idle;
  }
  // The phone closes and starts again: memory is gone, the handle signs in again and reads its files.
  static void restart() {
    phone::switch_handle("");
    {
      std::lock_guard lock(phone::state_mutex);
      const std::string handle = phone::own_handle, address = phone::own_pay_address;
      phone::reset_call_variables_locked();
      phone::own_handle = handle;
      phone::own_pay_address = address;
    }
    phone::switch_handle("bob");
  }
  static void wait_for_workers() {
    for (int i = 0; i < 2000 && phone::workers_running() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(phone::workers_running(), 0);
  }
  // The kinds and call ids of the records sent, opened with alice's key.
  std::vector<std::pair<std::string, std::string>> sent() {
    wait_for_workers();
    std::vector<std::pair<std::string, std::string>> out;
    std::lock_guard lock(tsup::fake_mutex());
    for (const auto& p : tsup::fake().payloads) {
      EXPECT_EQ(p.destination, "1AlicePays");
      const json envelope = json::parse(p.payload);
      std::string text;
      EXPECT_TRUE(identity::ecies_open(envelope["pmessage1"].get<std::string>(), phone_test::key_hex(peer_key), text));
      const json record = json::parse(text);
      out.emplace_back(record.value("kind", ""), record.value("id", ""));
    }
    return out;
  }
  // An own call with alice that ended here without her being told.
  static void own_call_ended(const std::string& id) {
    std::lock_guard lock(phone::state_mutex);
    phone::note_own_call(id, "alice");
    phone::call_id = id;
    phone::call_state = phone::call_idle;
  }
};

TEST_F(call_memory, CallsThatRangOrWereDeclinedNeverRingAgainAfterARestart) {
  deliver(record_of("invite", "00000000000000a1"));
  ASSERT_EQ(state(), phone::call_ringing);
  set_idle();
  // A voice message declines its call; a blocked caller's invite declines it too.
  deliver(record_of("tape", "00000000000000a2", {{"audio", "AAAA"}, {"n", 1}, {"secs", 1}}));
  {
    std::lock_guard lock(phone::state_mutex);
    phone::blocked_handles.push_back("carol");
  }
  deliver(record_of("invite", "00000000000000a3", {{"handle", "carol"}, {"actor", "carol"}}));
  {
    std::lock_guard lock(phone::state_mutex);
    phone::blocked_handles.clear();
    phone::save_all();
  }

  restart();
  for (const char* id : {"00000000000000a1", "00000000000000a2"}) {
    deliver(record_of("invite", id));
    EXPECT_EQ(state(), phone::call_idle) << id << " rang again after the restart";
  }
  deliver(record_of("invite", "00000000000000a3", {{"handle", "carol"}, {"actor", "carol"}}));
  EXPECT_EQ(state(), phone::call_idle) << "a declined call rang after the restart";
  deliver(record_of("invite", "00000000000000a4"));
  EXPECT_EQ(state(), phone::call_ringing) << "a new call rings";
  set_idle();

  // The file keeps only what can still come back: once no invite of those calls can be inside its window, a
  // restart forgets them.
  phone::test_clock_advance(static_cast<std::uint64_t>(phone::rung_call_memory_secs + 1) * 1000);
  restart();
  std::lock_guard lock(phone::state_mutex);
  EXPECT_TRUE(phone::rung_calls.empty());
  EXPECT_TRUE(phone::declined_calls.ids.empty());
}

TEST_F(call_memory, AFileThatDoesNotParseIsKeptAsideAndTheRestStillWorks) {
  {
    std::ofstream file(phone::call_memory_path_of("bob"));
    file << "{\"rung\": {\"00000000000000a1\": ";
  }
  restart();
  EXPECT_TRUE(std::ifstream(phone::call_memory_path_of("bob") + ".bad").good());
  deliver(record_of("invite", "00000000000000a1"));
  EXPECT_EQ(state(), phone::call_ringing);
  set_idle();
  restart();
  deliver(record_of("invite", "00000000000000a1"));
  EXPECT_EQ(state(), phone::call_idle) << "the rewritten file holds the call";

  // Entries of the wrong shape are skipped one by one; the others load.
  const std::int64_t now = phone::unix_time();
  std::lock_guard lock(phone::state_mutex);
  phone::reset_call_variables_locked();
  EXPECT_FALSE(phone::merge_call_memory(
      {{"rung", {{"00000000000000b1", now}, {"00000000000000b2", "soon"}}},
       {"declined", {{"00000000000000b3", now}}},
       {"own", {{"00000000000000b4", {{"at", now}, {"peer", "alice"}}}, {"00000000000000b5", 7}}}},
      now));
  EXPECT_EQ(phone::rung_calls.count("00000000000000b1"), 1u);
  EXPECT_EQ(phone::rung_calls.size(), 1u);
  EXPECT_TRUE(phone::holds_id(phone::declined_calls, "00000000000000b3"));
  EXPECT_EQ(phone::own_calls.count("00000000000000b4"), 1u);
  EXPECT_EQ(phone::own_calls.size(), 1u);
}

TEST_F(call_memory, APeerStillInAnOwnCallThatEndedHereIsToldOnce) {
  own_call_ended(call_x);
  deliver(record_of("accept", call_x));
  deliver(record_of("audio", call_x, {{"audio", "AAAA"}}));
  using sent_list = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sent(), (sent_list{{"hangup", call_x}}));
  // Also after a restart: the call is remembered as told.
  restart();
  deliver(record_of("audio", call_x, {{"audio", "AAAA"}}));
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(state(), phone::call_idle);

  // A call dialled before a restart and never told is answered after it.
  own_call_ended("00000000000000c2");
  restart();
  deliver(record_of("accept", "00000000000000c2"));
  EXPECT_EQ(sent(), (sent_list{{"hangup", call_x}, {"hangup", "00000000000000c2"}}));
}

TEST_F(call_memory, RecordsThatAreNotAnsweredWithAHangUp) {
  const std::string call_y = "00000000000000c3";
  own_call_ended(call_x);
  struct case_t {
    const char* what;
    json record;
    bool fresh;
  } cases[] = {
      {"a call this phone did not dial or answer", record_of("accept", "00000000000000d9"), true},
      {"someone other than the call's peer", record_of("audio", call_x, {{"handle", "mallory"}, {"actor", "mallory"}}), true},
      {"a hang-up", record_of("hangup", call_x), true},
      {"a box", record_of("box", call_x), true},
      {"a stale record", record_of("accept", call_x), false},
  };
  for (const auto& c : cases) deliver(c.record, c.fresh);
  EXPECT_TRUE(sent().empty());

  // The current call is not one that ended.
  {
    std::lock_guard lock(phone::state_mutex);
    phone::note_own_call(call_y, "alice");
    phone::call_id = call_y;
    phone::call_state = phone::call_connected;
    phone::peer_handle = "alice";
  }
  deliver(record_of("accept", call_y));
  EXPECT_TRUE(sent().empty());

  // Once a hang-up went out or came in, the peer's records on their way meanwhile are not answered; a record the
  // peer signed after that hang-up went stale there is.
  deliver(record_of("hangup", call_y));
  ASSERT_EQ(state(), phone::call_idle);
  deliver(record_of("audio", call_y, {{"audio", "AAAA"}, {"ts", phone::unix_time() + phone::fresh_past_secs}}));
  EXPECT_TRUE(sent().empty());
  phone::test_clock_advance(static_cast<std::uint64_t>(phone::fresh_past_secs + 1) * 1000);
  deliver(record_of("audio", call_y, {{"audio", "AAAA"}}));
  EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
