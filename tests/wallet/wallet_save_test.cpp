// Saving the wallet state into the file Keldra shares with this program, and the JSON forms and text normalisers
// the document uses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "wallet/service_host.hpp"
#include "wallet/wallet_file.hpp"
#include "wallet_document_fixture.hpp"

namespace {

using nlohmann::json;
using namespace wallet_document_test;
namespace keldra = test_support::keldra;

// The wallet file's plaintext as Keldra reads it, and its form on disk.
json saved_document(const std::string& id) {
  // The record on disk is checked before the plaintext is read, so each test that calls this
  // helper also checks that the save left the file sealed. When no plaintext can be read, a null
  // document is returned.
  const std::string on_disk = test_support::read_text(keldra::wallet_path(id));
  auto record = platform::parse_json(on_disk);
  EXPECT_TRUE(record && platform::string_or(*record, "lock") == "VL-REST1") << "the file rests sealed";
  auto plaintext = keldra::read_wallet_plaintext(id);
  if (!plaintext) return json();
  // By default nlohmann's object type keeps its keys sorted, so parsing the text and dumping it
  // again at indent 2 gives back the same bytes only if the file was written in exactly that form.
  EXPECT_EQ(*plaintext, json::parse(*plaintext).dump(2)) << "indent 2, keys in byte order";
  return json::parse(*plaintext);
}

using wallet_save = wallet_home;

TEST_F(wallet_save, KeepsWhatKeldraWroteAndChangesOnlyItsOwnMembers) {
  const std::string id = bind_new_wallet(keldra::sample_hd_wallet_document());
  ASSERT_TRUE(load());
  // Keldra writes the wallet again while the phone holds it loaded, with members of its own.
  json keldra_view = json::parse(keldra::sample_hd_wallet_document());
  // This member is added after the load, so it can reach the saved file only if the save reads the
  // file again and merges into it. Writing out what was loaded would lose it.
  keldra_view["keldra_later"] = {{"label", "savings"}, {"sort", 3}};
  // Both sides touch the handle: Keldra writes "alice" here and the program sets "alice2" below.
  // The handle is the program's own member, so the value in memory must win.
  keldra_view["paymail"] = "alice";
  ASSERT_TRUE(keldra::write_wallet(id, keldra_view.dump(2), keldra::wallet_form::sealed));

  {
    // The state is changed and saved under one hold of the wallet mutex, so no other thread can
    // alter the fields between the edit and the save.
    auto lock = wallet::lock_wallet();
    wallet::contacts.push_back({"bob", "from work"});
    wallet::paymail_alias = "alice2";
    ASSERT_TRUE(wallet::save_wallet());
  }
  const json saved = saved_document(id);
  EXPECT_EQ(saved["keldra_note"], "kept by Keldra");
  EXPECT_EQ(saved["keldra_later"], keldra_view["keldra_later"]);
  EXPECT_EQ(saved["paymail"], "alice2");
  EXPECT_EQ(saved["contacts"], json::parse(R"([{"dest": "bob", "note": "from work"}])"));
  EXPECT_EQ(saved["version"], 2);
  EXPECT_EQ(saved["mnemonic"], known::mnemonic);
  EXPECT_EQ(saved["identity"], known::identity_address);
  EXPECT_EQ(saved["address"], known::main_address);
  EXPECT_EQ(saved["recv"], json::parse("[0, 0, 0, 0, 0, 0]"));
  EXPECT_EQ(saved["show"], 0);
  EXPECT_EQ(saved["backup"], false);
  // Mode 0600 lets only the owner read and write the file, and a save has to keep it so.
  EXPECT_EQ(test_support::file_mode(keldra::wallet_path(id)), 0600);

  // Emptied lists and texts leave the document.
  {
    auto lock = wallet::lock_wallet();
    wallet::contacts.clear();
    wallet::paymail_alias.clear();
    ASSERT_TRUE(wallet::save_wallet());
  }
  const json emptied = saved_document(id);
  // An empty list or text is left out instead of being written as [] or "". The old members from
  // the previous save must therefore be erased during the merge, not merely skipped.
  EXPECT_FALSE(emptied.contains("contacts"));
  EXPECT_FALSE(emptied.contains("paymail"));
  EXPECT_EQ(emptied["keldra_later"], keldra_view["keldra_later"]);
}

// The backup flag, the receive counts, the ord items and the avatar are Keldra's: this program only carries them.
// What Keldra wrote after the load is what the save writes, and a receive count is never lowered.
TEST_F(wallet_save, KeldrasLaterChangesToWhatItAloneKeepsAreNotUndone) {
  // In these initialisers a braced list of key and value pairs becomes an object, and one more
  // pair of braces around it makes an array. So ord_owned is a list holding one object here.
  const std::string id = bind_new_wallet(hd_document({{"recv", {0, 3, 0, 0, 0, 4}},
                                                      {"show", 3},
                                                      {"ord_avatar", "av1"},
                                                      {"ord_owned", {{{"origin", "o1"}, {"vout", 1}}}}})
                                             .dump());
  ASSERT_TRUE(load());
  // Meanwhile the user confirms the backup in Keldra, receives on new addresses, trades the inscription away for
  // another and drops the avatar.
  json keldra_view = hd_document({{"backup", true},
                                  {"recv", {2, 5, 0, 0, 0, 1}},
                                  {"show", 5},
                                  {"ord_owned", {{{"origin", "o9"}, {"vout", 2}, {"hidden", false}}}}});
  ASSERT_TRUE(keldra::write_wallet(id, keldra_view.dump(2), keldra::wallet_form::sealed));
  {
    auto lock = wallet::lock_wallet();
    wallet::contacts.push_back({"bob", ""});
    ASSERT_TRUE(wallet::save_wallet());
  }
  const json saved = saved_document(id);
  EXPECT_EQ(saved["backup"], true);
  // The counts are merged place by place, the larger one winning: memory has 0, 3, 0, 0, 0, 4 and
  // the file has 2, 5, 0, 0, 0, 1, which gives 2, 5, 0, 0, 0, 4. Lowering a count would forget
  // addresses already handed out.
  EXPECT_EQ(saved["recv"], json::parse("[2, 5, 0, 0, 0, 4]"));
  // The item comes from the file, not from memory, where o1 is still listed. It is rewritten in
  // this program's form: a missing txid becomes an empty text, a missing created becomes true, and
  // a false hidden is dropped.
  EXPECT_EQ(saved["ord_owned"], json::parse(R"([{"origin": "o9", "txid": "", "vout": 2, "created": true}])"));
  // Memory still holds av1 from the load, but the member is gone from the file, and the save must
  // not bring it back.
  EXPECT_FALSE(saved.contains("ord_avatar"));
  EXPECT_EQ(saved["contacts"], json::parse(R"([{"dest": "bob"}])"));

  // An ord list that this program could not read back is left exactly as Keldra wrote it.
  keldra_view["ord_owned"] = json::parse(R"([{"origin": "o9", "vout": "2"}, 5])");
  // The first item has its vout as a text and the second is a bare number. Rewriting such a list
  // in the program's own form would change or drop entries, so the whole list has to come through
  // untouched.
  ASSERT_TRUE(keldra::write_wallet(id, keldra_view.dump(2), keldra::wallet_form::sealed));
  ASSERT_TRUE(save());
  EXPECT_EQ(saved_document(id)["ord_owned"], keldra_view["ord_owned"]);
}

TEST_F(wallet_save, ContactsAndOrdItemsSurviveASaveAndALoad) {
  // A contact under the service's own domain is shortened to its bare handle, so the test asks for
  // the current domain rather than fixing one in the text.
  const std::string domain = wallet::service_host::paymail_domain();
  // The document is untidy on purpose: recv has a seventh entry, show lies beyond the second
  // receive count, and the contacts carry stray spaces, a dollar sign and capitals. One load and
  // save must tidy all of it.
  const std::string id = bind_new_wallet(
      hd_document({{"recv", {0, 7, 0, 0, 0, 3, 9}},
                   {"show", 12},
                   {"ord_avatar", "origin_av"},
                   {"contacts",
                    {{{"dest", " $Bob@" + domain + " "}, {"note", "  band  "}},
                     {{"dest", "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"}},
                     {{"dest", "carol@Elsewhere.org"}, {"note", ""}}}},
                   {"ord_owned",
                    {{{"origin", "o1"}, {"txid", "t1"}, {"vout", 1}, {"hidden", false}},
                     {{"origin", "o2"}, {"vout", 2}, {"type", "token"}, {"name", "N"}, {"amt", "10"},
                      {"dec", "2"}, {"token_id", "tk"}, {"icon", "ic"}, {"address", "1addr"}, {"hidden", true},
                      {"created", false}}}}})
          .dump());
  ASSERT_TRUE(load());
  ASSERT_TRUE(save());

  const json saved = saved_document(id);
  EXPECT_EQ(saved["recv"], json::parse("[0, 7, 0, 0, 0, 3]"));
  // The stored 12 is more than the second receive count, so it comes down to that count, 7. The
  // address checked next follows the corrected index, not the stored one.
  EXPECT_EQ(saved["show"], 7);
  EXPECT_EQ(saved["address"], known::main_address_7);
  EXPECT_EQ(saved["ord_avatar"], "origin_av");
  // The own-domain contact shrinks to "bob" with its note trimmed, the address keeps its capitals,
  // and the foreign paymail keeps its domain in lower case. An empty note is left out, just like a
  // missing one.
  EXPECT_EQ(saved["contacts"], json::parse(R"([{"dest": "bob", "note": "band"},
                                               {"dest": "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"},
                                               {"dest": "carol@elsewhere.org"}])"));
  // The optional members are written only where the item has them, and hidden only when true,
  // while created is written for both values. That is why o1 comes out so much shorter than o2.
  EXPECT_EQ(saved["ord_owned"], json::parse(R"([
      {"origin": "o1", "txid": "t1", "vout": 1, "created": true},
      {"origin": "o2", "txid": "", "vout": 2, "type": "token", "name": "N", "amt": "10", "dec": "2",
       "token_id": "tk", "icon": "ic", "address": "1addr", "hidden": true, "created": false}])"));

  // A fresh load of what was saved gives the same state.
  std::vector<wallet::contact> contacts_before;
  std::vector<wallet::ord_item> items_before;
  {
    auto lock = wallet::lock_wallet();
    contacts_before = wallet::contacts;
    items_before = wallet::ord_items;
    // Emptying the fields makes sure that what is compared below came from the second load and not
    // from values left over from the first.
    wallet::reset_wallet_fields();
  }
  ASSERT_TRUE(load());
  auto lock = wallet::lock_wallet();
  // The sizes are checked with a fatal assertion because the loop indexes both lists by the same
  // number.
  ASSERT_EQ(wallet::contacts.size(), contacts_before.size());
  for (std::size_t i = 0; i < contacts_before.size(); ++i) {
    EXPECT_EQ(wallet::contacts[i].dest, contacts_before[i].dest);
    EXPECT_EQ(wallet::contacts[i].note, contacts_before[i].note);
  }
  ASSERT_EQ(wallet::ord_items.size(), items_before.size());
  for (std::size_t i = 0; i < items_before.size(); ++i) {
    // Comparing the JSON forms covers every member that the save would write for an item.
    EXPECT_EQ(wallet::ord_item_to_json(wallet::ord_items[i]), wallet::ord_item_to_json(items_before[i]));
  }
  EXPECT_EQ(wallet::ord_avatar, "origin_av");
}

TEST_F(wallet_save, ALoweredShowIndexIsWhatTheNextSaveWrites) {
  const std::string id = bind_new_wallet(hd_document({{"recv", {0, 7, 0, 0, 0, 0}}, {"show", 7}}).dump());
  ASSERT_TRUE(load());
  auto lock = wallet::lock_wallet();
  // The count is lowered in memory only, so show index 7 now lies beyond it. The file still says 7
  // for both, so the 2 expected at the end can come only from the state in memory after the keys
  // are derived again.
  wallet::recv_counts[1] = 2;
  ASSERT_TRUE(wallet::derive_wallet_keys());
  ASSERT_TRUE(wallet::save_wallet());
  EXPECT_EQ(saved_document(id)["show"], 2);
}

TEST_F(wallet_save, InvalidUtf8InTheStateIsSavedWithReplacementCharacters) {
  const std::string id = bind_new_wallet(keldra::sample_hd_wallet_document());
  ASSERT_TRUE(load());
  {
    auto lock = wallet::lock_wallet();
    // The byte c3 opens a two-byte character but a space follows it, and ff and fe never occur in
    // UTF-8. By default nlohmann's dump throws on such text, so the save needs another way of
    // handling it.
    wallet::contacts.push_back({"bob", "caf\xc3 \xff\xfe end"});
    wallet::ord_avatar = "\xed\xa0\x80";  // an encoded surrogate
    ASSERT_TRUE(wallet::save_wallet());
  }
  const json saved = saved_document(id);
  // Each of the three bad bytes becomes one U+FFFD, which is ef bf bd in UTF-8, and the good text
  // around them stays.
  EXPECT_EQ(saved["contacts"][0]["note"], "caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd end");
  EXPECT_EQ(saved["keldra_note"], "kept by Keldra");
  // And it loads again.
  {
    auto lock = wallet::lock_wallet();
    wallet::reset_wallet_fields();
  }
  EXPECT_TRUE(load());
}

TEST_F(wallet_save, ASingleKeyWalletKeepsKeldrasHandleAndGainsItsDerivedKeys) {
  const std::string id =
      bind_new_wallet(json{{"priv", known::main_priv}, {"paymail", "solo"}, {"label", "old"}}.dump());
  ASSERT_TRUE(load());
  {
    auto lock = wallet::lock_wallet();
    wallet::contacts.push_back({"bob", ""});
    ASSERT_TRUE(wallet::save_wallet());
  }
  const json saved = saved_document(id);
  // The whole document is compared, so this also shows that no members of an HD wallet, such as
  // recv, show or mnemonic, slip into a single-key file. The public key and address are derived
  // from priv, since the file held neither.
  EXPECT_EQ(saved, json::parse(R"({"priv": ")" + known::main_priv + R"(", "pub": ")" + known::main_pub +
                               R"(", "address": ")" + known::main_address + R"(", "paymail": "solo",
                               "label": "old", "contacts": [{"dest": "bob"}]})"));

  // Keldra puts an HD wallet under the same id: the single key is not written into it.
  ASSERT_TRUE(keldra::write_wallet(id, keldra::sample_hd_wallet_document(), keldra::wallet_form::sealed));
  const std::string before = test_support::read_text(keldra::wallet_path(id));
  // The loaded state is still the single key while the file now holds a mnemonic. Merging the two
  // would mix two wallets in one document, so the save fails before it writes.
  EXPECT_FALSE(save());
  EXPECT_EQ(test_support::read_text(keldra::wallet_path(id)), before);
}

TEST_F(wallet_save, RefusesWhatItCannotSaveSafely) {
  struct row {
    const char* what;
    // Runs after a good load and before the save, and puts either the state or the file into a
    // condition the save has to refuse.
    std::function<void(const std::string& id)> change;
  };
  const row rows[] = {
      {"unbound", [](const std::string&) { bind(""); }},
      {"nothing loaded",
       [](const std::string&) {
         auto lock = wallet::lock_wallet();
         wallet::reset_wallet_fields();
       }},
      {"Keldra locked the wallet with a password",
       [](const std::string& id) {
         // A fatal assertion inside a lambda leaves only that lambda, so the loop goes on to its
         // save check even if this write fails.
         ASSERT_TRUE(keldra::write_wallet(id, keldra::sample_hd_wallet_document(),
                                          keldra::wallet_form::password_locked));
       }},
      {"the file is damaged", [](const std::string& id) { test_support::write_text(keldra::wallet_path(id), "{\"mn"); }},
      {"the record does not open",
       [](const std::string& id) {
         // This parses as JSON and carries the right lock name, so it gets past the checks that
         // stop the damaged file above and fails only when the record is opened.
         test_support::write_text(keldra::wallet_path(id), R"({"ct": "00ff", "lock": "VL-REST1"})");
       }},
      {"the file now holds a single-key wallet",
       [](const std::string& id) {
         ASSERT_TRUE(keldra::write_wallet(id, json{{"priv", known::account2_priv_4}}.dump(2),
                                          keldra::wallet_form::sealed));
       }},
      {"the file now holds another wallet",
       [](const std::string& id) {
         // Same id and same kind of wallet, but other words. Only comparing the mnemonic with the
         // one in memory shows that the file belongs to a different wallet.
         json other = hd_document({{"mnemonic", "legal winner thank year wave sausage worth useful legal winner "
                                                "thank yellow"}});
         ASSERT_TRUE(keldra::write_wallet(id, other.dump(2), keldra::wallet_form::sealed));
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    reset_everything();
    const std::string id = bind_new_wallet(keldra::sample_hd_wallet_document(), keldra::wallet_form::sealed);
    ASSERT_TRUE(load());
    r.change(id);
    // Taken after the change, so it holds what the row left on disk. The path uses the id kept
    // here, which still works for the row that unbinds the wallet.
    const std::string before = test_support::read_text(keldra::wallet_path(id));
    {
      auto lock = wallet::lock_wallet();
      // Gives the save something new to write, so an unchanged file means it refused and not that
      // there was nothing to do.
      wallet::contacts.push_back({"bob", ""});
    }
    EXPECT_FALSE(save());
    EXPECT_EQ(test_support::read_text(keldra::wallet_path(id)), before) << "the file is left as it was";
  }
}

TEST_F(wallet_save, AMissingFileIsWrittenAfresh) {
  const std::string id = bind_new_wallet(keldra::sample_hd_wallet_document());
  ASSERT_TRUE(load());
  ASSERT_TRUE(platform::remove_file(keldra::wallet_path(id)));
  ASSERT_TRUE(save());
  const json saved = saved_document(id);
  EXPECT_EQ(saved["mnemonic"], known::mnemonic);
  // With no file to merge into, the document is built from memory alone. Members that only Keldra
  // knows are not held there, so its note is gone. A file that exists but cannot be read is
  // refused instead, as the test above shows.
  EXPECT_FALSE(saved.contains("keldra_note"));
}

TEST(WalletText, TrimWhitespace) {
  // Only space, tab, carriage return and line feed are trimmed, and only at the ends. The last row
  // has no-break spaces, two bytes each in UTF-8, which must stay whole.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\t a b \r\n", "a b"},
      {"\va\f", "\va\f"},  // other white space stays
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(wallet::trim_whitespace(in), out) << in;
}

TEST(WalletText, NormalizeContactDest) {
  const std::string domain = wallet::service_host::paymail_domain();
  const std::pair<std::string, std::string> cases[] = {
      {"$BOB@" + domain, "bob"},
      {" @$@ Bob ", "bob"},
      {"Bob@Other.Example", "bob@other.example"},
      {"bob@" + domain + ".evil", "bob@" + domain + ".evil"},
      {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"},
      {"@1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2 ", "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"},
      {"1ABCDEFGHIJKLMNOPQRSTUVWX", "1abcdefghijklmnopqrstuvwx"},  // 25 bytes: not an address
      {"1ABCDEFGHIJKLMNOPQRSTUVWXY", "1ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {" @@$ ", ""},
      {" @ @ ", "@"},
      {"@" + domain, domain},
      {"ÄBC", "Äbc"},  // only ASCII letters are lowered
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(wallet::normalize_contact_dest(in), out) << in;
}

TEST(WalletText, ContactNotesAreCutBeforeACharacterNotInsideIt) {
  const std::string e_acute = "\xc3\xa9";
  const std::string euro = "\xe2\x82\xac";
  const std::string smile = "\xf0\x9f\x98\x80";
  // The limit is 80 bytes, not characters. With 79 letters a two-byte character would end at byte
  // 81, so it goes whole; with 78 it ends at 80 and stays. Trimming comes before cutting, or the
  // row with 80 letters between spaces would lose two of them. In the last row every byte looks
  // like the middle of a character, so the cut steps back three bytes to 77 and stops.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(79, 'a') + e_acute + "b", std::string(79, 'a')},
      {std::string(78, 'a') + e_acute + "b", std::string(78, 'a') + e_acute},
      {std::string(78, 'a') + euro, std::string(78, 'a')},
      {std::string(77, 'a') + smile, std::string(77, 'a')},
      {std::string(76, 'a') + smile + "z", std::string(76, 'a') + smile},
      {"  " + std::string(80, 'a') + "  ", std::string(80, 'a')},
      {std::string(100, '\x80'), std::string(77, '\x80')},  // not UTF-8 at all: at most three bytes go
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(wallet::normalize_contact_note(in), out) << in;
}

}  // namespace
