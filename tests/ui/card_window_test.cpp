/*
 * Drives the real card window inside the test process and reads back its controls, lists, position
 * and pixels. Pages are opened with ui::open_card_page, buttons are worked through
 * ui::card_command, and changes of the store are announced by posting a message to the window. One
 * card exists at a time, its id in phone::card_hwnd and its page in ui::current_page. Posted
 * messages and window moves take effect later, so their results are polled with wait_for; what a
 * call does directly is checked at once. Store lists are written under phone::state_mutex, which
 * is let go before the window is told.
 */
#include "ui/card_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "phone/audio/playback.hpp"
#include "phone/call_state.hpp"
#include "phone/services.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/window_events.hpp"
#include "phone/worker_threads.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/list.hpp"
#include "platform/gui/snapshot.hpp"
#include "support/fake_services.hpp"
#include "support/temp_home.hpp"
#include "ui/avatar_cache.hpp"
#include "ui/card_layout.hpp"
#include "ui/card_rows.hpp"
#include "ui/palette.hpp"
#include "ui/ui_state.hpp"
#include "card_pages.hpp"
#include "ui_fixture.hpp"

namespace {

namespace gui = platform::gui;
using gui::ui_rect;
using gui::ui_window_id;

bool no_thread(void (*)()) { return false; }  // no avatar fetch leaves the process

// Starts each test with no page, no remembered places and empty lists, and takes the card down
// before the store is cleared. These are globals of the process, so without that one test would
// open its pages where another left them.
class CardWindow : public ui_test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // A skip in the base SetUp returns only from there; the rest needs the screen that the base
    // has asked for.
    if (IsSkipped()) return;
    ui::set_avatar_thread_starter(&no_thread);
    ui::current_dpi.store(96);
    ui::current_page = ui::card_page::none;
    phone::card_positions = {};
    std::lock_guard lock(phone::state_mutex);
    phone::clear_store_lists();
  }
  void TearDown() override {
    // A test may have closed the card itself, in which case the id is 0 and there is nothing to
    // destroy.
    if (const ui_window_id card = ui::card_window(); card != 0) gui::destroy_window(card);
    // The card reads the store and the avatar cache, so both are reset only after it has gone.
    wait_for([] { return phone::card_hwnd.load() == 0; });
    ui::current_dpi.store(96);
    ui::set_avatar_thread_starter(nullptr);
    ui::reset_avatar_cache();
    {
      std::lock_guard lock(phone::state_mutex);
      phone::clear_store_lists();
    }
    UiTest::TearDown();
  }

  // Opens a page and gives the card's id, which stays the same while the window lives and changes
  // once it has been destroyed.
  ui_window_id open(ui::card_page page) {
    ui::open_card_page(page);
    const ui_window_id card = ui::card_window();
    EXPECT_NE(card, 0u);
    return card;
  }
  // The size is asked for until it fits, because a resized window need not have its new size when
  // the call returns.
  bool client_is(ui_window_id card, int width, int height) {
    return wait_for([&] {
      int w = 0, h = 0;
      return gui::client_size(card, w, h) && w == width && h == height;
    });
  }
  bool placed_at(ui_window_id card, int x, int y) {
    return wait_for([&] {
      int px = 0, py = 0;
      return gui::window_position(card, px, py) && px == x && py == y;
    });
  }

  test_support::temp_home home_;
  test_support::fake_services_scope services_;
};

TEST_F(CardWindow, OneWindowTakesEachPagesTitleAndClientSize) {
  ui_window_id first = 0;
  for (const ui_test::card_page_case& c : ui_test::card_pages_at_96_dpi) {
    const ui_window_id card = open(c.page);
    // The first page creates the window and the later ones must reuse it, so its id is the one the
    // others are compared with.
    if (first == 0) first = card;
    EXPECT_EQ(card, first) << "the card is reused";
    EXPECT_EQ(phone::card_hwnd.load(), card);
    EXPECT_EQ(ui::current_page, c.page);
    EXPECT_EQ(gui::window_title(card), c.title);
    EXPECT_TRUE(client_is(card, c.width, c.height)) << c.title;
    // The list control exists on each page, and only its visibility tells a list page from a menu
    // page.
    EXPECT_EQ(gui::control_visible(card, ui::card_list_id), ui::is_list_page(c.page)) << c.title;
  }
  // Themes is the last page of the table, so it is the one that has to stay when the number is
  // refused.
  for (int page : {0, 12, -1}) {
    ui::open_card_page(static_cast<ui::card_page>(page));
    EXPECT_EQ(ui::current_page, ui::card_page::themes) << "a number that is no page changes nothing";
  }
  // At 144 dpi the Themes page is 420 x 534, laid out at once and again after the second pass.
  gui::announce_dpi_change(144);
  EXPECT_TRUE(client_is(first, 420, 534));
  // A row takes 63 and a gap 18 at 144 dpi, so the sixth starts at 24 + 5 x 81 = 429, and 27 is
  // left free on each side of the 420.
  EXPECT_EQ(gui::control_rect(first, 2040), (ui_rect{27, 24 + 5 * 81, 420 - 54, 63})) << "Back in the sixth row";
  EXPECT_TRUE(wait_for([&] { return gui::control_visible(first, 2010); }));

  gui::destroy_window(first);
  // Destroying takes effect within the call: both ids are 0 at once, and the next open makes a new
  // window.
  EXPECT_EQ(phone::card_hwnd.load(), 0u);
  EXPECT_EQ(ui::card_window(), 0u);
  const ui_window_id second = open(ui::card_page::settings);
  EXPECT_NE(second, first) << "a window id is never used again";
}

TEST_F(CardWindow, ContactsAndAnswerPhoneControlsStandWhereTheyShould) {
  struct placed {
    int id;
    ui_rect rect;
  };
  const ui_window_id card = open(ui::card_page::contacts);
  ASSERT_TRUE(client_is(card, 460, 460));
  // The same numbers as the layout test expects for Contacts, read here from the live controls, so
  // they show that the window applies the layout.
  for (const placed& p : {placed{ui::card_list_id, {16, 16, 428, 270}}, {ui::card_edit_id, {16, 302, 428, 36}},
                          {2027, {16, 354, 132, 40}}, {2028, {164, 354, 132, 40}}, {2002, {312, 354, 132, 40}},
                          {2017, {16, 404, 428, 40}}}) {
    EXPECT_EQ(gui::control_rect(card, p.id), p.rect) << p.id;
    EXPECT_TRUE(gui::control_visible(card, p.id)) << p.id;
  }
  // Controls that belong to other pages are hidden and also have an empty rectangle.
  for (int hidden : {2003, 2006, 2009, 2040, 2031}) {
    EXPECT_FALSE(gui::control_visible(card, hidden)) << hidden;
    EXPECT_EQ(gui::control_rect(card, hidden), (ui_rect{0, 0, 0, 0})) << hidden;
  }
  // The caption is right although the control is not on this page, so captions do not wait for
  // their page to be opened.
  EXPECT_EQ(gui::control_text(card, 2029), "Connection fee 1 sat/s");

  open(ui::card_page::answer_phone);
  ASSERT_TRUE(client_is(card, 560, 460));
  for (const placed& p : {placed{ui::card_list_id, {16, 16, 528, 272}}, {2003, {16, 304, 92, 40}},
                          {2004, {124, 304, 92, 40}}, {2019, {448, 304, 92, 40}}, {2033, {16, 354, 165, 40}},
                          {2041, {378, 354, 165, 40}}, {2006, {16, 404, 256, 40}}, {2008, {288, 404, 256, 40}}}) {
    EXPECT_EQ(gui::control_rect(card, p.id), p.rect) << p.id;
    EXPECT_TRUE(gui::control_visible(card, p.id)) << p.id;
  }
  // The edit field and Close were on the page before, so a switch has to hide what the new page
  // does not use.
  EXPECT_FALSE(gui::control_visible(card, ui::card_edit_id));
  EXPECT_FALSE(gui::control_visible(card, 2017));

  open(ui::card_page::saved_messages);
  EXPECT_TRUE(gui::control_visible(card, 2006)) << "the answer-phone switch in the bottom row";
  // The same control is 256 wide on the Answer-phone page and takes the full 428 here, so its
  // place is set anew with each page.
  EXPECT_EQ(gui::control_rect(card, 2006), (ui_rect{16, 404, 428, 40}));
  EXPECT_FALSE(gui::control_visible(card, 2017)) << "no Close on page 3";
}

TEST_F(CardWindow, EachPageComesBackWhereItWasLeft) {
  const ui_window_id card = open(ui::card_page::contacts);
  // The move waits until the window is on the screen, so that showing it cannot undo the place
  // under test.
  ASSERT_TRUE(wait_for([&] { return gui::window_visible(card); }));
  gui::move_window(card, 200, 150);
  int x = 0, y = 0;
  // The text after the check is only evaluated on a failure. The comma expression then reads the
  // position into x and y before they are printed.
  ASSERT_TRUE(placed_at(card, 200, 150)) << (gui::window_position(card, x, y), x) << "," << y;
  open(ui::card_page::call_history);
  // The place is found under the number of the page that was left, 1 for Contacts, and it is there
  // once another page has been opened.
  EXPECT_TRUE(phone::card_positions[1].valid);
  EXPECT_EQ(phone::card_positions[1].x, 200);
  EXPECT_EQ(phone::card_positions[1].y, 150);
  EXPECT_TRUE(placed_at(card, 200, 150)) << "a page without a remembered place opens where the card is";
  gui::move_window(card, 420, 300);
  ASSERT_TRUE(placed_at(card, 420, 300));
  open(ui::card_page::contacts);
  EXPECT_TRUE(placed_at(card, 200, 150));
  // Leaving Call history stored its place under 5, apart from that of Contacts, so the pages do
  // not overwrite each other's places.
  EXPECT_EQ(phone::card_positions[5].x, 420);

  // Closing keeps the page's place; a new card opens the page there.
  open(ui::card_page::sounds);
  gui::move_window(card, 90, 80);
  ASSERT_TRUE(placed_at(card, 90, 80));
  gui::close_window(card);
  EXPECT_EQ(phone::card_hwnd.load(), 0u);
  // Closing goes through the same bookkeeping as a change of page: Sounds, number 8, has its place
  // although no other page was opened after it.
  EXPECT_EQ(phone::card_positions[8].x, 90);
  const ui_window_id again = open(ui::card_page::call_history);
  // The place was remembered while the first window lived and still holds for the new one.
  EXPECT_TRUE(placed_at(again, 420, 300)) << (gui::window_position(again, x, y), x) << "," << y;
}

TEST_F(CardWindow, ListsFollowTheStoreAndCommandsMoveBetweenPages) {
  const ui_window_id card = open(ui::card_page::call_history);
  // An empty log still counts as one row, the placeholder.
  ASSERT_TRUE(wait_for([&] { return gui::list_count(card, ui::card_list_id) == 1; }));
  EXPECT_EQ(gui::list_text(card, ui::card_list_id, 0), "No calls yet.");
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_log.push_back({.from = "amy", .to = "ben", .secs = 3, .sats = 4, .ts = 0, .missed = false, .hide = false, .id = "", .txid = ""});
  }
  // Changing the store does not touch the window; the list is filled again only when this message
  // has been handled.
  ASSERT_TRUE(gui::ui_post(card, phone::msg_lists_changed, 0));
  EXPECT_TRUE(wait_for([&] { return gui::list_text(card, ui::card_list_id, 0) == "amy   to   ben"; }));

  // The end of a playback puts the captions back.
  open(ui::card_page::saved_messages);
  // The caption and the pause flag are set by hand to what a paused playback would leave, so the
  // message alone has to put them right and no sound is played.
  gui::set_control_text(card, 2005, "Playing");
  phone::audio::playback_paused.store(true);
  ASSERT_TRUE(gui::ui_post(card, phone::msg_playback_ended, 0));
  EXPECT_TRUE(wait_for([&] { return gui::control_text(card, 2005) == "Play"; }));
  EXPECT_EQ(gui::control_text(card, 2022), "Pause");
  EXPECT_FALSE(phone::audio::playback_paused.load());

  // The Settings page ignores a change of the lists; its buttons lead to the sub-pages and Back returns.
  ui::card_command(card, 2040);
  EXPECT_EQ(ui::current_page, ui::card_page::saved_messages) << "Back only from a sub-page";
  open(ui::card_page::settings);
  EXPECT_EQ(gui::list_count(card, ui::card_list_id), 0);
  ASSERT_TRUE(gui::ui_post(card, phone::msg_lists_changed, 0));
  struct nav {
    int command;
    ui::card_page page;
  };
  using enum ui::card_page;
  // Each command starts from the page the one before it led to. The last two are given on pages
  // that do not show those buttons, so these commands work from any of the pages tried here,
  // unlike Back.
  for (const nav& n : {nav{2038, themes}, {2040, settings}, {2035, sounds}, {2040, settings}, {2036, fees},
                       {2026, fee_list}, {2009, call_history}, {2030, blocked}}) {
    ui::card_command(card, n.command);
    EXPECT_EQ(ui::current_page, n.page) << n.command;
  }
  EXPECT_EQ(gui::list_text(card, ui::card_list_id, 0), "No one is blocked.");
  // Close acts within the call, so the id is 0 without waiting.
  ui::card_command(card, 2017);
  EXPECT_EQ(phone::card_hwnd.load(), 0u) << "Close";
}

// A broadcast can keep the wallet's lock for as long as the explorer takes to answer; the card must not wait for it.
TEST_F(CardWindow, TheContactsPageAndTheDisplayToggleAnswerWhileTheWalletIsBusy) {
  // The engine's own services take the place of the fakes here, so that the calls meet the real
  // wallet lock.
  phone::install_services(&phone::engine_services());
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    std::lock_guard lock(phone::wallet_mutex);
    holding = true;
    // The lock is held for at most 200 x 100 ms, about 20 seconds. If the card did wait for it,
    // the flag would be false by the time the card answered, and the test would fail instead of
    // hanging.
    for (int i = 0; i < 200 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holding = false;
  });
  // The card may only be opened once the lock is really held, or the test would prove nothing.
  ASSERT_TRUE(wait_for([&] { return holding.load(); }));

  const ui_window_id card = open(ui::card_page::contacts);
  EXPECT_TRUE(wait_for([&] { return gui::list_count(card, ui::card_list_id) == 1; }));
  EXPECT_EQ(gui::list_text(card, ui::card_list_id, 0), "No contacts yet.");
  EXPECT_TRUE(holding.load()) << "the Contacts page waited for the wallet";
  // Add and Block wait for the wallet on a worker; the card's answer comes when the wallet is free.
  for (const int command : {2027, 2031}) {
    // The text is set for each command, so that both have a handle to work on.
    gui::set_control_text(card, ui::card_edit_id, "dave");
    ui::card_command(card, command);
    EXPECT_TRUE(holding.load()) << command << " waited for the wallet";
  }

  open(ui::card_page::saved_messages);
  const bool was_bsv = phone::display_bsv;
  ui::card_command(card, 2015);
  EXPECT_TRUE(wait_for([&] { return gui::control_text(card, 2015) == (was_bsv ? "Display sats" : "Display BSV"); }));
  EXPECT_TRUE(holding.load()) << "the display toggle waited for the wallet";
  // The toggle is pressed a second time so that the setting ends as it began.
  ui::card_command(card, 2015);

  release = true;
  holder.join();
  // The workers of Add and Block were waiting for the lock. They have to finish before the fixture
  // clears the store and puts the services back.
  EXPECT_TRUE(wait_for([] { return phone::workers_running() == 0; }));
}

TEST_F(CardWindow, AChangeOfTheListsKeepsTheSelectedItemAndTheScrollAndIsTakenOnce) {
  // Each message has its own id and sender, so a row can be recognised by its title after its
  // number has changed.
  auto message = [](int i) {
    phone::inbox_item item;
    item.id = "m" + std::to_string(i);
    item.from = "sender" + std::to_string(i);
    item.audio = "a";
    item.ts = 1700000000 + i;
    return item;
  };
  {
    std::lock_guard lock(phone::state_mutex);
    for (int i = 0; i < 40; ++i) phone::inbox.push_back(message(i));
  }
  const ui_window_id card = open(ui::card_page::answer_phone);
  ASSERT_TRUE(wait_for([&] { return gui::list_count(card, ui::card_list_id) == 40; }));
  // The selected row and the top row are different ones, so that keeping the one does not keep the
  // other by chance.
  gui::list_select(card, ui::card_list_id, 25);
  gui::list_scroll_to(card, ui::card_list_id, 20);
  // The first row whose lower edge is below the top of the list, so a row that is partly scrolled
  // off still counts as the top one.
  auto top_row = [&] {
    for (int i = 0; i < gui::list_count(card, ui::card_list_id); ++i) {
      if (ui_rect r; gui::list_item_rect(card, ui::card_list_id, i, r) && r.y + r.height > 0) return i;
    }
    return -1;
  };
  ASSERT_EQ(top_row(), 20);

  // Two earlier messages go and one arrives in many parts, each part posting its own change.
  {
    std::lock_guard lock(phone::state_mutex);
    // Two rows go from the front and one comes at the end: 40 - 2 + 1 = 39. The items move up by
    // two, the selected one from 25 to 23 and the top one from 20 to 18.
    phone::inbox.erase(phone::inbox.begin(), phone::inbox.begin() + 2);
    phone::inbox.push_back(message(40));
  }
  // The counter runs on for the life of the process, so only its growth from here on is of use.
  const int refills = ui::card_list_refills();
  for (int part = 0; part < 50; ++part) ASSERT_TRUE(gui::ui_post(card, phone::msg_lists_changed, 0));
  ASSERT_TRUE(wait_for([&] { return gui::list_count(card, ui::card_list_id) == 39; }));
  EXPECT_EQ(gui::list_text(card, ui::card_list_id, gui::list_selection(card, ui::card_list_id)), "sender25");
  EXPECT_EQ(gui::list_selection(card, ui::card_list_id), 23);
  EXPECT_EQ(top_row(), 18) << "the item at the top stays at the top";
  // The condition never holds, so the events run for three full delays, and a late refill is
  // counted before the upper limit is checked.
  gui::ui_run_until([] { return false; }, 3 * ui::card_lists_delay_ms);
  // One refill for the burst; a machine that stalls the window now and then may split it, but never by part.
  EXPECT_GE(ui::card_list_refills(), refills + 1);
  EXPECT_LT(ui::card_list_refills(), refills + 10) << "a refill for each part";

  // An item that went leaves nothing selected rather than its neighbour.
  {
    std::lock_guard lock(phone::state_mutex);
    // After the first change sender25 is at 23 in the inbox, so this takes out the selected
    // message itself.
    phone::inbox.erase(phone::inbox.begin() + 23);
  }
  ASSERT_TRUE(gui::ui_post(card, phone::msg_lists_changed, 0));
  ASSERT_TRUE(wait_for([&] { return gui::list_count(card, ui::card_list_id) == 38; }));
  EXPECT_EQ(gui::list_selection(card, ui::card_list_id), -1);
}

TEST_F(CardWindow, TheBackgroundAndTheSettingsFooter) {
  const ui_window_id card = open(ui::card_page::settings);
  ASSERT_TRUE(client_is(card, 280, 406));
  gui::image picture;
  std::string error;
  const ui::palette& colours = ui::current_palette();
  // Top to bottom in the card's gradient, and the host's name in the bright text colour below the buttons.
  EXPECT_TRUE(wait_for([&] {
    // The window is rendered anew on each try, since a picture taken before the first painting
    // would not have the colours. The samples are one row in from the top and bottom edges, 1 and
    // 404 of 406.
    return gui::render_window(card, picture, error) && picture.height == 406 &&
           ui_test::near_colour(picture.at(4, 1), colours[ui::palette_slot::card_top], 6) &&
           ui_test::near_colour(picture.at(4, 404), colours[ui::palette_slot::card_bottom], 6) &&
           ui_test::count_near(picture, ui::card_footer_rect(280, false), colours[ui::palette_slot::bright_text], 30) > 0;
  })) << error;
  gui::save_png(picture, ui_test::artefact_path("card-settings.png"), error);
  // Lines count from 0, so this is the second one, the version below the host's name.
  EXPECT_EQ(ui::card_footer_line(1), "Version 0.005");
}

}  // namespace
