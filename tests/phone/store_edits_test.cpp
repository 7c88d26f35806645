// The user's edits of the stored lists: each finds its item by identity after the lists moved, changes only that
// item, and what it changed reaches the handle's file through the store saver.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "phone/call_state.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/store_edits.hpp"
#include "phone/store_files.hpp"
#include "support/temp_home.hpp"

namespace {
using nlohmann::json;

// 64 characters, the length of a transaction id in hex.
const std::string txid_a(64, 'a');

// The audio is made from the id, so a test can tell whose voice a reader returned. Pass an empty
// codec for a message that names none.
phone::inbox_item received(const std::string& id, std::int64_t ts, const std::string& codec = "gsm") {
  phone::inbox_item item;
  item.id = id;
  item.from = "bob@veltrio.test";
  item.audio = "voice of " + id;
  item.codec = codec;
  item.ts = ts;
  return item;
}

// ts stays at its default, which is why the keys for saved messages below carry a time of 0.
phone::saved_item kept(std::int32_t n, const std::string& id, const std::string& from, const std::string& audio = "") {
  phone::saved_item item;
  item.n = n;
  item.id = id;
  item.from = from;
  item.audio = audio;
  return item;
}

// Calls made here share one txid, so only id and ts can tell them apart.
phone::call_item call(const std::string& id, std::int64_t ts) {
  phone::call_item item;
  item.from = "bob";
  item.to = "alice";
  item.ts = ts;
  item.id = id;
  item.txid = txid_a;
  return item;
}

// Each test starts signed in as alice in a data folder of its own, so that an edit has a handle
// file to reach. The lists are process-wide and guarded by state_mutex: tests hold it while they
// fill or inspect them, and let it go before calling an edit.
struct StoreEdits : ::testing::Test {
  test_support::temp_home home;
  void SetUp() override {
    phone::reset_settings();
    phone::switch_handle("alice");
  }
  void TearDown() override {
    std::lock_guard state(phone::state_mutex);
    phone::store_id.clear();
    phone::own_handle.clear();
    phone::clear_store_lists();
    phone::reset_settings();
  }
  // The handle's file after the saver wrote what was marked.
  json saved_file() {
    // Writes only what was marked as changed, so an edit that forgot to mark the store shows up as
    // an old file. It also returns true when nothing is waiting.
    EXPECT_TRUE(phone::save_pending_now());
    return json::parse(test_support::read_text(phone::handle_file_path_of(phone::store_id)));
  }
};

TEST_F(StoreEdits, SavingAReceivedMessageKeepsItNumberedAndHeard) {
  {
    std::lock_guard state(phone::state_mutex);
    phone::own_handle = "alice@veltrio.test";
    phone::inbox = {received("old", 10), received("m1", 20, ""), received("m1", 30)};
    phone::inbox[1].txid = txid_a;
    phone::saved_list = {kept(1, "own", "alice@veltrio.test", "x")};
    // m1 of time 20 moves from index 1 to 0, and index 1 now holds the other m1, of time 30. A
    // lookup by index and id alone would save the wrong one.
    phone::inbox.erase(phone::inbox.begin());  // a worker dropped the oldest since the row was built
  }
  // The txid is left empty although the message has one: received messages are matched without it.
  const phone::stored_item_key m1{1, "m1", 20, {}};
  // The result is the number given to the new copy. The own message had 1 and moves to 2; the
  // second save gets 2 and pushes it to 3. The list itself keeps the order of saving.
  EXPECT_EQ(phone::save_inbox_message(m1), 1) << "messages from others come before the own one";
  EXPECT_EQ(phone::save_inbox_message(m1), 2);
  EXPECT_EQ(phone::save_inbox_message({0, "m1", 99, {}}), std::nullopt) << "same id, another time";
  {
    std::lock_guard state(phone::state_mutex);
    ASSERT_EQ(phone::saved_list.size(), 3u);
    EXPECT_EQ(phone::saved_list[0].n, 3);
    EXPECT_EQ(phone::saved_list[1].id, "m1");
    EXPECT_EQ(phone::saved_list[1].codec, "gsm") << "a message naming no codec is kept as gsm";
    EXPECT_EQ(phone::saved_list[1].txid, txid_a);
    EXPECT_EQ(phone::heard_ids, std::vector<std::string>{"m1"}) << "heard once however often saved";
    EXPECT_EQ(phone::inbox.size(), 2u) << "saving leaves the received message in place";
  }
  const json file = saved_file();
  ASSERT_EQ(file["saved"].size(), 3u);
  EXPECT_EQ(file["saved"][1]["id"], "m1");
  EXPECT_EQ(file["heard"], json::array({"m1"}));
}

TEST_F(StoreEdits, DeletingFindsTheMessageWhereverItMovedAndRemembersIt) {
  {
    std::lock_guard state(phone::state_mutex);
    phone::inbox = {received("m0", 10), received("m1", 11), received("m2", 12)};
    phone::saved_list = {kept(1, "s1", "bob"), kept(2, "s2", "carol"), kept(3, "s3", "dave")};
  }
  // Index 2 holds m2, while m1 sits at 1.
  EXPECT_TRUE(phone::delete_inbox_message({2, "m1", 11, {}})) << "the row's index is stale: found by identity";
  EXPECT_FALSE(phone::delete_inbox_message({1, "m1", 11, {}})) << "gone already";
  // m0 with time 10 is in the list, but a negative index is refused before any match by identity
  // counts.
  EXPECT_FALSE(phone::delete_inbox_message({-1, "m0", 10, {}})) << "a row standing for no item";
  EXPECT_TRUE(phone::delete_saved_message({0, "s2", 0, {}}));
  // A delete that finds nothing must leave no trace either: s9 is missing from tomb_ids below.
  EXPECT_FALSE(phone::delete_saved_message({0, "s9", 0, {}}));
  {
    std::lock_guard state(phone::state_mutex);
    ASSERT_EQ(phone::inbox.size(), 2u);
    EXPECT_EQ(phone::inbox[0].id, "m0");
    EXPECT_EQ(phone::inbox[1].id, "m2");
    ASSERT_EQ(phone::saved_list.size(), 2u);
    EXPECT_EQ(phone::saved_list[1].id, "s3");
    EXPECT_EQ(phone::saved_list[1].n, 2) << "numbered afresh";
    // Ids stand in the order of deletion, received and saved together. At load, a received message
    // whose id is listed here is dropped, so a deleted one stays away.
    EXPECT_EQ(phone::tomb_ids, (std::vector<std::string>{"m1", "s2"}));
  }
  const json file = saved_file();
  EXPECT_EQ(file["tomb"], json::array({"m1", "s2"}));
  EXPECT_EQ(file["saved"].size(), 2u);
}

TEST_F(StoreEdits, HidingTellsEntriesOfOneInviteApart) {
  {
    std::lock_guard state(phone::state_mutex);
    phone::call_log = {call("c1", 50), call("c2", 60)};
  }
  // Index 0 holds c1, yet c2 is toggled. The result is the new state, or nullopt when no call
  // matches, as with time 61 below.
  EXPECT_EQ(phone::toggle_call_hidden({0, "c2", 60, txid_a}), true);
  EXPECT_EQ(phone::toggle_call_hidden({0, "c2", 61, txid_a}), std::nullopt);
  {
    std::lock_guard state(phone::state_mutex);
    EXPECT_FALSE(phone::call_log[0].hide);
    EXPECT_TRUE(phone::call_log[1].hide);
  }
  EXPECT_EQ(saved_file()["calls"][1]["hide"], true);
  EXPECT_EQ(phone::toggle_call_hidden({1, "c2", 60, txid_a}), false);
  // A call shown again loses the key altogether instead of being written with false.
  EXPECT_FALSE(saved_file()["calls"][1].contains("hide"));
}

TEST_F(StoreEdits, ReadersGiveWhatTheRowStandsFor) {
  {
    std::lock_guard state(phone::state_mutex);
    phone::inbox = {received("m1", 20, ""), received("m2", 21, "ima")};
    phone::saved_list = {kept(1, "s1", "bob", "kept")};
    // An empty codec in the store must come out of the reader as gsm.
    phone::saved_list[0].codec = "";
    phone::saved_list[0].txid = txid_a;
    phone::call_log = {call("c1", 50)};
  }
  struct voice_case {
    phone::message_voice voice;
    std::string audio, codec;
  };
  // The readers run while this table is built. m1 is asked for at index 1 but sits at 0; m3 does
  // not exist and gives empty audio, still with a codec; index -1 gives nothing although s1 is
  // there.
  for (const voice_case& c : {
           voice_case{phone::inbox_message_voice({1, "m1", 20, {}}), "voice of m1", "gsm"},
           voice_case{phone::inbox_message_voice({1, "m2", 21, {}}), "voice of m2", "ima"},
           voice_case{phone::inbox_message_voice({0, "m3", 20, {}}), "", "gsm"},
           voice_case{phone::saved_message_voice({0, "s1", 0, {}}), "kept", "gsm"},
           voice_case{phone::saved_message_voice({-1, "s1", 0, {}}), "", "gsm"},
       }) {
    EXPECT_EQ(c.voice.audio, c.audio);
    EXPECT_EQ(c.voice.codec, c.codec) << c.audio;
  }
  EXPECT_EQ(phone::saved_message_txid({0, "s1", 0, {}}), txid_a);
  EXPECT_EQ(phone::saved_message_txid({0, "s2", 0, {}}), "");
  EXPECT_EQ(phone::call_txid({0, "c1", 50, txid_a}), txid_a);
  // Unlike a received message, a call does not match when the key's txid is empty.
  EXPECT_EQ(phone::call_txid({0, "c1", 50, {}}), "") << "a call is told by its txid too";
}

TEST_F(StoreEdits, NumbersFollowTheOwnHandleLearnedLater) {
  {
    std::lock_guard state(phone::state_mutex);
    phone::saved_list = {kept(1, "own", "alice@veltrio.test"), kept(2, "s2", "bob")};
    // Needs state_mutex held by the caller. With no own handle known, list order gives 1 and 2,
    // which the items already have.
    phone::number_saved_messages_locked();
  }
  EXPECT_TRUE(saved_file()["saved"].empty()) << "nothing renumbered, nothing marked for writing";
  {
    std::lock_guard state(phone::state_mutex);
    // The own handle is compared without regard to case, so the first item now counts as own and
    // goes last. Only the numbers change, not the places in the list, and the change marks the
    // store for writing.
    phone::own_handle = "Alice@veltrio.test";
    phone::number_saved_messages_locked();
    EXPECT_EQ(phone::saved_list[0].n, 2);
    EXPECT_EQ(phone::saved_list[1].n, 1);
  }
  const json file = saved_file();
  EXPECT_EQ(file["saved"][0]["n"], 2);
  EXPECT_EQ(file["saved"][1]["n"], 1);
}

}  // namespace
