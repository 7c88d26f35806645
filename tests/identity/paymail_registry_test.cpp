/*
 * Exercises the JSON registry that maps paymail names to identity keys, checking both the returned
 * error text and the file left on disk. Each registry test gets a temporary home and a wallet with
 * no identity, writes a starting file, makes a claim, look-up or update, and reads the file back.
 * The wallet's key and avatar are process-wide state behind wallet::wallet_mutex. The fixture's
 * claim and set_wallet take that lock themselves, so a test must release its own lock before
 * calling them. Whether a call wrote anything is told from the file's inode.
 */
#include "identity/paymail_registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "support/keldra_fixture.hpp"
#include "support/temp_home.hpp"
#include "wallet/service_host.hpp"
#include "wallet/wallet_state.hpp"

namespace {

using nlohmann::json;
namespace keldra = test_support::keldra;

const std::string alice_key = "02" + std::string(64, 'a');
const std::string alice_key_upper = "02" + std::string(64, 'A');
const std::string bob_key = "03" + std::string(64, 'b');
const std::string alice_address = "1AliceAddressxxxxxxxxxxxxxxxxxxx";
const std::string ord_address = "1OrdAddressyyyyyyyyyyyyyyyyyyyyy";

// A file replaced by rename gets a new inode, because the old file still exists while the new one
// is written. Compare across a single call only, since a later rewrite may reuse a freed number. A
// missing file gives 0.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct paymail_registry : ::testing::Test {
  // Members are constructed in order of declaration, so the temporary home exists before the
  // registry path is asked for.
  test_support::temp_home home;
  std::string path = keldra::paymail_registry_path();

  void SetUp() override { set_wallet("", ""); }
  void TearDown() override {
    // The hook is global, so it is cleared even when a failed assertion ended the test before its
    // own reset.
    platform::test_hooks::before_rename = nullptr;
    set_wallet("", "");
  }
  static void set_wallet(const std::string& identity_pub, const std::string& avatar) {
    std::lock_guard lock(wallet::wallet_mutex);
    wallet::identity_pub = identity_pub;
    wallet::ord_avatar = avatar;
  }
  void write(const json& registry) { test_support::write_text(path, registry.dump(2)); }
  // Gives a null value when the registry cannot be read, so a comparison with an expected object
  // fails instead of throwing.
  json on_disk() {
    auto registry = keldra::read_paymail_registry();
    return registry ? *registry : json();
  }
  // Returns the error text, empty on success. The key is passed in, so the wallet's own
  // identity_pub can stay empty.
  std::string claim(const std::string& handle, const std::string& key, const std::string& address = "") {
    std::lock_guard lock(wallet::wallet_mutex);
    return identity::claim_registry_name(handle, key, address);
  }
  static json entry_of(const std::string& key) { return json{{"pubkey", key}}; }
};

TEST(PaymailName, NormalisesTypedHandles) {
  const std::pair<std::string, std::string> cases[] = {
      {"@$ Bob.Smith@veltrio.net\r\n", "bob.smith"},
      {"@@alice", "alice"},
      {"$Carol_1-x", "carol_1-x"},
      {"d a v e", "dave"},
      {"\xc3\xa9\xc3\xa8", ""},
      {"\xc3\xa9ric", "ric"},
      {"@veltrio.net", "veltrio.net"},
      {"x@", "x"},
      {"  eve  \n", "eve"},
      {"", ""},
  };
  for (const auto& [input, name] : cases) EXPECT_EQ(identity::normalize_paymail_name(input), name) << input;
}

TEST(PaymailName, QuotaFollowsTheHostRole) {
  // -1 means no limit, as the architect claim further down shows. Roles compare without case, and
  // an unknown or empty role falls back to 10.
  const std::pair<const char*, int> cases[] = {
      {"Architect", -1}, {"DEV", 20}, {"dev", 20}, {"agent", 10}, {"operator", 10}, {"", 10}, {"admin", 10},
  };
  for (const auto& [role, quota] : cases) EXPECT_EQ(identity::role_free_name_quota(role), quota) << role;
}

TEST(PaymailName, LooksLikeAddress) {
  // The text must start with "1" and be 26 to 35 characters long: "1" with 25 more passes, with 24
  // or 35 more it fails. The last case has an accepted length of 26 and fails for its underscore.
  const std::pair<std::string, bool> cases[] = {
      {"1" + std::string(24, 'a'), false}, {"1" + std::string(25, 'a'), true}, {"1" + std::string(34, 'a'), true},
      {"1" + std::string(35, 'a'), false}, {"3" + std::string(30, 'a'), false}, {std::string(64, 'f') + "_0", false},
      {"1" + std::string(20, 'a') + "_0001", false},
  };
  for (const auto& [text, looks] : cases) EXPECT_EQ(identity::looks_like_address(text), looks) << text;
}

TEST_F(paymail_registry, AClaimWritesTheEntryAndSelf) {
  EXPECT_EQ(claim("@Alice@veltrio.net", alice_key_upper, alice_address), "");
  // The name is normalised, but the key is stored in the case it was given; only comparisons
  // ignore case.
  const json expected = {{"names", {{"alice", {{"address", alice_address}, {"pubkey", alice_key_upper}}}}},
                         {"self", "alice"}};
  EXPECT_EQ(on_disk(), expected);
  EXPECT_EQ(test_support::read_text(path), expected.dump(2)) << "indent 2, no trailing line break";
  EXPECT_EQ(test_support::file_mode(path), 0600);
  // The lock file stays after the claim, and no temporary file of the write may be left beside it.
  EXPECT_EQ(keldra::folder_entries(home.data_folder),
            (std::vector<std::string>{"veltrio_paymail.json", "veltrio_paymail.lock"}));

  std::lock_guard lock(wallet::wallet_mutex);
  EXPECT_EQ(identity::registry_address("ALICE"), alice_address);
  EXPECT_EQ(identity::registry_address("nobody"), "");
  EXPECT_EQ(identity::registry_name_for_pubkey(alice_key), "alice") << "keys compare in lower case";
}

TEST_F(paymail_registry, RefusedClaimsLeaveTheFileAsItWas) {
  json names = {{"bob", entry_of(bob_key)}};
  // a0 to a9 use up the ten free names of a registry without a host role, so "a10" would be the
  // eleventh. "bob" belongs to another key and does not count.
  for (int i = 0; i < 10; ++i) names["a" + std::to_string(i)] = entry_of(alice_key);
  write(json{{"names", names}, {"self", "a0"}});
  const std::string before = test_support::read_text(path);
  const std::string domain = wallet::service_host::paymail_domain();

  // "Bob" is refused as bob, so the name is normalised before it is looked up. The registry's
  // bytes are compared after each refusal, which also covers "self".
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"\xc3\xa9\xc3\xa8", alice_key}, "need a paymail name (letters, numbers, _ - .)"},
      {{"alice", ""}, "no Keldra identity pubkey"},
      {{"Bob", alice_key}, "bob@" + domain + " is already taken"},
      {{"a10", alice_key}, "paymail quota reached (10 free labels per identity)"},
  };
  for (const auto& [input, error] : cases) {
    EXPECT_EQ(claim(input.first, input.second), error) << input.first;
    EXPECT_EQ(test_support::read_text(path), before) << input.first;
  }

  // One of the ten is claimed again without a quota test; a name whose entry has no key is taken over.
  EXPECT_EQ(claim("a3", alice_key, alice_address), "");
  names["free"] = json{{"address", "1Someone"}, {"pubkey", ""}};
  // The identity still holds ten names here, so taking over an entry without a key is not stopped
  // by the quota either. The old address goes too, because the claim brings none.
  write(json{{"names", names}});
  EXPECT_EQ(claim("free", alice_key), "");
  EXPECT_EQ(on_disk()["names"]["free"], entry_of(alice_key));
  EXPECT_EQ(on_disk()["self"], "free");
}

TEST_F(paymail_registry, QuotaFollowsTheStoredRole) {
  json names = json::object();
  // With twenty names held, "extra" is the twenty-first: one too many for dev, whose quota is 20,
  // and allowed for architect. The registry is written anew for each role.
  for (int i = 0; i < 20; ++i) names["n" + std::to_string(i)] = entry_of(alice_key);
  for (const auto& [role, allowed] : {std::pair<const char*, bool>{"dev", false}, {"architect", true}}) {
    write(json{{"host_role", role}, {"names", names}});
    EXPECT_EQ(claim("extra", alice_key).empty(), allowed) << role;
  }
}

TEST_F(paymail_registry, AClaimReplacesTheEntryAndCarriesOrdAndAvatar) {
  // "alice" has no avatar of its own while the map has one for its key, and "bob" carries values
  // that must never reach another identity's entries.
  write(json{{"avatars", {{alice_key, "avatar-from-map"}}},
             {"names",
              {{"alice", {{"ord", "txid_1"}, {"ordAddress", ord_address}, {"pubkey", alice_key}, {"x", 1}}},
               {"alpha", {{"avatar", "avatar-alpha"}, {"ord", "txid_0"}, {"pubkey", alice_key}}},
               {"bob", {{"avatar", "bob-avatar"}, {"ord", "bob-ord"}, {"pubkey", bob_key}}}}}});

  // Re-claiming an own name replaces the entry whole: "ordAddress" and "x" are gone, "ord" stays.
  const ino_t before = inode_of(path);
  EXPECT_EQ(claim("alice", alice_key), "");
  EXPECT_NE(inode_of(path), before) << "the file is rewritten";
  EXPECT_EQ(on_disk()["names"]["alice"],
            (json{{"avatar", "avatar-from-map"}, {"ord", "txid_1"}, {"pubkey", alice_key}}));

  // A new name takes the first "ord" of the identity's entries in name order, and the avatar of the map.
  EXPECT_EQ(claim("zed", alice_key, alice_address), "");
  // "alice" sorts before "alpha" because 'i' comes before 'p', so "ord" is txid_1 and not txid_0.
  EXPECT_EQ(on_disk()["names"]["zed"],
            (json{{"address", alice_address}, {"avatar", "avatar-from-map"}, {"ord", "txid_1"}, {"pubkey", alice_key}}));

  // Without the map, the first avatar among the identity's entries.
  json registry = on_disk();
  registry.erase("avatars");
  // Of the identity's entries "alpha" and "zed" still have avatars, and "alpha" comes first. The
  // avatar of "bob" lies between them but belongs to another key.
  registry["names"]["alice"].erase("avatar");
  write(registry);
  EXPECT_EQ(claim("yan", alice_key), "");
  EXPECT_EQ(on_disk()["names"]["yan"]["avatar"], "avatar-alpha");
  EXPECT_EQ(on_disk()["names"]["bob"], (json{{"avatar", "bob-avatar"}, {"ord", "bob-ord"}, {"pubkey", bob_key}}));
}

TEST_F(paymail_registry, ARegistryOfAnotherShapeIsEmptyAndReplacedByTheNextClaim) {
  // This is valid JSON but not an object, so the claim starts from an empty registry and the array
  // is gone afterwards.
  test_support::write_text(path, "[1,2]");
  EXPECT_EQ(claim("alice", alice_key), "");
  EXPECT_EQ(on_disk(), (json{{"names", {{"alice", entry_of(alice_key)}}}, {"self", "alice"}}));
}

TEST_F(paymail_registry, ARegistryThatDoesNotParseIsNeverOverwritten) {
  // The text breaks off inside a string, so it cannot be parsed, and the name in it must not be
  // found by the look-ups below.
  const std::string damaged = "{\"names\": {\"alice\": {\"pubkey\": \"02";
  test_support::write_text(path, damaged);
  {
    // The inner scope ends the lock before claim takes it again.
    std::lock_guard lock(wallet::wallet_mutex);
    EXPECT_EQ(identity::registry_address("alice"), "");
    EXPECT_EQ(identity::registry_name_for_pubkey(alice_key), "");
  }
  EXPECT_EQ(test_support::read_text(path), damaged) << "reading changes nothing";

  EXPECT_EQ(claim("alice", alice_key), "");
  EXPECT_EQ(test_support::read_text(path + ".bad"), damaged) << "kept aside, not overwritten";
  EXPECT_EQ(on_disk(), (json{{"names", {{"alice", entry_of(alice_key)}}}, {"self", "alice"}}));

  // A second damaged file keeps its own copy beside the first.
  const std::string second = "{\"names\": [";
  test_support::write_text(path, second);
  EXPECT_EQ(claim("alice", alice_key), "");
  EXPECT_EQ(test_support::read_text(path + ".bad"), damaged);
  EXPECT_EQ(test_support::read_text(path + ".bad.2"), second);

  // When it cannot be kept aside (every name taken), nothing is written and the failure is reported.
  test_support::write_text(path, damaged);
  // ".bad" and ".bad.2" exist already, so filling 3 up to the limit, inclusive, leaves no free
  // name. An empty file is enough to occupy one.
  for (int n = 3; n <= platform::move_aside_max_copies; ++n) {
    test_support::write_text(path + ".bad." + std::to_string(n), "");
  }
  // The claim must fail here, since going on would destroy the only copy of the damaged text.
  EXPECT_EQ(claim("alice", alice_key), "could not write paymail registry");
  EXPECT_EQ(test_support::read_text(path), damaged);
  EXPECT_EQ(test_support::read_text(path + ".bad"), damaged);
  EXPECT_EQ(test_support::read_text(path + ".bad.2"), second);
}

TEST_F(paymail_registry, AFailedWriteIsReportedAndLeavesTheFileWhole) {
  EXPECT_EQ(claim("alice", alice_key), "");
  const std::string before = test_support::read_text(path);
  // Returning false makes the write fail just before the new file would take the registry's place,
  // so the old content must survive byte for byte.
  platform::test_hooks::before_rename = [](const std::string&) { return false; };
  EXPECT_EQ(claim("alicia", alice_key), "could not write paymail registry");
  // set_registry_avatar reads key and avatar from the wallet; without a key it would stop earlier
  // with another error and never reach the write.
  set_wallet(alice_key, "new-avatar");
  {
    std::lock_guard lock(wallet::wallet_mutex);
    EXPECT_EQ(identity::set_registry_avatar(), "could not write paymail registry");
  }
  platform::test_hooks::before_rename = nullptr;
  EXPECT_EQ(test_support::read_text(path), before);
  EXPECT_EQ(keldra::folder_entries(home.data_folder),
            (std::vector<std::string>{"veltrio_paymail.json", "veltrio_paymail.lock"}));
}

TEST_F(paymail_registry, ALegacyCopyIsTakenOverOnce) {
  const auto working = std::filesystem::current_path();
  // The old copy is found relative to the working directory, which belongs to the whole process
  // and is therefore restored at the end. The checks in between are EXPECTs, which do not leave
  // the function early.
  std::filesystem::current_path(home.root.path);
  struct legacy_case {
    const char* legacy_text;
    json expected;
  };
  const legacy_case cases[] = {
      {"not json", json::object()},
      {R"({"names":{"old":{"pubkey":"02aa"}},"self":"old"})", json{{"names", {{"old", {{"pubkey", "02aa"}}}}},
                                                                  {"self", "old"}}},
  };
  for (const auto& c : cases) {
    // The take-over happens only while the registry file is missing, so it is removed before each
    // case.
    platform::remove_file(path);
    test_support::write_text(home.root.path + "/userinfo/veltrio_paymail.json", c.legacy_text);
    std::lock_guard lock(wallet::wallet_mutex);
    // The look-up itself triggers the take-over. It finds no address in either case, as the old
    // entry holds only a key.
    EXPECT_EQ(identity::registry_address("old"), "");
    EXPECT_EQ(on_disk(), c.expected) << c.legacy_text;
    // An unreadable old copy still leaves "{}" behind, and the existence of that file is what
    // keeps the old copy from being tried again.
    if (c.expected.empty()) {
      EXPECT_EQ(test_support::read_text(path), "{}");
    }
  }
  // Once the file exists the legacy copy is not read again.
  test_support::write_text(home.root.path + "/userinfo/veltrio_paymail.json", R"({"self":"other"})");
  {
    std::lock_guard lock(wallet::wallet_mutex);
    EXPECT_EQ(identity::registry_name_for_pubkey("02aa"), "old");
  }
  std::filesystem::current_path(working);
}

TEST_F(paymail_registry, NameForPubkeyPrefersSelfThenTheSmallestOwnName) {
  struct name_case {
    const char* what;
    json registry;
    std::string name;
  };
  // "self" is normalised, so "Z" selects "z" ahead of the smaller "b". When "self" belongs to
  // another key, "c" wins over "m". A stored "Q!" is returned as "q", and an entry that is not an
  // object is passed over.
  const name_case cases[] = {
      {"self is own", json{{"names", {{"b", entry_of(alice_key)}, {"z", entry_of(alice_key)}}}, {"self", "Z"}}, "z"},
      {"self is another key's",
       json{{"names", {{"m", entry_of(alice_key)}, {"c", entry_of(alice_key)}, {"a", entry_of(bob_key)}}},
            {"self", "a"}},
       "c"},
      {"no own names", json{{"names", {{"a", entry_of(bob_key)}}}, {"self", "a"}}, ""},
      {"names of odd shapes", json{{"names", {{"Q!", entry_of(alice_key_upper)}, {"p", "not an entry"}}}}, "q"},
      {"no names", json{{"self", "alice"}}, ""},
  };
  for (const auto& c : cases) {
    write(c.registry);
    std::lock_guard lock(wallet::wallet_mutex);
    EXPECT_EQ(identity::registry_name_for_pubkey(alice_key), c.name) << c.what;
  }
  std::lock_guard lock(wallet::wallet_mutex);
  EXPECT_EQ(identity::registry_name_for_pubkey(""), "");
}

TEST_F(paymail_registry, HostRoleIsStoredOnlyWhenItChanges) {
  struct role_case {
    const char* role;
    const char* stored;  // nullptr = member absent
    bool written;
  };
  // The rows build on each other. "dev" after "DEV" writes nothing because the stored text is
  // already lower case; "Default", "admin" and "" remove the member, which is a write only if one
  // was stored.
  const role_case cases[] = {
      {"DEV", "dev", true},          {"dev", "dev", false},   {"Default", nullptr, true},
      {"architect", "architect", true}, {"admin", nullptr, true}, {"operator", "operator", true},
      {"", nullptr, true},           {"", nullptr, false},    {"default", nullptr, false},
  };
  write(json{{"names", json::object()}});
  for (const auto& c : cases) {
    const ino_t inode = inode_of(path);
    identity::set_host_role(c.role);
    if (c.stored == nullptr) {
      EXPECT_FALSE(on_disk().contains("host_role")) << c.role;
    } else {
      EXPECT_EQ(on_disk().value("host_role", ""), c.stored) << c.role;
    }
    EXPECT_EQ(inode_of(path) != inode, c.written) << c.role;
  }
}

TEST_F(paymail_registry, OrdAddressFollowsTheWalletOnItsOwnEntries) {
  // The "ord" of "alice" looks like an address and is removed when "ordAddress" is set. "txid_0"
  // has an underscore, so it stays beside the new member.
  write(json{{"names",
              {{"alice", {{"ord", "1OldOrdAddresszzzzzzzzzzzzzzzzz"}, {"pubkey", alice_key_upper}}},
               {"alicia", {{"ord", "txid_0"}, {"pubkey", alice_key}}},
               {"bob", {{"ord", "1BobOrdAddresszzzzzzzzzzzzzzzzz"}, {"pubkey", bob_key}}}}}});
  set_wallet(alice_key, "");
  std::lock_guard lock(wallet::wallet_mutex);

  const std::string before = test_support::read_text(path);
  // An argument that does not look like an address, here because of the underscore, must leave the
  // file untouched.
  identity::set_registry_ord_address("1Has_Underscorexxxxxxxxxxxxxxxx");
  EXPECT_EQ(test_support::read_text(path), before);

  identity::set_registry_ord_address(ord_address);
  json names = on_disk()["names"];
  EXPECT_EQ(names["alice"], (json{{"ordAddress", ord_address}, {"pubkey", alice_key_upper}}));
  EXPECT_EQ(names["alicia"], (json{{"ord", "txid_0"}, {"ordAddress", ord_address}, {"pubkey", alice_key}}));
  EXPECT_EQ(names["bob"]["ord"], "1BobOrdAddresszzzzzzzzzzzzzzzzz");
  EXPECT_FALSE(names["bob"].contains("ordAddress"));

  const ino_t inode = inode_of(path);
  identity::set_registry_ord_address(ord_address);
  EXPECT_EQ(inode_of(path), inode) << "nothing changed, nothing written";
}

TEST_F(paymail_registry, AvatarFollowsTheWalletAndIsSavedEveryTime) {
  {
    std::lock_guard lock(wallet::wallet_mutex);
    EXPECT_EQ(identity::set_registry_avatar(), "no identity pubkey");
  }
  EXPECT_FALSE(platform::file_exists(path));

  write(json{{"avatars", {{alice_key, "old"}, {bob_key, "bobs"}}},
             {"names", {{"alice", {{"avatar", "old"}, {"pubkey", alice_key}}}, {"bob", {{"avatar", "bobs"}, {"pubkey", bob_key}}}}}});
  // The wallet's key is in capitals while the map holds it in lower case; the existing member must
  // be updated, not joined by a second one.
  set_wallet(alice_key_upper, "new");
  {
    std::lock_guard lock(wallet::wallet_mutex);
    EXPECT_EQ(identity::set_registry_avatar(), "");
  }
  EXPECT_EQ(on_disk()["avatars"], (json{{alice_key, "new"}, {bob_key, "bobs"}}));
  EXPECT_EQ(on_disk()["names"]["alice"]["avatar"], "new");

  // An empty avatar means removal, from the map and from the identity's own entries, while those
  // of "bob" stay.
  set_wallet(alice_key, "");
  {
    std::lock_guard lock(wallet::wallet_mutex);
    EXPECT_EQ(identity::set_registry_avatar(), "");
  }
  EXPECT_EQ(on_disk()["avatars"], (json{{bob_key, "bobs"}}));
  EXPECT_FALSE(on_disk()["names"]["alice"].contains("avatar"));
  EXPECT_EQ(on_disk()["names"]["bob"]["avatar"], "bobs");

  // Nothing to remove still saves.
  platform::remove_file(path);
  {
    std::lock_guard lock(wallet::wallet_mutex);
    EXPECT_EQ(identity::set_registry_avatar(), "");
  }
  // Unlike the role and the ord address, the avatar is written even when nothing changes, so a
  // missing registry is created with both members empty.
  EXPECT_EQ(on_disk(), (json{{"avatars", json::object()}, {"names", json::object()}}));
}

// Two instances claiming at once: every claim that reports success is in the file afterwards.
TEST_F(paymail_registry, ClaimsOfTwoProcessesAtOnceAreAllKept) {
  // Forty names for each key exceed the default quota of 10, so the role without a limit is
  // needed.
  write(json{{"host_role", "architect"}});
  constexpr int claims_each = 40;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (const std::string& prefix : {std::string("a"), std::string("b")}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c;
      // The pipe serves as a starting gate: read blocks until every copy of the write end is
      // closed, then returns 0 and ends the loop. A negative result, such as an interrupted call,
      // is tried again.
      while (::read(go[0], &c, 1) < 0) {
      }
      // Test failures recorded in a child would not reach the parent, so they are counted and
      // passed on by the exit status. Leaving through _exit skips destructors, which keeps the
      // child from tearing down the shared temporary home.
      int failures = 0;
      const std::string key = prefix == "a" ? alice_key : bob_key;
      for (int n = 0; n < claims_each; ++n) {
        // wallet_mutex lives in one process's memory and cannot hold off the other child, so it is
        // not taken here; the registry must guard its read and rewrite between processes.
        if (!identity::claim_registry_name(prefix + std::to_string(n), key, "").empty()) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // both start together
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every claim reported success";
  }
  const json registry = on_disk();
  ASSERT_TRUE(registry.contains("names"));
  // The prefixes keep the names apart, so 80 entries must remain; a smaller number means one
  // process overwrote the other's claim.
  EXPECT_EQ(registry["names"].size(), 2u * claims_each);
}

// A file of deeply nested arrays is damaged, not a reason to crash when the registry is written again.
TEST_F(paymail_registry, ADeeplyNestedFileIsKeptAsideAsDamaged) {
  // The brackets balance, so only the depth of 20000 makes this text count as damaged.
  const std::string nested = "{\"names\": " + std::string(20000, '[') + std::string(20000, ']') + "}";
  test_support::write_text(path, nested);
  EXPECT_EQ(claim("alice", alice_key), "");
  EXPECT_EQ(test_support::read_text(path + ".bad"), nested);
  EXPECT_EQ(on_disk(), (json{{"names", {{"alice", entry_of(alice_key)}}}, {"self", "alice"}}));
}

}  // namespace
