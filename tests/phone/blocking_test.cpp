// Blocking a handle: the stored form, and a ringing call from that handle declined in the same step.
#include <gtest/gtest.h>

#include <mutex>

#include "phone/blocking.hpp"
#include "phone/call_state.hpp"
#include "phone/store.hpp"

namespace {

// The blocked list, call state and ring_stop are globals, so they are cleared before and after
// each test. reset() takes state_mutex itself, so call it before locking.
struct Blocking : ::testing::Test {
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    std::lock_guard lock(phone::state_mutex);
    phone::clear_store_lists();
    phone::reset_call_variables_locked();
    phone::ring_stop.store(false);
  }
};

TEST_F(Blocking, KeyIsTheLowerCasedLocalPart) {
  EXPECT_EQ(phone::block_key("ALICE@host.example"), "alice");
  EXPECT_EQ(phone::block_key("Bob"), "bob");
  EXPECT_EQ(phone::block_key("@"), "");
  EXPECT_EQ(phone::block_key("@host"), "host") << "a leading at-sign is no separator";
}

TEST_F(Blocking, BlockingTheRingingCallerDeclinesThatCallOnly) {
  struct block_case {
    const char* what;
    std::int32_t state;
    const char* peer;
    const char* call_id;
    // The key is already in block_key form while peer is raw, so "Alice@host" has to match
    // "alice".
    const char* key;
    bool declined;
  };
  for (const block_case& c : {
           block_case{"the ringing caller", phone::call_ringing, "Alice@host", "00112233aabbccdd", "alice", true},
           {"the ringing caller, no call id yet", phone::call_ringing, "alice", "", "alice", true},
           {"another handle while ringing", phone::call_ringing, "alice@host", "00112233aabbccdd", "bob", false},
           {"the peer of a connected call", phone::call_connected, "alice@host", "00112233aabbccdd", "alice", false},
           {"the peer being called", phone::call_calling, "alice@host", "00112233aabbccdd", "alice", false},
       }) {
    reset();
    // block_handle_locked runs with state_mutex held by its caller, and the lock stays on so that
    // the checks read the state that call left.
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = c.state;
    phone::peer_handle = c.peer;
    phone::call_id = c.call_id;
    phone::call_caption = "Alice is calling";
    EXPECT_EQ(phone::block_handle_locked(c.key), phone::block_outcome::added) << c.what;
    EXPECT_EQ(phone::blocked_handles, std::vector<std::string>{c.key}) << c.what;
    // Only a ringing call from the blocked handle falls to call_idle; a connected or outgoing call
    // keeps its state, though the handle is still added to the list.
    EXPECT_EQ(phone::call_state, c.declined ? phone::call_idle : c.state) << c.what;
    EXPECT_EQ(phone::call_caption.empty(), c.declined) << c.what;
    EXPECT_EQ(phone::ring_stop.load(), c.declined) << c.what;
    // A declined call is remembered by its id; the row without one still stops the ringing but
    // must not put an empty id in declined_calls.
    EXPECT_EQ(phone::holds_id(phone::declined_calls, c.call_id), c.declined && *c.call_id != '\0') << c.what;
  }
}

TEST_F(Blocking, SecondBlockAndUnblockKeepTheListInOrder) {
  std::lock_guard lock(phone::state_mutex);
  for (const char* key : {"carol", "alice", "bob"}) {
    EXPECT_EQ(phone::block_handle_locked(key), phone::block_outcome::added);
  }
  EXPECT_EQ(phone::block_handle_locked("alice"), phone::block_outcome::already_blocked);
  EXPECT_TRUE(phone::unblock_handle_locked("alice"));
  EXPECT_FALSE(phone::unblock_handle_locked("alice"));
  // New keys go to the end, unsorted: carol, alice, bob less alice is carol, bob. Had the repeated
  // block added a second alice, it would still be here.
  EXPECT_EQ(phone::blocked_handles, (std::vector<std::string>{"carol", "bob"}));
}

}  // namespace
