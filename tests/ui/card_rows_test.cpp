/*
 * Fills the phone's state, builds the card's list pages from it and checks the rows that come out,
 * with no window involved. A case puts contacts into the fake services, or messages, calls and
 * blocked handles into the store, calls ui::build_page_rows and reads the global ui::list_rows.
 * What the fake holds reaches the rows through phone::refresh_wallet_view, so that call comes
 * between a change of the fake and the build. The store is written under phone::state_mutex, which
 * is let go before the build. Resolution, call filter and own handle are globals as well, set
 * afresh for each test.
 */
#include "ui/card_rows.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "phone/call_state.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/wallet_view.hpp"
#include "support/fake_services.hpp"
#include "support/temp_home.hpp"
#include "ui/avatar_cache.hpp"
#include "ui/status_line.hpp"
#include "ui/ui_state.hpp"

// The fixtures name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using ui::list_row;
using ui::list_rows;

constexpr std::int64_t march_5 = 1772719620;  // 05 Mar 2026, 14:07 UTC

// No fetch ever leaves the process here: a worker that cannot start counts as a failed fetch.
bool no_thread(void (*)()) { return false; }

// Puts the globals the rows depend on into a known state before each test and clears the store,
// the rows and the avatar cache after it, so that no test sees what another left.
class CardRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected times are written in UTC, and tzset makes the C library take up the changed
    // variable.
    setenv("TZ", "UTC", 1);
    tzset();
    // This comes before any page is built, because building the Contacts page asks for avatars.
    ui::set_avatar_thread_starter(&no_thread);
    ui::reset_avatar_cache();
    ui::current_dpi.store(96);
    ui::call_filter = ui::call_filter_mode::all;
    std::lock_guard lock(phone::state_mutex);
    phone::clear_store_lists();
    // The signed-in handle and the store's own name are both set, as the saved messages and the
    // call filters tell the user's own entries from others by them.
    phone::own_handle = "me@veltrio.test";
    phone::store_id = "me";
  }
  void TearDown() override {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::clear_store_lists();
      phone::own_handle.clear();
      phone::store_id.clear();
    }
    // The rows are a global that outlives the test, so they are emptied along with the store.
    list_rows.clear();
    ui::set_avatar_thread_starter(nullptr);
    ui::reset_avatar_cache();
  }

  // The titles in the order of the rows, so that one comparison checks the choice, the order and
  // the number of rows together.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const list_row& r : list_rows) out.push_back(r.title);
    return out;
  }

  test_support::temp_home home_;
  test_support::fake_services_scope services_;
};

// An empty page still has one row, the placeholder, which is lower than a contact's row: 28
// against 68 at 96 dpi. With contacts, the key is cut at the at-sign while the title keeps the
// whole dest.
TEST_F(CardRows, ContactsKeyTheirAvatarByTheDestBeforeItsAtSign) {
  ui::build_page_rows(ui::card_page::contacts);
  ASSERT_EQ(list_rows.size(), 1u);
  EXPECT_EQ(list_rows[0].kind, ui::row_placeholder);
  EXPECT_EQ(list_rows[0].title, "No contacts yet.");
  EXPECT_EQ(list_rows[0].height, 28);

  test_support::fake().contacts = {{"alice@veltrio.test", "work"}, {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH", ""}};
  // Without this the page would still be built from the view taken before the contacts were added.
  phone::refresh_wallet_view();
  ui::build_page_rows(ui::card_page::contacts);
  ASSERT_EQ(list_rows.size(), 2u) << "the page's rows replace the old ones";
  EXPECT_EQ(list_rows[0].kind, ui::row_handle);
  EXPECT_EQ(list_rows[0].height, 68);
  EXPECT_EQ(list_rows[0].key, "alice");
  EXPECT_EQ(list_rows[0].title, "alice@veltrio.test");
  EXPECT_EQ(list_rows[0].detail, "work");
  EXPECT_EQ(list_rows[1].key, "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH") << "no at-sign: the whole dest";
  // Building the rows asked for the avatar and the starter refused the worker. The request is then
  // settled with no picture, so nothing stays pending.
  EXPECT_TRUE(ui::avatar_requested("alice"));
  EXPECT_TRUE(ui::avatar_settled("alice")) << "a fetch whose worker cannot start has failed, and that is all";
  EXPECT_EQ(ui::find_avatar("alice"), nullptr);
}

// The placeholder depends on the wallet's connection only while the inbox is empty; once it holds
// messages, their rows take its place.
TEST_F(CardRows, InboxRowsCarryTheirMessageAndThePlaceholderFollowsTheWallet) {
  test_support::fake().connected = false;
  phone::refresh_wallet_view();
  ui::build_page_rows(ui::card_page::answer_phone);
  EXPECT_EQ(titles(), std::vector<std::string>{"Connect Keldra as the recipient."});
  test_support::fake().connected = true;
  phone::refresh_wallet_view();
  ui::build_page_rows(ui::card_page::answer_phone);
  EXPECT_EQ(titles(), std::vector<std::string>{"No messages yet."});

  {
    std::lock_guard lock(phone::state_mutex);
    // The first message has no sender and no length, the second has no time, so each row shows how
    // one gap is filled.
    phone::inbox.push_back({.id = "c0ffee", .from = "", .ts = march_5, .secs = 0});
    phone::inbox.push_back({.id = "beef", .from = "bob", .ts = 0, .secs = 12});
  }
  ui::build_page_rows(ui::card_page::answer_phone);
  ASSERT_EQ(list_rows.size(), 2u);
  EXPECT_EQ(list_rows[0].key, "c0ffee") << "no sender: the id stands in";
  EXPECT_EQ(list_rows[0].title, "c0ffee");
  EXPECT_EQ(list_rows[0].detail, "05 Mar 2026, 14:07") << "secs 0: the time alone";
  EXPECT_EQ(list_rows[0].number, 0);
  // A time of 0 means that none is known, so words stand in for it instead of a date in 1970.
  EXPECT_EQ(list_rows[1].detail, "time not on the message    12s");
  EXPECT_EQ(list_rows[1].number, 1);
  EXPECT_EQ(list_rows[1].item_id, "beef") << "the row names its message, whatever happens to the inbox";
  EXPECT_EQ(list_rows[1].item_time, 0);
}

TEST_F(CardRows, SavedMessagesShowTheirDurationAndHideTheOwnOnes) {
  struct duration_case {
    const char* codec;
    std::size_t bytes;
    const char* shown;
  };
  // The gsm cases work out at 1625 bytes a second: 3250 bytes are 2 seconds, and 1625 x 125 bytes
  // are 125 seconds, shown as 2:05. A fraction of a second shows as 0:01 and not 0:00, and an
  // empty codec counts as gsm.
  for (const duration_case& c : {duration_case{"gsm", 3250, "0:02"}, {"gsm", 100, "0:01"}, {"ima", 8000, "0:02"},
                                 {"gsm", 1625 * 125, "2:05"}, {"", 3250, "0:02"}}) {
    EXPECT_EQ(ui::saved_duration(c.codec, c.bytes), c.shown) << c.codec << " " << c.bytes;
  }

  {
    std::lock_guard lock(phone::state_mutex);
    // The sender differs from the own handle in case only, and the message still counts as the
    // user's own.
    phone::saved_list.push_back({.n = 2, .id = "m1", .from = "ME@veltrio.test", .audio = "x"});
    phone::saved_list.push_back({.n = 1, .id = "m2", .from = "alice@veltrio.test", .audio = std::string(3250, 'a')});
    phone::saved_list.push_back({.n = 7, .id = "m3", .from = "", .audio = std::string(8000, 'a'), .codec = "ima"});
    phone::saved_list.push_back({.n = 0, .id = "m4", .from = "carol"});
  }
  ui::build_page_rows(ui::card_page::saved_messages);
  ASSERT_EQ(list_rows.size(), 3u) << "the own message is not listed";
  EXPECT_EQ(titles(), (std::vector<std::string>{"from alice", "from someone", "from carol"}));
  EXPECT_EQ(list_rows[0].kind, ui::row_saved_message);
  EXPECT_EQ(list_rows[0].height, 86);
  // The reference is the place in the saved list, not on the page: m1 at 0 is left out, so the
  // first row points at 1.
  EXPECT_EQ(list_rows[0].ref, 1);
  EXPECT_EQ(list_rows[0].detail, "0:02");
  EXPECT_EQ(list_rows[1].detail, "0:02");
  EXPECT_EQ(list_rows[2].detail, "") << "no audio, no duration";
  // The stored numbers of these three are 1, 7 and 0; the rows count 1, 2, 3 instead.
  EXPECT_EQ(list_rows[0].number, 1) << "renumbered: others first, then the own";
  EXPECT_EQ(list_rows[1].number, 2);
  EXPECT_EQ(list_rows[2].number, 3);
  EXPECT_EQ(list_rows[2].item_id, "m4");

  {
    std::lock_guard lock(phone::state_mutex);
    // Only m1 is left. The store is not empty, yet with nothing to list the page shows its
    // placeholder.
    phone::saved_list.erase(phone::saved_list.begin() + 1, phone::saved_list.end());
  }
  ui::build_page_rows(ui::card_page::saved_messages);
  EXPECT_EQ(titles(), std::vector<std::string>{"No saved messages."});
}

TEST_F(CardRows, CallHistoryFollowsTheFilterNewestFirst) {
  {
    std::lock_guard lock(phone::state_mutex);
    // The log is in order of arrival, so the last entry is the newest and the rows run from the
    // end to the start. The entries cover a call out, a missed call in, a call to oneself, a
    // missed call out and a hidden call.
    phone::call_log = {
        {.from = "me@veltrio.test", .to = "bob@veltrio.test", .secs = 30, .sats = 1500, .ts = march_5, .txid = "t1"},
        {.from = "bob@veltrio.test", .to = "me@veltrio.test", .ts = march_5, .missed = true},
        {.from = "me@veltrio.test", .to = "me@veltrio.test", .secs = 5, .sats = 10, .ts = 0},
        {.from = "me@veltrio.test", .to = "carol@veltrio.test", .ts = march_5, .missed = true},
        {.from = "dave@veltrio.test", .to = "me@veltrio.test", .secs = 2, .sats = 20, .ts = march_5, .hide = true},
    };
  }
  const std::string outgoing = "me@veltrio.test   to   bob@veltrio.test";
  const std::string missed_in = "Missed call from bob@veltrio.test";
  const std::string self = "me@veltrio.test   to   me@veltrio.test";
  const std::string missed_out = "Missed call to carol";
  const std::string hidden = "dave@veltrio.test   to   me@veltrio.test";
  struct filter_case {
    ui::call_filter_mode filter;
    std::vector<std::string> titles;
  };
  using mode = ui::call_filter_mode;
  // The call to oneself shows under all but under neither direction. The hidden call is an
  // incoming one, yet it shows only when hidden calls are asked for.
  for (const filter_case& c : {filter_case{mode::all, {missed_out, self, missed_in, outgoing}},
                               filter_case{mode::outgoing, {missed_out, outgoing}},
                               filter_case{mode::incoming, {missed_in}},
                               filter_case{mode::with_hidden, {hidden, missed_out, self, missed_in, outgoing}}}) {
    // The filter is read when the rows are built, so changing it does nothing until the next
    // build.
    ui::call_filter = c.filter;
    ui::build_page_rows(ui::card_page::call_history);
    EXPECT_EQ(titles(), c.titles) << "filter " << static_cast<int>(c.filter);
  }
  // Every call with the hidden ones is in force: the rows' details and their places in the log.
  ASSERT_EQ(list_rows.size(), 5u);
  EXPECT_EQ(list_rows[0].kind, ui::row_info);
  EXPECT_EQ(list_rows[0].height, 72);
  // The newest call is the first row but keeps its place in the log, 4, and the last row below
  // keeps 0. The reference therefore still finds the call when the order is turned round and calls
  // are filtered out.
  EXPECT_EQ(list_rows[0].ref, 4);
  EXPECT_TRUE(list_rows[0].detail.ends_with("    hidden")) << list_rows[0].detail;
  EXPECT_EQ(list_rows[1].detail, "05 Mar 2026, 14:07");
  // Without a time the words stand in, as in the inbox, and the length and the cost follow; the
  // missed call above has neither.
  EXPECT_EQ(list_rows[2].detail, "time not on the message    5 seconds    10 sats");
  EXPECT_EQ(list_rows[4].detail, "05 Mar 2026, 14:07    30 seconds    1500 sats");
  EXPECT_EQ(list_rows[4].ref, 0);
  EXPECT_EQ(list_rows[4].item_txid, "t1");
  EXPECT_EQ(list_rows[4].item_id, "");
  EXPECT_EQ(list_rows[4].item_time, march_5);

  // No handle signed in and none of its own: nobody is "me", so nothing is outgoing or incoming.
  {
    std::lock_guard lock(phone::state_mutex);
    phone::own_handle.clear();
    phone::store_id.clear();
  }
  for (const mode filter : {mode::outgoing, mode::incoming}) {
    ui::call_filter = filter;
    ui::build_page_rows(ui::card_page::call_history);
    // The log still holds five calls here, so the text speaks of the filter and not of an empty
    // log.
    EXPECT_EQ(titles(), std::vector<std::string>{"No calls in this filter."}) << static_cast<int>(filter);
  }
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_log.clear();
  }
  // The incoming filter is still in force, but an empty log has its own text whatever the filter.
  ui::build_page_rows(ui::card_page::call_history);
  EXPECT_EQ(titles(), std::vector<std::string>{"No calls yet."});
}

TEST_F(CardRows, FeeBlockedAndMenuPagesAtTwoResolutions) {
  // At 144 dpi lengths grow by half: a row of 68 becomes 102 and the placeholder's 28 becomes 42.
  ui::current_dpi.store(144);
  ui::build_page_rows(ui::card_page::fee_list);
  ASSERT_EQ(list_rows.size(), 4u);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Connecting", "Talking", "A message", "Ring, answer, hang-up"}));
  // The texts are compared in full, so a change to the fees or to their wording has to be made
  // here too.
  EXPECT_EQ(list_rows[0].detail, "1p in BSV, at the rate. Miner fee, 100 sats per kb.");
  EXPECT_EQ(list_rows[3].detail, "Miner fee, 100 sats per kb, plus 2 sats.");
  EXPECT_EQ(list_rows[0].height, 102) << "68 at 144 dpi";

  ui::build_page_rows(ui::card_page::blocked);
  EXPECT_EQ(titles(), std::vector<std::string>{"No one is blocked."});
  EXPECT_EQ(list_rows[0].height, 42);
  {
    std::lock_guard lock(phone::state_mutex);
    phone::blocked_handles = {"mallory", "eve"};
  }
  ui::build_page_rows(ui::card_page::blocked);
  ASSERT_EQ(list_rows.size(), 2u);
  EXPECT_EQ(list_rows[1].key, "eve");
  EXPECT_EQ(list_rows[1].title, "eve");
  // A blocked handle has nothing more to tell, so its detail stays empty although the row is of
  // the same kind as a contact's.
  EXPECT_EQ(list_rows[1].detail, "");
  EXPECT_EQ(list_rows[1].kind, ui::row_handle);

  using enum ui::card_page;
  // The blocked rows are still in the list when the first of these pages is built, so this also
  // shows that a page without a list clears what the last one left.
  for (const ui::card_page page : {settings, sounds, fees, options, themes}) {
    ui::build_page_rows(page);
    EXPECT_TRUE(list_rows.empty()) << static_cast<int>(page);
  }
}

}  // namespace
