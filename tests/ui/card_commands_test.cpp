// The card's commands, dispatched as the window does and by synthesised clicks: the settings cycles, the call
// filters, blocking and adding handles, rows that stay bound to their items while workers change the lists,
// playback captions, the startup entry and the explorer link.
#include "ui/card_commands.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <secp256k1.h>

#include <cstdio>
#include <cstdlib>
#include <array>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "phone/answer_phone.hpp"
#include "phone/audio/codec.hpp"
#include "phone/audio/microphone.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/audio/pcm.hpp"
#include "phone/audio/playback.hpp"
#include "phone/call_state.hpp"
#include "identity/message_signatures.hpp"
#include "phone/greetings.hpp"
#include "phone/services.hpp"
#include "phone/phone_record.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/voice_sender.hpp"
#include "phone/wallet_view.hpp"
#include "phone/web_client.hpp"
#include "phone/window_events.hpp"
#include "phone/worker_threads.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/dialogs.hpp"
#include "platform/gui/list.hpp"
#include "platform/gui/loop.hpp"
#include "platform/gui/shell.hpp"
#include "platform/network_settings.hpp"
#include "support/fake_services.hpp"
#include "support/fake_sound.hpp"
#include "support/localnet_fixture.hpp"
#include "support/temp_home.hpp"
#include "tools/independent_signer.hpp"
#include "ui/avatar_cache.hpp"
#include "ui/card_layout.hpp"
#include "ui/card_rows.hpp"
#include "ui/card_window.hpp"
#include "ui/main_window.hpp"
#include "ui/ui_state.hpp"
#include "ui_fixture.hpp"
#include "wallet/address.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_state.hpp"

namespace {

namespace gui = platform::gui;
using gui::ui_window_id;

// Starts nothing and reports that by returning false. Installed as the avatar thread starter, it
// keeps pages that list handles from fetching pictures during these tests.
bool no_thread(void (*)()) { return false; }

// An identity key that signs for real, so that the local service host takes the phone record it signs.
struct real_identity {
  std::array<unsigned char, 32> secret{};
  std::string pub_hex;
  real_identity() {
    // The secret is the bytes 1 to 32, a fixed valid key, so the public key is the same in every
    // run.
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<unsigned char>(i + 1);
    secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_pubkey pub;
    EXPECT_EQ(secp256k1_ec_pubkey_create(context, &pub, secret.data()), 1);
    unsigned char out[33];
    std::size_t size = sizeof out;
    secp256k1_ec_pubkey_serialize(context, out, &size, &pub, SECP256K1_EC_COMPRESSED);
    secp256k1_context_destroy(context);
    pub_hex = identity::to_hex_bytes(out, size);
  }
};
const real_identity& signer_identity() {
  // Built on first use. C++ makes that first use safe between threads, which matters because
  // signing can happen on a worker.
  static const real_identity id;
  return id;
}
// Hashes the message preimage twice with SHA-256, signs the digest and returns the 64-byte compact
// signature as base64 along with the public key. It has the signature of the service table's
// signing entry, so tests can put it in place of the fake one.
bool sign_for_real(const std::string& text, std::string& pub, std::string& signature, std::string& error) {
  const wallet::bytes preimage = identity::signed_message_preimage(text);
  unsigned char once[32], digest[32];
  SHA256(preimage.data(), preimage.size(), once);
  SHA256(once, sizeof once, digest);
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_ecdsa_signature sig;
  const bool signed_ok = secp256k1_ecdsa_sign(context, &sig, digest, signer_identity().secret.data(), nullptr, nullptr) == 1;
  unsigned char rs[64];
  secp256k1_ecdsa_signature_serialize_compact(context, rs, &sig);
  secp256k1_context_destroy(context);
  if (!signed_ok) {
    error = "could not sign";
    return false;
  }
  // 64 bytes become 88 base64 characters, and EVP_EncodeBlock adds a terminating zero, hence 89.
  // The zero is left out of the string.
  unsigned char text_out[89];
  EVP_EncodeBlock(text_out, rs, sizeof rs);
  signature.assign(reinterpret_cast<const char*>(text_out), 88);
  pub = signer_identity().pub_hex;
  return true;
}

// The phone's streams belong to the fake they were opened on: they go before it does.
void remove_fake_sound_and_streams() {
  {
    // Streams are closed under the output mutex, which is released again before the fake sound
    // system is taken away.
    std::lock_guard lock(phone::audio::output_mutex);
    phone::audio::close_output_streams();
  }
  test_support::remove_fake_sound();
}

// A fake sound system with one speaker to play messages on.
void install_one_speaker() {
  test_support::install_fake_sound();
  test_support::fake_speaker speaker;
  speaker.id = "s";
  speaker.name = "Speakers";
  test_support::fake_sound_set_speakers({speaker});
}

// What the program installs: the engine's posts reach the windows' UI thread.
void post_to_window(std::uint64_t window, unsigned message, std::uintptr_t wparam) {
  gui::ui_post(static_cast<ui_window_id>(window), message, wparam);
}

// Takes the state mutex itself, so the tests read the status before they lock that mutex for
// further checks.
std::string status_now() {
  std::lock_guard lock(phone::state_mutex);
  return phone::status_text;
}

// Each test gets a fresh home folder, fake services and the phone's global state put back to a
// known start: signed in as bob, no page open, empty lists and default settings. The tests then
// open a page, press commands by their ids and read back captions, the status line and the lists.
class CardCommands : public ui_test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The base class may have skipped the test; without this return the rest of the setup would
    // run all the same.
    if (IsSkipped()) return;
    ui::set_avatar_thread_starter(&no_thread);
    ui::current_dpi.store(96);
    ui::current_page = ui::card_page::none;
    ui::call_filter = ui::call_filter_mode::all;
    phone::card_positions = {};
    phone::reset_settings();
    phone::set_window_poster(&post_to_window);
    test_support::fake().own_paymail = "bob@host.example";
    // Has to follow the new paymail, because the view is refreshed from what the fake wallet
    // reports at this moment.
    phone::refresh_wallet_view();  // as the service loop would have it with the fake wallet bound
    {
      // The wallet lock is given up at the end of this block, before the state mutex is taken, so
      // the two are not held together here.
      auto lock = wallet::lock_wallet();
      wallet::paymail_alias = "bob";
    }
    std::lock_guard lock(phone::state_mutex);
    phone::clear_store_lists();
    phone::reset_call_variables_locked();
    phone::status_text.clear();
    phone::own_handle = "bob";  // as the connection left it
  }
  void TearDown() override {
    // The card goes first, and its handle has to read 0 before the poster and the lists are reset,
    // so that no open window is left showing state that is being cleared. This also runs after a
    // failed test.
    if (const ui_window_id card = ui::card_window(); card != 0) gui::destroy_window(card);
    wait_for([] { return phone::card_hwnd.load() == 0; });
    ui::set_avatar_thread_starter(nullptr);
    ui::reset_avatar_cache();
    phone::set_window_poster(nullptr);
    {
      auto lock = wallet::lock_wallet();
      wallet::paymail_alias.clear();
      wallet::identity_pub.clear();
      wallet::wallet_is_hd = false;
    }
    // Called outside the block below, which takes the state mutex for clearing the lists.
    phone::switch_handle("");
    {
      std::lock_guard lock(phone::state_mutex);
      phone::clear_store_lists();
      phone::reset_call_variables_locked();
    }
    phone::reset_settings();
    UiTest::TearDown();
  }

  ui_window_id open(ui::card_page page) {
    ui::open_card_page(page);
    const ui_window_id card = ui::card_window();
    EXPECT_NE(card, 0u);
    return card;
  }
  // The command as the window hands it over, with the list's selection as the user left it.
  void press(int command, int selection = -2) {
    // A selection of -2 leaves the list as it is, -1 clears the selection, and 0 or more picks
    // that row. The command itself runs on the calling thread.
    const ui_window_id card = ui::card_window();
    ASSERT_NE(card, 0u);
    if (selection != -2) gui::list_select(card, ui::card_list_id, selection);
    ui::card_command(card, command);
    // Commands that change the wallet finish on a worker and post their change back to the card.
    ASSERT_TRUE(wait_for([] { return phone::workers_running() == 0; }));
    gui::ui_pump_pending();
  }
  std::string caption(int id) { return gui::control_text(ui::card_window(), id); }
  void type(const std::string& text) { gui::set_control_text(ui::card_window(), ui::card_edit_id, text); }

  // Declared before the services, so the home folder is still there while the fake services are
  // taken down.
  test_support::temp_home home_;
  test_support::fake_services_scope services_;
};


TEST_F(CardCommands, TextsAndStepsAsTabled) {
  // Spaces and tabs go from both ends and stay in the middle. A newline is neither, so the last
  // case comes back unchanged.
  for (const auto& [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
           {"  \talice@host \t ", "alice@host"}, {"a b", "a b"}, {" \t ", ""}, {"", ""}, {"\nx\n", "\nx\n"}}) {
    EXPECT_EQ(ui::trim_spaces_tabs(in), out) << "[" << in << "]";
  }
  EXPECT_TRUE(wallet::is_hex64(std::string(64, 'a')));
  EXPECT_TRUE(wallet::is_hex64(std::string(32, 'F') + std::string(32, '0')));
  // One character short, one too long, and the characters just outside the accepted ranges: 'g'
  // follows 'f', and '/' comes right before '0'.
  for (const std::string& no : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                std::string(63, 'a') + "/", std::string()}) {
    EXPECT_FALSE(wallet::is_hex64(no)) << no;
  }
}

TEST_F(CardCommands, SettingsCyclesStepAndCaptionTheStateInForce) {
  test_support::localnet_fixture net;  // each fee step publishes the phone record there
  const std::string key = signer_identity().pub_hex;
  // The host is told bob's key in advance; the record is signed with the same key, so the
  // publication is accepted.
  net.register_handle("bob", key, wallet::address_from_pubkey(key));
  const phone::service_table& fake_table = phone::services();
  // A copy of the fake table with one entry replaced. The installed pointer leads to this local
  // variable, so the fake table has to be put back before the test returns.
  phone::service_table signing = fake_table;
  signing.sign_with_identity = &sign_for_real;
  phone::install_services(&signing);
  {
    auto lock = wallet::lock_wallet();
    wallet::wallet_is_hd = true;
    wallet::identity_pub = key;
  }
  open(ui::card_page::fees);
  std::uint64_t publications = 0;
  struct fee_case { std::int32_t stored, next; };
  // The fee moves to the next larger of 1, 5, 10, 25, 50 and 100 and wraps to 1 after the last.
  // Stored values off that list follow the same rule: 7 goes to 10, 250 wraps to 1 and 0 goes to
  // 1.
  for (const fee_case c : {fee_case{1, 5}, {5, 10}, {10, 25}, {25, 50}, {50, 100}, {100, 1}, {7, 10}, {250, 1}, {0, 1}}) {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::phone_fee = c.stored;
      // Cleared so that the wait after the press ends on the text this publication leaves and not
      // on that of the round before.
      phone::status_text.clear();
    }
    press(2029);
    ASSERT_TRUE(wait_for([] { return !status_now().empty(); })) << "the publication never ended";
    // The counter is raised within the check: each press must lead to exactly one more
    // publication.
    EXPECT_EQ(net.requests("phone_publish"), ++publications) << c.stored;
    EXPECT_EQ(status_now(), phone::callers_pay_text(c.next)) << "the host took it";
    // Reads the record back from the host, so a fee that changed on this side alone would be
    // noticed.
    EXPECT_EQ(phone::lookup_phone_record("bob").fee, c.next) << "the host's record changed";
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::phone_fee, c.next) << c.stored;
    EXPECT_EQ(caption(2029), "Connection fee " + std::to_string(c.next) + " sat/s") << c.stored;
  }
  open(ui::card_page::sounds);
  struct volume_case { std::int32_t stored, next; };
  // The volume moves by 50 from 50 to 200 and wraps to 50. Unlike the fee, a value between the
  // steps does not go to the next larger one: 80 becomes 50.
  for (const volume_case c : {volume_case{50, 100}, {100, 150}, {150, 200}, {200, 50}, {80, 50}}) {
    phone::volume_percent = c.stored;
    press(2025);
    EXPECT_EQ(phone::volume_percent.load(), c.next) << c.stored;
    EXPECT_EQ(caption(2025), "Volume " + std::to_string(c.next) + "%") << c.stored;
  }
  open(ui::card_page::options);
  phone::notify_mode = 0;
  // Four presses starting from mode 0 pass through 1, 2 and 3 and come back to 0.
  for (const auto& [mode, text] : std::initializer_list<std::pair<int, const char*>>{
           {1, "Notifications sound"}, {2, "Notifications vibrate"}, {3, "Notifications off"}, {0, "Notifications all"}}) {
    press(2014);
    EXPECT_EQ(phone::notify_mode, mode);
    EXPECT_EQ(caption(2014), text);
  }
  phone::display_bsv = false;
  press(2015);
  EXPECT_TRUE(phone::display_bsv);
  EXPECT_EQ(caption(2015), "Display BSV");
  press(2015);
  EXPECT_EQ(caption(2015), "Display sats");
  open(ui::card_page::themes);
  // Each theme has its own command, so these presses set the theme directly instead of stepping
  // through a cycle.
  for (const auto& [command, theme] : std::initializer_list<std::pair<int, int>>{{2011, 1}, {2013, 3}, {2039, 4}, {2010, 0}}) {
    press(command);
    EXPECT_EQ(phone::theme_index, theme) << command;
  }
  phone::install_services(&fake_table);
  // What the cycles chose is in the settings file once the store saver has written it: a fresh load finds the
  // last values.
  ASSERT_TRUE(phone::save_pending_now());
  const std::int32_t volume = phone::volume_percent.load();
  // The values in memory are thrown away first; otherwise the checks below would pass without the
  // file having been read.
  phone::reset_settings();
  phone::load_settings_file();
  EXPECT_EQ(phone::volume_percent.load(), volume);
  EXPECT_EQ(phone::notify_mode, 0);
  EXPECT_EQ(phone::theme_index, 0);
}

TEST_F(CardCommands, CallFiltersMoveAsTheButtonsSay) {
  struct filter_case {
    ui::call_filter_mode from;
    int command;
    ui::call_filter_mode to;
    const char* status;
  };
  open(ui::card_page::call_history);
  using enum ui::call_filter_mode;
  // Pressing the button of the filter in force returns to the full list, and outgoing and incoming
  // replace each other directly. Command 2023 lists hidden calls only when coming from the full
  // list; from outgoing or incoming it just drops the filter.
  for (const filter_case c : {filter_case{all, 2020, outgoing, ""}, {outgoing, 2020, all, ""},
                              {outgoing, 2021, incoming, ""}, {incoming, 2021, all, ""}, {incoming, 2020, outgoing, ""},
                              {all, 2023, with_hidden, "Hidden calls are listed."}, {with_hidden, 2023, all, ""},
                              {outgoing, 2023, all, ""}, {incoming, 2023, all, ""}}) {
    ui::call_filter = c.from;
    phone::set_status_text("");
    press(c.command);
    EXPECT_EQ(ui::call_filter, c.to) << static_cast<int>(c.from) << " " << c.command;
    EXPECT_EQ(status_now(), c.status) << static_cast<int>(c.from) << " " << c.command;
  }
  ui::call_filter = all;
  // The same command on another page must leave the filter as it is.
  open(ui::card_page::settings);
  press(2023);
  EXPECT_EQ(ui::call_filter, all) << "Show all acts on the call history only";
}

TEST_F(CardCommands, BlockStoresTheLowerCasedLocalPartOnce) {
  struct block_case {
    const char* typed;
    const char* status;
    std::vector<std::string> blocked;
  };
  open(ui::card_page::blocked);
  // What is typed is trimmed, cut at the '@' and lower-cased before it is compared or stored. So
  // "Alice@elsewhere" counts as the alice already blocked, "BOB@other" as the user's own handle,
  // and " @ " has nothing left before the sign.
  for (const block_case& c : {
           block_case{"  ALICE@host.example\t", "Blocked alice.", {"alice"}},
           {"alice", "Already blocked.", {"alice"}},
           {"Alice@elsewhere", "Already blocked.", {"alice"}},
           {"BOB@other", "That's you.", {"alice"}},
           {" \t ", "Type a handle to block.", {"alice"}},
           {" @ ", "Type a handle to block.", {"alice"}},
           {"Carol", "Blocked carol.", {"alice", "carol"}},
       }) {
    type(c.typed);
    press(2031);
    EXPECT_EQ(status_now(), c.status) << c.typed;
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::blocked_handles, c.blocked) << c.typed;
    EXPECT_FALSE(phone::store_id.empty()) << "the store is signed in to the wallet's handle";
  }
  EXPECT_EQ(gui::list_count(ui::card_window(), ui::card_list_id), 2) << "the page shows both";
  EXPECT_EQ(gui::control_text(ui::card_window(), ui::card_edit_id), "") << "a block clears the edit";

  // Row 0 is alice and row 1 carol, in the order they were blocked. With the selection cleared by
  // -1, the second press changes nothing but the status.
  press(2032, 0);
  EXPECT_EQ(status_now(), "Unblocked alice.");
  press(2032, -1);
  EXPECT_EQ(status_now(), "Pick a handle first.");
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::blocked_handles, std::vector<std::string>{"carol"});
  }
  // Without a wallet, and with a wallet that has no published handle, nothing is blocked.
  for (const bool connected : {false, true}) {
    {
      // The first round has no wallet connected, the second a connected wallet without a handle.
      // Each gives its own status, and carol stays the one blocked handle in both.
      std::lock_guard lock(test_support::fake_mutex());
      test_support::fake().connected = connected;
    }
    {
      auto lock = wallet::lock_wallet();
      wallet::paymail_alias.clear();
    }
    type("dave");
    press(2031);
    EXPECT_EQ(status_now(), connected ? phone::status_connect_with_handle : "Connect Keldra first.");
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::blocked_handles, std::vector<std::string>{"carol"});
  }
}

TEST_F(CardCommands, BlockingTheRingingCallerDeclinesTheCall) {
  open(ui::card_page::blocked);
  {
    std::lock_guard lock(phone::state_mutex);
    // Sets up a ringing call by hand, under the mutex that guards these fields. The caller is
    // "Eve@host" and the typed text is "EVE", so the match has to ignore both the case and the
    // host part.
    phone::call_state = phone::call_ringing;
    phone::peer_handle = "Eve@host";
    phone::call_id = "0123456789abcdef";
    phone::call_caption = "Eve is calling";
  }
  // Starts as false, so that finding it true after the press shows that the block stopped the
  // ringing.
  phone::ring_stop = false;
  type("EVE");
  press(2031);
  EXPECT_EQ(status_now(), "Blocked eve.");
  EXPECT_TRUE(phone::ring_stop.load());
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::call_state, phone::call_idle);
  // Declining leaves the call's id among the declined ones, besides setting the state back to idle
  // and clearing the caption.
  EXPECT_TRUE(phone::holds_id(phone::declined_calls, "0123456789abcdef"));
  EXPECT_EQ(phone::call_caption, "");
}

TEST_F(CardCommands, AddAndRemoveContacts) {
  test_support::fake().contacts = {{"dave@host.example", ""}};
  open(ui::card_page::contacts);
  struct add_case {
    const char* typed;
    const char* status;
    std::size_t contacts;
  };
  // Contacts are compared by the part before the '@' without regard to case, so "dave@other" is
  // already there. A new contact is trimmed but keeps its capitals and its host, whereas a blocked
  // handle is cut and lower-cased.
  for (const add_case& c : {add_case{"", "Type a handle to add.", 1}, {"DAVE@host.example", "Already in contacts.", 1},
                            {"dave@other", "Already in contacts.", 1}, {" Erin@host \t", "Added Erin@host.", 2}}) {
    type(c.typed);
    press(2027);
    EXPECT_EQ(status_now(), c.status) << c.typed;
    std::lock_guard lock(test_support::fake_mutex());
    EXPECT_EQ(test_support::fake().contacts.size(), c.contacts) << c.typed;
  }
  EXPECT_EQ(gui::list_count(ui::card_window(), ui::card_list_id), 2);
  press(2028, -1);
  EXPECT_EQ(status_now(), "Pick a contact first.");
  // Row 0 is the contact that was there from the start; the status names its whole address.
  press(2028, 0);
  EXPECT_EQ(status_now(), "Removed dave@host.example.");
  {
    std::lock_guard lock(test_support::fake_mutex());
    test_support::fake().connected = false;
  }
  type("frank");
  press(2027);
  EXPECT_EQ(status_now(), "Connect Keldra first.");
}

// A worker adds calls while the page is open: the log drops its oldest entries and every index shifts. Hide and
// the double-click still act on the call the row shows.
TEST_F(CardCommands, CallRowsStayBoundToTheirCallsWhileTheLogMoves) {
  std::string explorer_seen = home_.root.path + "/opened";
  const std::string opener_dir = home_.root.path + "/bin";
  std::filesystem::create_directories(opener_dir);
  test_support::write_text(opener_dir + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + explorer_seen + "'\n");
  std::filesystem::permissions(opener_dir + "/xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (opener_dir + ":" + old_path).c_str(), 1);
  platform::network_settings net = platform::default_network();
  net.explorer_base_url = "https://127.0.0.1:18443/explorer";
  platform::set_network_for_tests(net);

  // Sixty letters and four digits make the 64 hex characters of a transaction id; for calls 0 to
  // 84 the number runs from 1000 to 1084.
  auto txid_of = [](int i) { return std::string(60, 'a') + std::to_string(1000 + i); };
  {
    std::lock_guard lock(phone::state_mutex);
    for (int i = 0; i < 80; ++i) {
      phone::call_item call;
      call.from = "bob";
      call.to = "caller" + std::to_string(i);
      call.ts = 1000 + i;
      // Call 77 has no transaction, which the double-click further down needs.
      call.txid = i == 77 ? "" : txid_of(i);
      phone::append_call_item(call);
    }
  }
  open(ui::card_page::call_history);
  // Rows newest first: row 2 is call 77 (no transaction), row 3 is call 76.
  const int row_of_76 = 3;
  ASSERT_NE(gui::list_text(ui::card_window(), ui::card_list_id, row_of_76).find("caller76"), std::string::npos);
  {
    std::lock_guard lock(phone::state_mutex);
    // Five newer calls arrive without the page being opened again. Counted from the newest, row 3
    // would now be call 81, but the row on show still belongs to call 76.
    for (int i = 80; i < 85; ++i) {
      phone::call_item call;
      call.from = "bob";
      call.to = "caller" + std::to_string(i);
      call.ts = 1000 + i;
      call.txid = txid_of(i);
      phone::append_call_item(call);
    }
  }
  press(2024, row_of_76);
  EXPECT_EQ(status_now(), "Call hidden. Show all lists it.");
  {
    std::lock_guard lock(phone::state_mutex);
    for (const phone::call_item& call : phone::call_log) {
      // The loop covers the whole log, so hiding a second call, or the wrong one, fails as well.
      EXPECT_EQ(call.hide, call.to == "caller76") << call.to;
    }
  }
  ui::call_filter = ui::call_filter_mode::with_hidden;
  open(ui::card_page::call_history);
  ui::card_list_double_click(ui::card_window(), 0);
  // PATH may be put back only after the script has been found and started; the file it creates is
  // the sign of that.
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(explorer_seen); }));
  // The page was opened anew and its newest call is 84, so call 77 stands in row 7.
  ui::card_list_double_click(ui::card_window(), 84 - 77);
  EXPECT_EQ(status_now(), "That call has no transaction.");
  press(2024, -1);
  EXPECT_EQ(status_now(), "Select a call first.");
  setenv("PATH", old_path.c_str(), 1);
  platform::reset_network_for_tests();
  // The shell creates the file before it writes to it, so the content is waited for separately. A
  // single line also shows that the call without a transaction opened nothing.
  EXPECT_TRUE(wait_for([&] {
    return test_support::read_text(explorer_seen) == "https://127.0.0.1:18443/explorer/tx/" + txid_of(84) + "\n";
  })) << test_support::read_text(explorer_seen);
}

TEST_F(CardCommands, DeleteActsOnTheSelectedMessageAfterTheInboxShifted) {
  {
    std::lock_guard lock(phone::state_mutex);
    for (int i = 0; i < 4; ++i) {
      phone::inbox_item item;
      item.id = "msg" + std::to_string(i);
      item.from = "caller" + std::to_string(i);
      item.ts = 100 + i;
      phone::inbox.push_back(item);
    }
  }
  open(ui::card_page::answer_phone);
  // The inbox lists its oldest message first, so row 2 is msg2. After the worker's change index 2
  // holds msg3, which a delete by position would remove.
  gui::list_select(ui::card_window(), ui::card_list_id, 2);  // msg2
  {
    std::lock_guard lock(phone::state_mutex);  // a worker drops the oldest
    phone::inbox.erase(phone::inbox.begin());
  }
  // No selection is passed, so the command works with the row chosen before the inbox shifted.
  press(2004);
  std::lock_guard lock(phone::state_mutex);
  ASSERT_EQ(phone::inbox.size(), 2u);
  EXPECT_EQ(phone::inbox[0].id, "msg1");
  EXPECT_EQ(phone::inbox[1].id, "msg3");
  // The deleted message's id is kept in the tomb list; msg0, which the worker removed directly, is
  // not recorded there.
  EXPECT_EQ(phone::tomb_ids, std::vector<std::string>{"msg2"});
}

TEST_F(CardCommands, SaveAndPlayMessagesWithTheCaptionsFollowing) {
  install_one_speaker();
  {
    std::lock_guard lock(phone::state_mutex);
    phone::inbox_item item;
    item.id = "m1";
    item.from = "carol";
    item.codec = "ima";
    item.audio = std::string(16000, '\x11');
    item.ts = 5;
    phone::inbox.push_back(item);
    // The second message has an id and a time but no audio, for the press that must report an
    // empty row.
    phone::inbox_item empty;
    empty.id = "m2";
    empty.ts = 6;
    phone::inbox.push_back(empty);
  }
  open(ui::card_page::answer_phone);
  press(2003, 0);
  EXPECT_EQ(status_now(), "Saved as message 1.");
  // Saving the same message again is allowed and gives a second copy with the next number.
  press(2003, 0);
  EXPECT_EQ(status_now(), "Saved as message 2.");
  press(2005, 1);
  EXPECT_EQ(status_now(), "That row has no message.");
  press(2005, 0);
  EXPECT_EQ(caption(2005), "Playing");
  EXPECT_EQ(caption(2022), "Pause");
  EXPECT_TRUE(phone::audio::playback_playing.load());
  // Pausing changes this caption to "Resume"; the stop that follows must set both buttons back,
  // also from the paused state.
  press(2022);
  EXPECT_EQ(caption(2022), "Resume");
  press(2019);
  EXPECT_EQ(caption(2005), "Play");
  EXPECT_EQ(caption(2022), "Pause");
  EXPECT_FALSE(phone::audio::playback_playing.load());
  // A greeting worker stopping the message: the captions follow on the UI thread.
  press(2005, 0);
  EXPECT_EQ(caption(2005), "Playing");
  // The helper thread only stops the player and notifies. The caption changes once the window loop
  // handles that notice, which is why it is waited for and not read at once.
  std::thread([] { phone::audio::stop_playback_and_notify(); }).join();
  EXPECT_TRUE(wait_for([&] { return caption(2005) == "Play"; }));
  // The greeting's record caption comes by post only.
  phone::post_to_card(phone::msg_record_caption, 1);
  EXPECT_TRUE(wait_for([&] { return caption(2033) == "Stop"; }));
  phone::post_to_card(phone::msg_record_caption, 0);
  EXPECT_TRUE(wait_for([&] { return caption(2033) == "Record Greeting"; }));
  phone::audio::stop_playback();
  {
    std::lock_guard lock(test_support::fake_mutex());
    test_support::fake().connected = false;
  }
  phone::refresh_wallet_view();
  // Row 1 has no audio, yet the status asks for the wallet: the connection is checked before the
  // message is looked at.
  press(2005, 1);
  EXPECT_EQ(status_now(), "Connect Keldra as the recipient.");
  open(ui::card_page::saved_messages);
  ASSERT_EQ(gui::list_count(ui::card_window(), ui::card_list_id), 2);
  // Deletes the first of the two saved copies. The remaining one takes over number 1, so the
  // numbers stay without a gap.
  press(2004, 0);
  {
    std::lock_guard lock(phone::state_mutex);
    ASSERT_EQ(phone::saved_list.size(), 1u);
    EXPECT_EQ(phone::saved_list[0].n, 1) << "renumbered";
  }
  remove_fake_sound_and_streams();
}

// A failed Play after a pause, and a Stop: the captions say what the player does, and the main window, which
// shows the playback time, is repainted.
TEST_F(CardCommands, PlaybackCaptionsAndTheMainWindowFollowThePlayer) {
  install_one_speaker();
  {
    std::lock_guard lock(phone::state_mutex);
    for (const char* id : {"long", "scrap"}) {
      phone::inbox_item item;
      item.id = id;
      item.from = "carol";
      item.codec = "ima";
      item.audio = std::string(id == std::string("long") ? 16000 : 2, '\x11');  // two bytes decode to nothing
      item.ts = 5;
      phone::inbox.push_back(item);
    }
  }
  int main_paints = 0;
  gui::window_spec spec;
  spec.title = "main";
  spec.client_width = 200;
  spec.client_height = 100;
  // Counts paints, so that a repaint asked for by the player can be seen from outside. The window
  // is made known as the main window below, after its first paint has arrived.
  spec.handlers.paint = [&](ui_window_id, gui::canvas&) { ++main_paints; };
  const ui_window_id main = make_window(spec);
  show_and_wait(main);
  ASSERT_TRUE(wait_for([&] { return main_paints > 0; }));
  phone::main_hwnd = main;

  open(ui::card_page::answer_phone);
  press(2005, 0);
  press(2022);
  ASSERT_EQ(caption(2022), "Resume");
  // The second message is too short to decode. The failed play has to end the paused one before
  // it, so both captions go back to their idle text instead of staying at "Resume".
  press(2005, 1);
  EXPECT_EQ(status_now(), "Could not play that message.");
  EXPECT_FALSE(phone::audio::playback_playing.load());
  EXPECT_EQ(caption(2005), "Play");
  EXPECT_EQ(caption(2022), "Pause");

  press(2005, 0);
  ASSERT_EQ(caption(2005), "Playing");
  // The condition stays false, so the loop runs for the full 100 ms. Without this a late paint
  // from the play could be taken for the one the stop must cause.
  gui::ui_run_until([] { return false; }, 100);  // the paints the play asked for are done
  const int before = main_paints;
  press(2019);
  EXPECT_EQ(caption(2005), "Play");
  EXPECT_TRUE(wait_for([&] { return main_paints > before; })) << "the playback time leaves the main window";
  // The engine must stop addressing this test's window before the next test runs.
  phone::main_hwnd = 0;
  remove_fake_sound_and_streams();
}

// The lamp or the card's button moves the switch: the button's caption follows at once.
TEST_F(CardCommands, TheAnswerPhoneButtonCaptionsTheNewPosition) {
  phone::set_answer_phone_painter(&ui::paint_answer_phone);
  open(ui::card_page::answer_phone);
  // The switch may start in either position; the checks compare with the caption of the opposite
  // one and then with the first again.
  const bool was_on = phone::answer_phone_on;
  ASSERT_EQ(caption(2006), phone::answer_phone_caption(was_on));
  press(2006);
  EXPECT_EQ(caption(2006), phone::answer_phone_caption(!was_on));
  // Changes the switch without going through the card, so the caption can only follow by way of
  // the installed painter.
  phone::toggle_answer_phone();  // the main window's lamp
  EXPECT_EQ(caption(2006), phone::answer_phone_caption(was_on));
  phone::set_answer_phone_painter(nullptr);
}

// One invite can leave two missed entries with one txid and time; a row stays with its own while the log moves.
TEST_F(CardCommands, EntriesOfOneInviteAreToldApartByTheirIds) {
  {
    std::lock_guard lock(phone::state_mutex);
    // Fills the log to its limit, so that the next entry pushes the oldest out. The last two
    // entries share one transaction id and the time 5000 and differ only in their ids.
    for (int i = 0; i < static_cast<int>(phone::call_log_limit); ++i) {
      phone::call_item call;
      call.from = "carol";
      call.to = "bob";
      call.ts = 1000 + i;
      call.missed = true;
      call.id = "call" + std::to_string(i);
      call.txid = i >= static_cast<int>(phone::call_log_limit) - 2 ? std::string(64, 'e') : "";
      if (!call.txid.empty()) call.ts = 5000;
      phone::append_call_item(call);
    }
  }
  const std::string older = "call" + std::to_string(phone::call_log_limit - 2);
  open(ui::card_page::call_history);
  {
    std::lock_guard lock(phone::state_mutex);  // a worker logs a call: the oldest entry goes, every index shifts
    phone::call_item call;
    call.ts = 6000;
    call.id = "new";
    phone::append_call_item(call);
  }
  press(2024, 1);  // row 0 shows the newer entry of the pair, row 1 the older one
  std::lock_guard lock(phone::state_mutex);
  // Exactly the older entry of the pair may be hidden; matching by transaction and time could not
  // tell it from the newer one.
  for (const phone::call_item& call : phone::call_log) {
    EXPECT_EQ(call.hide, call.id == older) << call.id;
  }
}

TEST_F(CardCommands, StartupButtonWritesAndRemovesTheAutostartEntry) {
  open(ui::card_page::options);
  press(2016);
  EXPECT_EQ(caption(2016), "Remove from Startup");
  const std::string entry = gui::autostart_entry_path();
  ASSERT_TRUE(std::filesystem::exists(entry));
  int status = -1;
  // The written entry is given to the desktop's own checker, whose complaints become the failure
  // text; exit status 0 means that it is well formed.
  const std::string complaints = ui_test::run_command("desktop-file-validate '" + entry + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << complaints;
  // The same button takes the entry away again, and the file itself has to be gone, not just the
  // caption changed.
  press(2016);
  EXPECT_EQ(caption(2016), "Add to Startup");
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(CardCommands, SynthesisedClicksReachTheCommands) {
  // The pointer is moved and pressed from another thread while this one runs the window loop, as the desktop does.
  auto click = [&](int id, const std::function<bool()>& done) {
    const ui_window_id card = ui::card_window();
    show_and_wait(card);
    ASSERT_TRUE(wait_for([&] { return gui::control_visible(card, id); }));
    int x = 0, y = 0;
    ASSERT_TRUE(gui::client_origin(card, x, y));
    const gui::ui_rect r = gui::control_rect(card, id);
    // -2 means that the command has not ended yet, and -1 that it gave no exit status. The wait
    // below needs to tell these from a real result.
    std::atomic<int> status{-2};
    // The target is the control's centre in screen coordinates: window origin plus control offset
    // plus half its size. It is worked out before the thread starts, so the thread itself makes no
    // window calls.
    std::thread pointer([&, at = std::to_string(x + r.x + r.width / 2) + " " + std::to_string(y + r.y + r.height / 2)] {
      int s = -1;
      ui_test::run_command("xdotool mousemove --sync " + at + " click 1", &s);
      status = s;
    });
    // Waits for both the end of the pointer command and the effect of the click, running the
    // window loop meanwhile so that the click can be delivered.
    const bool reached = wait_for([&] { return status.load() != -2 && done(); });
    // Joined before the lambda returns, because the thread writes to the status variable by
    // reference.
    pointer.join();
    EXPECT_EQ(status.load(), 0);
    EXPECT_TRUE(reached) << "the click on " << id << " did nothing";
  };
  phone::volume_percent = 50;
  open(ui::card_page::sounds);
  click(2025, [&] { return caption(2025) == "Volume 100%"; });
  open(ui::card_page::call_history);
  click(2020, [] { return ui::call_filter == ui::call_filter_mode::outgoing; });
  open(ui::card_page::blocked);
  type("ALICE@host");
  click(2031, [] { return status_now() == "Blocked alice."; });
}

// The greeting's payment as the wallet would make it: a transaction on the local chain paying the greeting address,
// with the signed record in its data output.
test_support::localnet_fixture* greeting_net = nullptr;
signer::key greeting_payer = signer::key::random();
signer::key greeting_owner = signer::key::random();
// Takes the place of the wallet's payment call. It funds a payer on the local chain, builds and
// sends the transaction, and answers with "success:" and the id or with "error: " and the reason.
// As a plain function it captures nothing, so it reaches the test's network through greeting_net,
// which must be set beforehand.
std::string pay_greeting_on_localnet(const std::string& destination, const std::string& payload, bool,
                                     const std::string&) {
  const std::string payer = wallet::address_from_pubkey(signer::hex(greeting_payer.pubkey));
  const signer::coin coin{greeting_net->fund(payer, 50'000), 0, 50'000, greeting_payer};
  // A payment meant for another address is refused, so a recording that paid the wrong place would
  // not be reported as saved.
  if (destination != wallet::address_from_pubkey(signer::hex(greeting_owner.pubkey))) return "error: elsewhere";
  // From 50'000 satoshis, 1 goes to the greeting address, 0 to the data output and 45'000 back to
  // the payer, which leaves 4'999 as the fee.
  const signer::bytes raw = signer::build_signed(
      {coin}, {{signer::p2pkh(greeting_owner.h160()), 1}, {signer::data_output(payload), 0},
               {signer::p2pkh(greeting_payer.h160()), 45'000}});
  const test_support::http_reply sent = greeting_net->post(greeting_net->chain_url("/v1/bsv/main/tx/raw"),
                                                           nlohmann::json{{"txhex", signer::hex(raw)}}.dump());
  return sent.status == 200 ? "success:" + signer::txid_of(raw) : "error: " + sent.body;
}

TEST_F(CardCommands, GreetingIsRecordedPlayedAndDeleted) {
  test_support::localnet_fixture net;
  greeting_net = &net;
  phone::close_host_session();  // a kept connection would still lead to an earlier test's host
  // A deadline left by an earlier test could hold back the requests this one waits for.
  phone::backoff_deadline = 0;
  const std::string key = signer_identity().pub_hex;
  const std::string greet_address = wallet::address_from_pubkey(signer::hex(greeting_owner.pubkey));
  net.register_handle("bob", key, wallet::address_from_pubkey(key));
  const phone::service_table& fake_table = phone::services();
  // A copy of the fake services with real signing and the payment above. It is a local variable,
  // so the fake table is installed again at the end.
  phone::service_table table = fake_table;
  table.sign_with_identity = &sign_for_real;
  table.send_phone_payload = &pay_greeting_on_localnet;
  phone::install_services(&table);
  {
    std::lock_guard lock(test_support::fake_mutex());
    test_support::fake().greet_address = greet_address;
    test_support::fake().identity_pub = key;
  }
  {
    auto lock = wallet::lock_wallet();
    wallet::wallet_is_hd = true;
    wallet::identity_pub = key;
  }
  {
    std::lock_guard lock(phone::state_mutex);
    phone::greet_on = false;
    phone::greet_audio.clear();
  }
  install_one_speaker();
  ASSERT_TRUE(phone::audio::gsm_codec_open());
  // The program's audio sender and audio output threads, stood in for by one helper thread.
  struct audio_threads {
    // Declared before the thread, since members are set up in order and the thread reads this flag
    // as soon as it starts.
    std::atomic<bool> running{true};
    std::thread thread{[this] {
      std::string held_back;
      while (running.load()) {
        phone::audio_sender_tick(held_back);
        phone::audio::audio_pump_tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }};
    // May be called twice: a joined thread is no longer joinable. The destructor calls it too, so
    // a test that ends early at an ASSERT still ends its thread properly.
    void stop() {
      running = false;
      if (thread.joinable()) thread.join();
    }
    ~audio_threads() { stop(); }
  } audio;
  auto recording_state = [] {
    std::lock_guard lock(phone::state_mutex);
    return phone::call_state;
  };

  open(ui::card_page::answer_phone);
  EXPECT_EQ(caption(2033), "Record Greeting");
  press(2033);
  ASSERT_TRUE(wait_for([] { return status_now() == "Recording the greeting."; })) << status_now();
  EXPECT_TRUE(wait_for([&] { return caption(2033) == "Stop"; }));
  std::string tone;
  // Three seconds at 8'000 samples a second. The sign changes every 8 samples, so one period is 16
  // samples and 8'000 / 16 gives 500 Hz.
  for (int i = 0; i < 3 * 8000; ++i) {
    phone::audio::append_pcm_sample(tone, static_cast<std::int16_t>(i % 16 < 8 ? 9000 : -9000));  // 500 Hz
  }
  test_support::fake_sound_feed_microphone(tone);
  // Three seconds were fed and two have to be counted, which proves that sound arrived without
  // depending on the last partial second.
  ASSERT_TRUE(wait_for([] {
    std::lock_guard lock(phone::state_mutex);
    return phone::recorded_secs >= 2;
  })) << "the tone never reached the recording";
  // Recording by itself must publish nothing; the one publication comes after the stop.
  EXPECT_EQ(net.requests("phone_publish"), 0u);
  press(2033);  // the same button stops it and sends
  ASSERT_TRUE(wait_for([&] { return recording_state() == phone::call_idle && status_now() == "Greeting saved."; }))
      << status_now();
  EXPECT_TRUE(wait_for([&] { return caption(2033) == "Record Greeting"; }));
  std::string kept;
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_TRUE(phone::greet_on);
    // Copied while the mutex is held, to be compared below with what is read back from the ledger.
    kept = phone::greet_audio;
  }
  ASSERT_GE(kept.size(), phone::shortest_gsm_greeting);
  EXPECT_EQ(net.requests("phone_publish"), 1u);
  EXPECT_EQ(phone::lookup_phone_record("bob").greet_address, greet_address) << "callers are told where it is";
  // The ledger holds it at the greeting address, signed by the phone's key: the search callers make finds it.
  std::string codec;
  EXPECT_EQ(phone::fetch_greeting(greet_address, key, &codec), kept);
  EXPECT_EQ(codec, "gsm");

  // Adds up the frames over the streams of the fake, because the greeting may be played on a
  // stream that is not the first.
  auto frames = [] {
    std::uint64_t written = 0, played = 0;
    for (const auto& stream : test_support::fake_sound_progress()) {
      written += stream.written_frames;
      played += stream.played_frames;
    }
    return std::pair{written, played};
  };
  // Totals from before the play, so that earlier sound is not mistaken for the greeting.
  const auto [written_before, played_before] = frames();
  press(2034);
  ASSERT_TRUE(wait_for([] { return status_now() == "Playing the greeting."; })) << status_now();
  // More than a second of the greeting reaches the speaker and plays there.
  EXPECT_TRUE(wait_for([&] {
    // The fake speaker is moved on in each round of the wait, so that frames count as played and
    // not just as written.
    test_support::fake_sound_play(100);
    const auto [written, played] = frames();
    return written >= written_before + 8000 && played > played_before;
  })) << frames().first - written_before << " frames written";
  EXPECT_TRUE(phone::audio::playback_playing.load());

  // Deleted while it is still playing: the command has to stop the player, clear the stored audio
  // and publish a record without the greeting address.
  press(2041);
  ASSERT_TRUE(wait_for([] { return status_now() == "Recording deleted."; })) << status_now();
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_FALSE(phone::greet_on);
    EXPECT_TRUE(phone::greet_audio.empty());
  }
  EXPECT_FALSE(phone::audio::playback_playing.load()) << "the greeting stops playing";
  EXPECT_TRUE(wait_for([&] { return net.requests("phone_publish") == 2u; })) << "the withdrawal was published";
  EXPECT_TRUE(wait_for([] { return phone::lookup_phone_record("bob").greet_address.empty(); }))
      << "the host's record no longer points callers at the greeting";
  phone::set_status_text("");
  // With nothing recorded, a second delete only reports that.
  press(2041);
  EXPECT_TRUE(wait_for([] { return status_now() == "No recording made."; })) << status_now();

  // The helper thread ends first, so that no tick is running while the playback, the microphone
  // and the streams are closed.
  audio.stop();
  phone::audio::stop_playback();
  phone::audio::close_microphone();
  phone::install_services(&fake_table);
  // The network is a local variable of this test, so the global pointer must not outlive it.
  greeting_net = nullptr;
  remove_fake_sound_and_streams();
}

}  // namespace

TEST_F(CardCommands, OutputChoiceIsSavedAndCaptioned) {
  test_support::install_fake_sound();
  test_support::fake_speaker first, second;
  first.id = "s1";
  first.name = "Speakers";
  second.id = "s2";
  second.name = "Headphones";
  test_support::fake_sound_set_speakers({first, second});
  gui::dialog_script script;
  // Scripted answers for two menus: 2 picks the second entry, so choices count from 1, and 0
  // stands for a menu that is dismissed.
  script.menu_choices = {2, 0};
  gui::set_dialog_script(&script);
  open(ui::card_page::sounds);
  press(2018);
  ASSERT_EQ(script.menus_shown.size(), 1u);
  EXPECT_EQ(script.menus_shown[0].size(), 2u);
  EXPECT_EQ(caption(2018), "Output: Headphones");
  ASSERT_TRUE(phone::save_pending_now());
  // Forgets the choice in memory, so that finding "s2" again proves it came from the file.
  phone::reset_settings();
  phone::load_settings_file();
  EXPECT_EQ(phone::output_device_id, "s2") << "the choice is in the settings file";
  press(2018);  // dismissed: nothing changes
  EXPECT_EQ(caption(2018), "Output: Headphones");
  // The script is a local variable and must be taken out before the test returns.
  gui::set_dialog_script(nullptr);
  remove_fake_sound_and_streams();
}

TEST_F(CardCommands, SavedMessageMenuOffersTheTransaction) {
  const std::string txid(64, 'b');
  {
    std::lock_guard lock(phone::state_mutex);
    phone::saved_item with;
    with.id = "a";
    with.from = "carol";
    with.txid = txid;
    phone::saved_list.push_back(with);
    phone::saved_item without;
    without.id = "b";
    without.from = "dave";
    phone::saved_list.push_back(without);
  }
  gui::dialog_script script;
  script.menu_choices = {0};
  gui::set_dialog_script(&script);
  const ui_window_id card = open(ui::card_page::saved_messages);
  gui::ui_rect row;
  show_and_wait(card);
  ASSERT_TRUE(gui::list_item_rect(card, ui::card_list_id, 1, row));
  // The window may not have laid out its rows yet; the click position is used only once it really
  // hits row 1.
  ASSERT_TRUE(wait_for([&] { return gui::list_item_at(card, ui::card_list_id, row.x + 5, row.y + 5) == 1; }))
      << row.x << "," << row.y;
  ui::card_context_menu(card, row.x + 5, row.y + 5);
  EXPECT_EQ(status_now(), "That message has no transaction.");
  EXPECT_EQ(gui::list_selection(card, ui::card_list_id), 1) << "the row is selected";
  gui::list_select(card, ui::card_list_id, 0);
  // With -1, -1 no position is given, so the menu opens for the selected row, which is row 0.
  ui::card_context_menu(card, -1, -1);
  // One menu in total: the row without a transaction gave a status text and opened none.
  ASSERT_EQ(script.menus_shown.size(), 1u);
  ASSERT_EQ(script.menus_shown[0].size(), 1u);
  EXPECT_EQ(script.menus_shown[0][0].text, txid);
  gui::set_dialog_script(nullptr);
  {
    std::lock_guard lock(phone::state_mutex);
    phone::saved_list.clear();
  }
  // Emptied first, so that an empty status at the end shows that the placeholder row set no text.
  phone::set_status_text("");
  open(ui::card_page::saved_messages);  // only the placeholder row: nothing happens
  ASSERT_TRUE(gui::list_item_rect(card, ui::card_list_id, 0, row));
  ui::card_context_menu(card, row.x + 5, row.y + 5);
  EXPECT_EQ(status_now(), "");
}
