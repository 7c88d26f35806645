// The handle upkeep, the main address, the metadata Keldra may change under a loaded wallet, and the face file.
#include "identity/wallet_status.hpp"

#include <gtest/gtest.h>

#include <map>

#include "identity/paymail_registry.hpp"
#include "platform/files.hpp"
#include "support/keldra_fixture.hpp"
#include "wallet/wallet_document_fixture.hpp"

namespace {

using nlohmann::json;
using wallet_document_test::hd_document;
namespace known = wallet_document_test::known;
namespace keldra = test_support::keldra;

// Counts file replacements by target path. Tests clear it after their setup, so that only the
// calls under test are counted, and looking up a path that was never replaced gives 0.
std::map<std::string, int> replaced;
// Returning true lets the rename go ahead, so counting does not change what the code under test
// does.
bool count_replacement(const std::string& target) {
  ++replaced[target];
  return true;
}

struct wallet_status : wallet_document_test::wallet_home {
  std::string id;

  void TearDown() override {
    platform::test_hooks::before_rename = nullptr;
    wallet_home::TearDown();
  }
  // Goes through the steps in the order they depend on: binding yields the id, the registry entry
  // needs that id, and the load comes last so that it finds both files in place.
  void bind_registered(const json& document, const std::string& name = "Wallet 1") {
    id = bind_new_wallet(document.dump());
    ASSERT_TRUE(keldra::register_wallet(id, name));
    ASSERT_TRUE(load());
  }
  // The lock is taken here because ensure_paymail_alias() works on wallet globals and is called
  // with the wallet lock already held.
  static void ensure() {
    auto lock = wallet::lock_wallet();
    identity::ensure_paymail_alias();
  }
  static std::string alias() {
    auto lock = wallet::lock_wallet();
    return wallet::paymail_alias;
  }
  // Gives an empty string when there is no registry, no entry for this id, or an entry without a
  // name, so a test that expects a name fails in each of these cases.
  std::string registry_name() const {
    auto registry = keldra::read_registry();
    if (!registry) return {};
    for (const auto& entry : (*registry)["wallets"]) {
      if (entry.value("id", "") == id) return entry.value("name", "");
    }
    return {};
  }
  // Reads the file again instead of the loaded globals, which lets tests tell a change in memory
  // from a saved one. An unreadable file gives a null json.
  json wallet_on_disk() const {
    auto text = keldra::read_wallet_plaintext(id);
    return text ? json::parse(*text) : json();
  }
};

TEST(PaymailAlias, FromTypedHandle) {
  // Leading spaces, @ and $ are dropped in any mixture, the text is cut at the next @, trailing
  // white space goes, and the rest becomes lower case. So the first input loses its leading signs,
  // then everything from the later @ on, and ends as alice. A space inside the handle and a
  // leading tab are kept.
  const std::pair<std::string, std::string> cases[] = {
      {"  @@Alice@veltrio.test ", "alice"}, {"$Bob\r\n", "bob"}, {"@ $ @Carol.X", "carol.x"},
      {"dave@", "dave"},                    {"@", ""},          {"  ", ""},
      {"Eve Smith", "eve smith"},           {"\tEve", "\teve"},
  };
  for (const auto& [input, alias] : cases) EXPECT_EQ(identity::paymail_alias_from_handle(input), alias) << input;
}

TEST_F(wallet_status, MainAddressNeedsAWallet) {
  EXPECT_EQ(identity::get_main_address(), "");
  // No explicit load() comes in between, so binding a wallet has to be enough for the address to
  // be found.
  bind_new_wallet(hd_document().dump());
  EXPECT_EQ(identity::get_main_address(), known::main_address);
}

TEST_F(wallet_status, HandleIsClaimedAndTheWalletNamedWritingOnlyOnChange) {
  bind_registered(hd_document({{"paymail", "@Alice "}}));
  // Binding and registering have already written files, so the count starts only here.
  replaced.clear();
  platform::test_hooks::before_rename = count_replacement;
  for (int i = 0; i < 100; ++i) ensure();
  platform::test_hooks::before_rename = nullptr;

  EXPECT_EQ(alias(), "alice");
  auto registry = keldra::read_paymail_registry();
  ASSERT_TRUE(registry);
  EXPECT_EQ((*registry)["self"], "alice");
  EXPECT_EQ((*registry)["names"]["alice"]["pubkey"], known::identity_pub);
  EXPECT_EQ((*registry)["names"]["alice"]["address"], known::main_address);
  EXPECT_EQ(registry_name(), "alice");
  // One write of each registry over the 100 calls, and the alias the file gave is not written back.
  EXPECT_EQ(replaced[keldra::paymail_registry_path()], 1);
  EXPECT_EQ(replaced[keldra::registry_path()], 1);
  EXPECT_EQ(replaced[keldra::wallet_path(id)], 0);
  // The alias in memory is the cleaned "alice", while the wallet file keeps the text as it was
  // typed.
  EXPECT_EQ(wallet_on_disk()["paymail"], "@Alice ");

  // Someone else changing either file makes the next call put the handle back.
  ASSERT_TRUE(keldra::write_registry_text(
      json{{"wallets", json::array({json{{"id", id}, {"name", "renamed"}}})}}.dump(2)));
  ensure();
  EXPECT_EQ(registry_name(), "alice");
}

TEST_F(wallet_status, EmptyAliasTakesTheRegistrysNameAndIsSaved) {
  // The name is stored against this wallet's identity key before the wallet is bound, so the
  // lookup by key has something to find.
  test_support::write_text(keldra::paymail_registry_path(),
                           json{{"names", {{"zed", {{"pubkey", known::identity_pub}}}}}}.dump());
  // This handle is not missing, but it cleans down to nothing, so it must be treated like an
  // absent one. The name found by key is then saved in the wallet file too, unlike a handle that
  // came from that file.
  bind_registered(hd_document({{"paymail", " @ "}}));
  ensure();
  EXPECT_EQ(alias(), "zed");
  EXPECT_EQ(wallet_on_disk()["paymail"], "zed");
  EXPECT_EQ(registry_name(), "zed");
}

TEST_F(wallet_status, NothingHappensWithoutAHandleOrForASingleKeyWallet) {
  bind_registered(hd_document());
  replaced.clear();
  platform::test_hooks::before_rename = count_replacement;
  ensure();
  EXPECT_TRUE(replaced.empty());
  EXPECT_EQ(alias(), "");
  EXPECT_EQ(registry_name(), "Wallet 1");

  wallet_document_test::reset_everything();
  // This wallet has a handle but only a single private key. The alias staying "Solo" with its
  // capital shows that it was not even cleaned.
  bind_registered(json{{"priv", known::main_priv}, {"paymail", "Solo"}}, "Single");
  // Drops whatever was counted while the second wallet was being set up.
  replaced.clear();
  ensure();
  EXPECT_TRUE(replaced.empty());
  EXPECT_EQ(alias(), "Solo");
  EXPECT_EQ(registry_name(), "Single");
}

TEST_F(wallet_status, MetadataSyncRaisesCountsAndFollowsKeldrasMembers) {
  bind_registered(hd_document({{"recv", {0, 5, 0, 0, 0, 0}}, {"paymail", "amy"}, {"ord_avatar", "pic1"}}));
  const std::string main_before = identity::get_main_address();
  // Plays Keldra's part by replacing the whole wallet file, then syncs under the wallet lock as
  // the phone would.
  const auto sync = [&](const json& changes) {
    ASSERT_TRUE(keldra::write_wallet(id, hd_document(changes).dump(), keldra::wallet_form::sealed));
    auto lock = wallet::lock_wallet();
    identity::sync_wallet_metadata();
  };
  // The count 3 is below the loaded 5, so 5 stays. A handle that is not a string is ignored, but
  // an avatar that is absent from the file is cleared.
  sync({{"recv", {0, 3}}, {"paymail", 7}});
  {
    auto lock = wallet::lock_wallet();
    EXPECT_EQ(wallet::recv_counts[1], 5u);
    EXPECT_EQ(wallet::paymail_alias, "amy");
    EXPECT_EQ(wallet::ord_avatar, "");
  }
  // Counts only rise: 0 becomes 2 and 5 becomes 9. The string and the negative number leave their
  // counts at 0, and 99999 is held to 10000. The handle is taken over with its capital letter.
  sync({{"recv", {2, 9, "x", -4, 99999}}, {"paymail", "Ann"}, {"ord_avatar", "pic2"}});
  {
    auto lock = wallet::lock_wallet();
    EXPECT_EQ(wallet::recv_counts[0], 2u);
    EXPECT_EQ(wallet::recv_counts[1], 9u);
    EXPECT_EQ(wallet::recv_counts[2], 0u);
    EXPECT_EQ(wallet::recv_counts[3], 0u);
    EXPECT_EQ(wallet::recv_counts[4], 10000u);
    EXPECT_EQ(wallet::paymail_alias, "Ann");
    EXPECT_EQ(wallet::ord_avatar, "pic2");
    EXPECT_EQ(wallet::main_address, main_before);
  }
  // A file that cannot be read changes nothing.
  test_support::write_text(keldra::wallet_path(id), "{broken");
  {
    auto lock = wallet::lock_wallet();
    identity::sync_wallet_metadata();
    EXPECT_EQ(wallet::paymail_alias, "Ann");
    EXPECT_EQ(wallet::recv_counts[1], 9u);
  }
}

TEST_F(wallet_status, ConnectEventClaimsTheHandleAndRecordsTheAvatar) {
  bind_registered(hd_document());
  // The handle and avatar reach the file only after the load, so the event has to read the file
  // again to see them.
  ASSERT_TRUE(keldra::write_wallet(id, hd_document({{"paymail", "Kim"}, {"ord_avatar", "ord://pic"}}).dump(),
                                   keldra::wallet_form::sealed));
  {
    auto lock = wallet::lock_wallet();
    identity::refresh_paymail_event();
  }
  auto registry = keldra::read_paymail_registry();
  ASSERT_TRUE(registry);
  // The avatar is recorded twice, under the lower-case name and under the identity key.
  EXPECT_EQ((*registry)["names"]["kim"]["avatar"], "ord://pic");
  EXPECT_EQ((*registry)["avatars"][known::identity_pub], "ord://pic");
  EXPECT_EQ(registry_name(), "kim");
}

TEST_F(wallet_status, FaceFileKeepsTheBalanceOfItsMainAddress) {
  auto lock = wallet::lock_wallet();
  // The value -1 stands for no known balance, which keeps it apart from a real balance of 0.
  EXPECT_EQ(identity::load_face_balance(), -1);
  identity::save_face_balance(1234);  // no main address: nothing is written
  lock.unlock();
  bind_registered(hd_document());
  lock.lock();
  const std::string path = identity::face_balance_path();
  EXPECT_EQ(path, home.data_folder + "/tx_hist/" + wallet::wallet_tag() + "_face.json");
  EXPECT_FALSE(platform::file_exists(path));
  EXPECT_EQ(identity::load_face_balance(), -1);

  identity::save_face_balance(50000);
  EXPECT_EQ(test_support::read_text(path), R"({"address":")" + known::main_address + R"(","sats":50000})");
  EXPECT_EQ(identity::load_face_balance(), 50000);
  // Saving the unknown value must not wipe out the last known balance, whereas the 0 below is a
  // real balance and replaces it.
  identity::save_face_balance(-1);
  EXPECT_EQ(identity::load_face_balance(), 50000);
  identity::save_face_balance(0);
  EXPECT_EQ(identity::load_face_balance(), 0);

  // Each body breaks one condition: another address, sats as a string, negative or missing sats,
  // no object, no JSON. The balance -5 also reads as -1, so a caller never sees the stored
  // negative number.
  const std::string bodies[] = {
      json{{"address", known::main_address_7}, {"sats", 5}}.dump(),
      json{{"address", known::main_address}, {"sats", "5"}}.dump(),
      json{{"address", known::main_address}, {"sats", -5}}.dump(),
      json{{"address", known::main_address}}.dump(),
      "[]",
      "not json",
  };
  for (const auto& body : bodies) {
    test_support::write_text(path, body);
    EXPECT_EQ(identity::load_face_balance(), -1) << body;
  }
}

}  // namespace
