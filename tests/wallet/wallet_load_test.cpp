// Loading Keldra's wallet documents: the forms, the standing keys, the connection test, and documents that try to
// break the loader.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "identity/app_binding.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "platform/protect.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/service_host.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_file.hpp"
#include "wallet_document_fixture.hpp"

namespace {

using nlohmann::json;
using namespace wallet_document_test;
namespace keldra = test_support::keldra;

// Derives from the wallet that is loaded, so load() has to come first. It takes the wallet lock
// itself, so call it after a block that holds the lock has ended. The address starts out empty,
// and the private key stays in a secret_string that ends with the call.
std::string derived_address(std::uint32_t account, std::uint32_t index) {
  auto lock = wallet::lock_wallet();
  platform::secret_string priv;
  std::string pub;
  std::string address;
  wallet::derive_path_key(wallet::wallet_key_path(account, index), priv, pub, address);
  return address;
}

using wallet_load = wallet_home;

TEST_F(wallet_load, PlainKeldraWalletLoadsIsSealedAndGivesTheKnownKeys) {
  const std::string text = keldra::sample_hd_wallet_document();
  const std::string id = keldra::create_wallet("Alice", keldra::wallet_form::plain, text);
  // Kept before the load, because the load replaces this plain file with a sealed one and the
  // comparison below needs the original bytes.
  const std::string written = test_support::read_text(keldra::wallet_path(id));
  bind(id);
  // Read before the load so that the later check shows a rise, whatever value earlier tests left
  // in this process-wide counter.
  const auto generation = wallet::wallet_generation.load();

  ASSERT_TRUE(load());
  {
    auto lock = wallet::lock_wallet();
    EXPECT_TRUE(wallet::wallet_is_hd);
    EXPECT_EQ(wallet::mnemonic.view(), known::mnemonic);
    EXPECT_EQ(wallet::main_priv.view(), known::main_priv);
    EXPECT_EQ(wallet::main_pub, known::main_pub);
    EXPECT_EQ(wallet::main_address, known::main_address);
    EXPECT_EQ(wallet::identity_pub, known::identity_pub);
    EXPECT_EQ(wallet::identity_address, known::identity_address);
    EXPECT_EQ(wallet::show_index, 0u);
  }
  EXPECT_EQ(derived_address(wallet::greeting_account, 0), known::greeting_address);
  EXPECT_GT(wallet::wallet_generation.load(), generation) << "a load replaces whatever was there";

  // The file now rests sealed, and its plaintext is byte for byte what Keldra wrote, its own member included.
  const std::string on_disk = test_support::read_text(keldra::wallet_path(id));
  auto record = platform::parse_json(on_disk);
  ASSERT_TRUE(record);
  EXPECT_EQ(platform::string_or(*record, "lock"), "VL-REST1");
  EXPECT_EQ(on_disk.find("abandon"), std::string::npos);
  EXPECT_EQ(keldra::read_wallet_plaintext(id), written);
  EXPECT_EQ(test_support::file_mode(keldra::wallet_path(id)), 0600);

  // Loaded stays loaded without the file.
  ASSERT_TRUE(platform::remove_file(keldra::wallet_path(id)));
  // With the file gone, true can only come from the state in memory: load_wallet keeps a wallet
  // that is already loaded. Tests that load a second document therefore have to reset the wallet
  // fields first.
  EXPECT_TRUE(load());
}

TEST_F(wallet_load, SealedWalletLoadsAndStaysAsItWas) {
  const std::string text = keldra::sample_hd_wallet_document();
  const std::string id = bind_new_wallet(text, keldra::wallet_form::sealed);
  // Sealing the same text again under a new nonce would give other bytes, so comparing the raw
  // file also catches a rewrite that keeps the content.
  const std::string before = test_support::read_text(keldra::wallet_path(id));
  ASSERT_TRUE(load());
  EXPECT_EQ(test_support::read_text(keldra::wallet_path(id)), before);
  auto lock = wallet::lock_wallet();
  EXPECT_EQ(wallet::main_address, known::main_address);
}

TEST_F(wallet_load, ReceiveCountsShowIndexAndTheOrdAddress) {
  // The paymail registry knows one name of this identity; the load hands it the ord address at recv[5].
  test_support::write_text(keldra::paymail_registry_path(),
                           json{{"names", {{"alice", {{"pubkey", known::identity_pub}}}}}}.dump(2));
  // The seventh count, 9, is beyond the six the wallet keeps and is dropped. show 12 is lowered to
  // recv[1], which is 7, so the main key is the one at index 7. recv[5] is 3, so the ord address
  // is the one at m/44'/236'/5'/0/3.
  bind_new_wallet(hd_document({{"recv", {0, 7, 0, 0, 0, 3, 9}}, {"show", 12}}).dump(2));
  ASSERT_TRUE(load());
  {
    auto lock = wallet::lock_wallet();
    EXPECT_EQ(wallet::recv_counts, (std::array<std::uint32_t, 6>{0, 7, 0, 0, 0, 3}));
    EXPECT_EQ(wallet::show_index, 7u);
    EXPECT_EQ(wallet::main_address, known::main_address_7);
  }
  // The entry was written with only a public key. It is found because that key equals the identity
  // key of the loaded wallet, and the load adds the ordAddress member to it.
  auto registry = keldra::read_paymail_registry();
  ASSERT_TRUE(registry);
  EXPECT_EQ((*registry)["names"]["alice"].value("ordAddress", ""), known::ord_address_3);
}

TEST_F(wallet_load, WithoutShowTheMainKeyIsAtTheReceiveCount) {
  bind_new_wallet(hd_document({{"recv", {0, 7, 0, 0, 0, 0}}}).dump());
  ASSERT_TRUE(load());
  auto lock = wallet::lock_wallet();
  EXPECT_EQ(wallet::show_index, 7u);
  EXPECT_EQ(wallet::main_address, known::main_address_7);
}

// Calls derive_wallet_keys directly on a loaded wallet, as happens when the counts change without
// a new load. The lock is held from the first change to the last check.
TEST_F(wallet_load, DerivingLowersTheShowIndexAndForgetsTheShownBalance) {
  bind_new_wallet(hd_document({{"recv", {0, 7, 0, 0, 0, 0}}, {"show", 7}}).dump());
  ASSERT_TRUE(load());
  auto lock = wallet::lock_wallet();
  wallet::shown_balance = 500;
  // show_index is 7 and may not exceed recv_counts[1], so the next derivation lowers it to 0. The
  // main address changes with it, and the balance of 500 belonged to the old address, so it
  // becomes -1.
  wallet::recv_counts[1] = 0;
  ASSERT_TRUE(wallet::derive_wallet_keys());
  EXPECT_EQ(wallet::show_index, 0u);
  EXPECT_EQ(wallet::main_address, known::main_address);
  EXPECT_EQ(wallet::shown_balance, -1);
  wallet::shown_balance = 500;
  ASSERT_TRUE(wallet::derive_wallet_keys());
  EXPECT_EQ(wallet::shown_balance, 500) << "same address, the balance shown still holds";
}

// A document without a mnemonic is read as a single key. Such a wallet has no account tree, so the
// identity fields stay empty.
TEST_F(wallet_load, SingleKeyForms) {
  // Only the key: its public key and address are derived.
  bind_new_wallet(json{{"priv", known::main_priv}}.dump());
  ASSERT_TRUE(load());
  {
    auto lock = wallet::lock_wallet();
    EXPECT_FALSE(wallet::wallet_is_hd);
    EXPECT_EQ(wallet::main_pub, known::main_pub);
    EXPECT_EQ(wallet::main_address, known::main_address);
    EXPECT_TRUE(wallet::identity_pub.empty());
    // Binding another id does not unload the wallet. Without this reset the next load() would
    // succeed on the first key and never read the second document.
    wallet::reset_wallet_fields();
  }
  // Stored values are taken as they stand, even when they belong to another key.
  bind_new_wallet(json{{"priv", known::main_priv}, {"pub", known::identity_pub}, {"address", known::identity_address},
                       {"paymail", "bob"}}
                      .dump());
  ASSERT_TRUE(load());
  auto lock = wallet::lock_wallet();
  EXPECT_EQ(wallet::main_pub, known::identity_pub);
  EXPECT_EQ(wallet::main_address, known::identity_address);
  EXPECT_EQ(wallet::paymail_alias, "bob");
}

TEST_F(wallet_load, AFailedLoadLeavesNothingLoadedAndTheNextLoadStartsClean) {
  // The key is one digit short of 64, so the load fails. The address, paymail and contact around
  // it are valid, so any of them left behind would show in the checks below or in the wallet
  // loaded next.
  bind_new_wallet(json{{"priv", std::string(63, 'a')}, {"address", known::main_address}, {"paymail", "eve"},
                       {"contacts", {{{"dest", "mallory"}}}}}
                      .dump());
  EXPECT_FALSE(load());
  // The second call shows that the first failure left no half-loaded state that would pass for a
  // loaded wallet.
  EXPECT_FALSE(load());
  {
    auto lock = wallet::lock_wallet();
    EXPECT_FALSE(wallet::wallet_loaded());
    EXPECT_TRUE(wallet::main_priv.empty());
    EXPECT_TRUE(wallet::main_address.empty());
  }
  bind_new_wallet(keldra::sample_hd_wallet_document());
  ASSERT_TRUE(load());
  auto lock = wallet::lock_wallet();
  EXPECT_TRUE(wallet::paymail_alias.empty());
  EXPECT_TRUE(wallet::contacts.empty());
}

// wallet_file_path names the legacy file while no wallet is bound, yet the load refuses it. The
// comparison also shows that the file was not sealed in passing.
TEST_F(wallet_load, UnboundDoesNotLoadALegacyFile) {
  test_support::write_text(keldra::legacy_wallet_path(), keldra::sample_hd_wallet_document());
  EXPECT_FALSE(load());
  EXPECT_EQ(test_support::read_text(keldra::legacy_wallet_path()), keldra::sample_hd_wallet_document());
}

TEST_F(wallet_load, ContactsAndOrdItemsAreRead) {
  const std::string domain = wallet::service_host::paymail_domain();
  // Of five contacts, the one whose dest is empty once cleaned and the one that is no object are
  // dropped, which leaves three. "$Alice@" with the service's own domain becomes "alice", a
  // foreign domain is kept in lower case, notes lose their outer white space, and a note of 100
  // characters is cut to 80.
  bind_new_wallet(hd_document({{"contacts",
                                {{{"dest", "$Alice@" + domain}, {"note", "  friend\t"}},
                                 {{"dest", " @@ "}},
                                 "not an object",
                                 {{"dest", "carol@Other.Example"}},
                                 {{"dest", "alice"}, {"note", std::string(100, 'n')}}}},
                               {"ord_owned",
                                {{{"origin", "o1"}, {"txid", "t1"}, {"vout", 2}},
                                 {{"txid", "no origin"}},
                                 7,
                                 {{"origin", "o2"}, {"vout", 3.9}, {"hidden", true}, {"created", false}},
                                 {{"origin", "o3"}, {"vout", true}},
                                 {{"origin", "o4"}, {"vout", 4294967301LL}}}}})
                      .dump());
  ASSERT_TRUE(load());
  auto lock = wallet::lock_wallet();
  ASSERT_EQ(wallet::contacts.size(), 3u);
  EXPECT_EQ(wallet::contacts[0].dest, "alice");
  EXPECT_EQ(wallet::contacts[0].note, "friend");
  EXPECT_EQ(wallet::contacts[1].dest, "carol@other.example");
  EXPECT_EQ(wallet::contacts[2].dest, "alice") << "duplicates stay";
  EXPECT_EQ(wallet::contacts[2].note, std::string(80, 'n'));
  // Six entries go in, and the one without an origin and the bare 7 are skipped. vout takes
  // numbers loosely: 3.9 becomes 3, true becomes 1, and 4294967301, which is 2^32 + 5, becomes 5.
  ASSERT_EQ(wallet::ord_items.size(), 4u);
  EXPECT_EQ(wallet::ord_items[0].origin, "o1");
  EXPECT_EQ(wallet::ord_items[0].vout, 2);
  EXPECT_TRUE(wallet::ord_items[0].created) << "created defaults to true";
  EXPECT_EQ(wallet::ord_items[1].vout, 3);
  EXPECT_TRUE(wallet::ord_items[1].hidden);
  EXPECT_FALSE(wallet::ord_items[1].created);
  EXPECT_EQ(wallet::ord_items[2].vout, 1);
  EXPECT_EQ(wallet::ord_items[3].vout, 5) << "low 32 bits";
}

// Documents of every shape a damaged or hostile file could take: each either loads cleanly or fails, and a
// failure leaves nothing loaded. Run under the sanitizers, a row also shows that no input reads out of bounds or
// overflows.
TEST_F(wallet_load, HostileDocuments) {
  // text is a function, so a row's document, a sealed record or 10 MB of text included, is built
  // only when its turn comes. check runs with the wallet lock held and may read the state
  // directly, but must not call load().
  struct row {
    const char* what;
    std::function<std::string()> text;
    bool loads;
    std::function<void()> check = [] {};
  };
  // Each helper returns a function that keeps its own copy of the argument, since the temporaries
  // written in the table are gone by the time the rows run.
  const auto with = [](json changes) { return [changes] { return hd_document(changes).dump(); }; };
  const auto raw = [](std::string text) { return [text] { return text; }; };
  const auto counts_are = [](std::array<std::uint32_t, 6> want) {
    return [want] { EXPECT_EQ(wallet::recv_counts, want); };
  };
  // The rows show which members are forgiving and which are strict. A wrong type in recv, show,
  // paymail or ord_avatar falls back to a default, while a wrong type in backup, in a contact or
  // in an ord item fails the whole load. For the bad checksum, eleven times "abandon " is 88
  // characters, so replace(88, 5, ...) swaps the last word, "about".
  const row rows[] = {
      {"negative receive counts", with({{"recv", {-1, -5, -2147483649LL, 0, 0, -1}}, {"show", -3}}), true,
       [] {
         // Negative counts become 0 before they are narrowed: the low 32 bits of -2147483649 would
         // be 2147483647, a huge index.
         EXPECT_EQ(wallet::recv_counts, (std::array<std::uint32_t, 6>{}));
         EXPECT_EQ(wallet::main_address, known::main_address);
       }},
      {"huge receive counts", with({{"recv", {4294967296LL, 10001, 18446744073709551615ULL, 5, 0, 99999999999LL}}}),
       true, [] {
         // The limit of 10000 applies to the full 64-bit value. The low 32 bits of 4294967296 are
         // 0, and 18446744073709551615 read as signed is -1, so narrowing or a signed read would
         // give 0 where 10000 is expected.
         EXPECT_EQ(wallet::recv_counts, (std::array<std::uint32_t, 6>{10000, 10000, 10000, 5, 0, 10000}));
         // Without show, the index is taken from recv[1] after that count has been limited, so it
         // is 10000 and not 10001.
         EXPECT_EQ(wallet::show_index, 10000u);
       }},
      {"receive counts of other types", with({{"recv", {"7", 1.5, true, nullptr, json::array(), 2}}}), true,
       counts_are({0, 0, 0, 0, 0, 2})},
      {"receive counts not an array", with({{"recv", "0,7"}}), true, counts_are({})},
      {"show of another type", with({{"recv", {0, 7, 0, 0, 0, 0}}, {"show", "2"}}), true,
       [] { EXPECT_EQ(wallet::show_index, 7u); }},
      {"backup as text", with({{"backup", "yes"}}), false},
      {"backup null", with({{"backup", nullptr}}), false},
      {"empty mnemonic", with({{"mnemonic", ""}}), false},
      {"mnemonic with a bad checksum", with({{"mnemonic", std::string(known::mnemonic).replace(88, 5, "abandon")}}),
       false},
      {"mnemonic that is a number: single-key form without a key", with({{"mnemonic", 12}}), false},
      {"paymail and avatar of other types", with({{"paymail", 5}, {"ord_avatar", json::object()}}), true,
       [] { EXPECT_TRUE(wallet::paymail_alias.empty()); }},
      {"contacts not an array", with({{"contacts", {{"dest", "bob"}}}}), true,
       [] { EXPECT_TRUE(wallet::contacts.empty()); }},
      {"contact dest a number", with({{"contacts", {{{"dest", 5}}}}}), false},
      {"contact note an array", with({{"contacts", {{{"dest", "bob"}, {"note", json::array()}}}}}), false},
      {"ord item origin a number", with({{"ord_owned", {{{"origin", 1}}}}}), false},
      {"ord item vout a text", with({{"ord_owned", {{{"origin", "o"}, {"vout", "1"}}}}}), false},
      {"ord item vout beyond 64 bits", with({{"ord_owned", {{{"origin", "o"}, {"vout", 1e30}}}}}), true,
       [] { EXPECT_EQ(wallet::ord_items.at(0).vout, 0); }},
      {"ord item hidden a number", with({{"ord_owned", {{{"origin", "o"}, {"hidden", 1}}}}}), false},
      {"single key of a number", raw(R"({"priv": 5})"), false},
      {"single key with a public key of a number", raw(json{{"priv", known::main_priv}, {"pub", 1}}.dump()), false},
      {"single key that is not hex", raw(json{{"priv", std::string(64, 'z')}}.dump()), false},
      {"invalid UTF-8 in a note", raw("{\"mnemonic\": \"" + known::mnemonic +
                                      "\", \"contacts\": [{\"dest\": \"bob\", \"note\": \"\xff\xfe\xc3\"}]}"),
       false},
      {"lone surrogate escape in a note",
       raw("{\"mnemonic\": \"" + known::mnemonic + R"(", "contacts": [{"dest": "bob", "note": "\ud800"}]})"), false},
      {"an array", raw("[1, 2, 3]"), false},
      {"a number", raw("42"), false},
      {"empty file", raw(""), false},
      {"truncated", raw(hd_document().dump().substr(0, 40)), false},
      {"lock of another type", with({{"lock", 5}}), false},
      {"password-locked", raw(R"({"lock": "VL-LOCK1", "ct": "00"})"), false},
      {"sealed record that does not open", raw(R"({"lock": "VL-REST1", "ct": "0011223344"})"), false},
      {"sealed record with odd hex", raw(R"({"lock": "VL-REST1", "ct": "abc"})"), false},
      {"sealed record of a password-locked wallet",
       [] { return keldra::sealed_record_text(R"({"lock": "VL-LOCK1"})"); }, false},
      {"sealed record of text that is not JSON", [] { return keldra::sealed_record_text("not json"); }, false},
      {"trailing bytes after the document", raw(hd_document().dump() + "\r\n}garbage"), true},
      {"10 MB note",
       [] {
         // 10 << 20 is 10485760 characters, still within the size a wallet file may have. The load
         // therefore succeeds and the note is cut to 80 characters like any other.
         return "{\"mnemonic\": \"" + known::mnemonic + R"(", "contacts": [{"dest": "bob", "note": ")" +
                std::string(10 << 20, 'x') + "\"}]}";
       },
       true,
       [] { EXPECT_EQ(wallet::contacts.at(0).note.size(), 80u); }},
      {"10 MB of nesting", [] { return std::string(10 << 20, '['); }, false},
      {"nesting far deeper than any wallet",
       [] {
         // The brackets are balanced and the member is one the wallet does not know, so the depth
         // alone makes this document fail.
         return "{\"mnemonic\": \"" + known::mnemonic + "\", \"keldra\": " + std::string(100000, '[') +
                std::string(100000, ']') + "}";
       },
       false},
      {"many contacts", with({{"contacts", json(std::vector<json>(20000, json{{"dest", "$Bob@x"}}))}}), true,
       [] { EXPECT_EQ(wallet::contacts.size(), 20000u); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A wallet left loaded by the row before would make load() answer true without looking at this
    // row's file.
    reset_everything();
    const std::string id = keldra::new_wallet_id();
    ASSERT_TRUE(platform::make_folders(keldra::wallet_folder(id)));
    // Written straight to the path, so that damaged bytes reach the loader exactly as the row
    // gives them.
    test_support::write_text(keldra::wallet_path(id), r.text());
    bind(id);
    EXPECT_EQ(load(), r.loads);
    // Taken only after load(), which locks for itself. From here on the lock is held, so the
    // repeated call below goes to wallet::load_wallet directly.
    auto lock = wallet::lock_wallet();
    if (r.loads) {
      EXPECT_TRUE(wallet::wallet_loaded());
      r.check();
    } else {
      EXPECT_FALSE(wallet::wallet_loaded());
      EXPECT_TRUE(wallet::main_priv.empty());
      EXPECT_FALSE(wallet::load_wallet()) << "a second call fails too";
    }
  }
}

// wallet_connected: bound (through the bind file or in memory), loads, and is an HD wallet.
TEST_F(wallet_load, ConnectedTable) {
  struct row {
    const char* what;
    std::function<void()> setup;
    bool connected;
  };
  // Binds through identity::bind_wallet, which also writes the bind file, and not through the
  // fixture's bind, which sets only the id in memory. A failed ASSERT inside the returned function
  // ends just that function, and the row is still checked afterwards.
  const auto bound_to = [](std::string text, keldra::wallet_form form) {
    return [text, form] {
      const std::string id = keldra::new_wallet_id();
      ASSERT_TRUE(keldra::write_wallet(id, text, form));
      identity::bind_wallet(id);
    };
  };
  const std::string hd = keldra::sample_hd_wallet_document();
  const std::string single = json{{"priv", known::main_priv}}.dump();
  // The last two rows tell the two places of the binding apart. With the file gone and the id
  // still in memory the wallet is connected; with the file present and the id in memory cleared it
  // is not.
  const row rows[] = {
      {"no wallet", [] {}, false},
      {"plain HD wallet", bound_to(hd, keldra::wallet_form::plain), true},
      {"sealed HD wallet", bound_to(hd, keldra::wallet_form::sealed), true},
      {"single-key wallet", bound_to(single, keldra::wallet_form::plain), false},
      {"password-locked wallet", bound_to(hd, keldra::wallet_form::password_locked), false},
      {"bound wallet whose file is gone",
       [] {
         identity::bind_wallet(keldra::new_wallet_id());
       },
       false},
      {"bind file removed by another process after binding",
       [&] {
         bound_to(hd, keldra::wallet_form::sealed)();
         ASSERT_TRUE(platform::remove_file(identity::bind_file_path()));
       },
       true},
      {"bind file names a wallet this instance was never bound to",
       [&] {
         bound_to(hd, keldra::wallet_form::sealed)();
         auto lock = wallet::lock_wallet();
         wallet::bound_wallet_id.clear();
       },
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    reset_everything();
    // reset_everything clears only values in memory, so the bind file of the row before has to be
    // removed separately.
    platform::remove_file(identity::bind_file_path());
    r.setup();
    EXPECT_EQ(wallet::wallet_connected(), r.connected);
  }
}

// The table above cannot tell a wallet that fails to load from one that loads in the wrong form.
// Here the load succeeds first, so the false answer is down to the single-key form.
TEST_F(wallet_load, ASingleKeyWalletLoadsButIsNotConnected) {
  const std::string id = keldra::new_wallet_id();
  ASSERT_TRUE(keldra::write_wallet(id, json{{"priv", known::main_priv}}.dump(), keldra::wallet_form::sealed));
  identity::bind_wallet(id);
  EXPECT_TRUE(load());
  EXPECT_FALSE(wallet::wallet_connected());
}

// What sits in the wallet file's place may be no file at all, or far too large: the load refuses it at once,
// without waiting on a FIFO, reading /dev/zero forever or running out of memory.
TEST_F(wallet_load, SomethingOtherThanAWalletSizedFileIsRefused) {
  struct row {
    const char* what;
    std::function<void(const std::string& path)> make;
  };
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so neither
  // can be handled by reading first and checking the length afterwards.
  const row rows[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
      {"a valid document past the size bound",
       [](const std::string& path) {
         // The note alone fills the whole bound, so the text around it takes the file past the
         // limit. The document is otherwise valid, which leaves its size as the reason for the
         // refusal.
         const std::string note(wallet::wallet_file_max_bytes, 'x');
         test_support::write_text(path, "{\"mnemonic\": \"" + known::mnemonic +
                                            R"(", "contacts": [{"dest": "bob", "note": ")" + note + "\"}]}");
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    reset_everything();
    const std::string id = keldra::new_wallet_id();
    ASSERT_TRUE(platform::make_folders(keldra::wallet_folder(id)));
    r.make(keldra::wallet_path(id));
    bind(id);
    // A loader that waited on the FIFO or read the device to its end would hang in this call and
    // never reach the check.
    EXPECT_FALSE(load());
    auto lock = wallet::lock_wallet();
    EXPECT_FALSE(wallet::wallet_loaded());
  }
}

// wallet_connected takes wallet_mutex itself: while another thread holds it, with the state in the middle of a
// change, the question waits, and answers from the state that thread leaves behind.
TEST_F(wallet_load, ConnectedWaitsForTheWalletMutex) {
  bind_new_wallet(keldra::sample_hd_wallet_document(), keldra::wallet_form::sealed);
  std::atomic<bool> answered{false};
  std::atomic<bool> answer{false};
  // Declared outside the block so that it can be joined after the lock is released. Joining inside
  // would never end, because the thread waits for that same lock.
  std::thread asker;
  {
    auto lock = wallet::lock_wallet();
    // Half way through a change: a key is set but the wallet is not (yet) an HD wallet.
    wallet::main_priv = platform::secret_string(std::string(64, '1'));
    wallet::main_address = "1HalfWayThroughAChangexxxxxxxxxxx";
    // An answer taken from this state would be false, since a single-key wallet is not connected.
    // The true expected at the end therefore shows that the thread read the state only after the
    // change was over.
    wallet::wallet_is_hd = false;
    asker = std::thread([&] {
      // The answer is stored before the flag, so whoever sees answered set also sees the final
      // answer.
      answer = wallet::wallet_connected();
      answered = true;
    });
    // Gives the thread up to 300 ms, in 30 steps of 10 ms, to answer too early, and stops as soon
    // as it does.
    for (int waited_ms = 0; waited_ms < 300 && !answered; waited_ms += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(answered) << "wallet_connected answered while another thread held wallet_mutex";
    // This empties the wallet fields but leaves the bound id alone, so the waiting thread finds
    // nothing loaded and loads the bound wallet from its file.
    wallet::reset_wallet_fields();  // the change ends with nothing loaded
  }
  asker.join();
  EXPECT_TRUE(answer) << "it loaded the bound wallet once the mutex was free";
}

// A wallet file sealed once, by a separate implementation of the record (tests/data/sealed-wallet-record.json), under
// a user key kept here: Keldra reads and writes the same record, so a change of its layout must fail here. The
// plaintext is Keldra's sample document with backup true, recv [0,2,0,0,0,1], show 1 and a contact bob ("café").
TEST_F(wallet_load, AWalletSealedOnceStillLoadsAndNewRecordsKeepItsLayout) {
  const std::string user_key_hex = "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f";
  const std::string key_path = platform::user_protect_key_path();
  // The key file has to be in place before the load, because the kept record opens only under this
  // key. Its 64 hex digits become 32 raw bytes in the file.
  ASSERT_TRUE(platform::make_folders(platform::parent_folder(key_path), 0700));
  const auto key = wallet::from_hex(user_key_hex);
  std::string error;
  ASSERT_TRUE(platform::replace_file(key_path, std::string(key.begin(), key.end()), 0600, error)) << error;

  const std::string kept = test_support::read_text(std::string(QUORVANE_TESTDATA_DIR) + "/sealed-wallet-record.json");
  ASSERT_FALSE(kept.empty());
  const std::string id = keldra::new_wallet_id();
  ASSERT_TRUE(platform::make_folders(keldra::wallet_folder(id)));
  test_support::write_text(keldra::wallet_path(id), kept);
  bind(id);
  ASSERT_TRUE(load());
  {
    auto lock = wallet::lock_wallet();
    EXPECT_EQ(wallet::mnemonic.view(), known::mnemonic);
    EXPECT_TRUE(wallet::backup_done);
    EXPECT_EQ(wallet::recv_counts, (std::array<std::uint32_t, 6>{0, 2, 0, 0, 0, 1}));
    // show is 1 and recv[1] is 2, so the index is within its limit and stays as stored.
    EXPECT_EQ(wallet::show_index, 1u);
    EXPECT_EQ(wallet::identity_address, known::identity_address);
    ASSERT_EQ(wallet::contacts.size(), 1u);
    EXPECT_EQ(wallet::contacts[0].note, "caf\xC3\xA9");
  }
  EXPECT_EQ(test_support::read_text(keldra::wallet_path(id)), kept) << "a sealed file is not rewritten by a load";

  // A record written now has the same layout: indent 2, "ct" then "lock", lower-case hex of version 1, a 12-byte
  // nonce, the ciphertext as long as the text and a 16-byte tag.
  const std::string plaintext = R"({"mnemonic": "abandon"})";
  const std::string path = keldra::wallet_path(id);
  ASSERT_TRUE(wallet::write_rest_record(path, plaintext));
  const std::string written = test_support::read_text(path);
  const std::string prefix = "{\n  \"ct\": \"01";
  const std::string suffix = "\",\n  \"lock\": \"VL-REST1\"\n}";
  // The plaintext has 23 bytes, so nonce, ciphertext and tag make 12 + 23 + 16 = 51 bytes or 102
  // digits. The two digits of the version are already part of the prefix. With 13 characters of
  // prefix and 25 of suffix the record is 140 characters long.
  ASSERT_EQ(written.size(), prefix.size() + 2 * (12 + plaintext.size() + 16) + suffix.size()) << written;
  EXPECT_EQ(written.substr(0, prefix.size()), prefix);
  EXPECT_EQ(written.substr(written.size() - suffix.size()), suffix);
  const std::string hex = written.substr(prefix.size(), written.size() - prefix.size() - suffix.size());
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string opened;
  // Opened with Keldra's side of the test support and not with the wallet's own reader, so a
  // mistake made alike in writing and reading would still show.
  EXPECT_TRUE(keldra::open_sealed_record_text(written, opened));
  EXPECT_EQ(opened, plaintext);
}

}  // namespace
