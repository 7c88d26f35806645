/*
 * Checks how the phone shares the wallet registry file with Keldra: loading any content into one
 * shape, replacing the file whole, locking it across threads and processes, renaming entries, and
 * moving a legacy wallet file into the registry. Most tests put text on disk through the keldra
 * helpers, call one identity function, then read the files back. The wallet_registry fixture
 * clears the bound id and alias, which live in process-wide globals under wallet_mutex, and the
 * migration fixture adds a legacy wallet file. Direct loads and saves run inside a registry_guard,
 * and renames run with wallet_mutex held.
 */
#include "identity/wallet_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "identity/data_folder.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "support/keldra_fixture.hpp"
#include "support/registry_lock_holder.hpp"
#include "support/temp_home.hpp"
#include "wallet/wallet_state.hpp"

namespace {

using nlohmann::json;
namespace keldra = test_support::keldra;

// Returns 0 for a path that cannot be read. Comparing inode numbers reveals a rewrite that
// comparing text would miss: a file replaced by rename gets another inode even when its bytes are
// the same.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct wallet_registry : ::testing::Test {
  test_support::temp_home home;
  void SetUp() override { reset(); }
  void TearDown() override {
    // The hook is global, so a test that ends early on a failed ASSERT would otherwise hand its
    // failing rename on to the next test.
    platform::test_hooks::before_rename = nullptr;
    reset();
  }
  static void reset() {
    std::lock_guard lock(wallet::wallet_mutex);
    wallet::bound_wallet_id.clear();
    wallet::paymail_alias.clear();
  }
  // The guard lives until the return, so the file is read entirely under the registry lock. How
  // the file was found comes back through state.
  json load(identity::registry_file_state& state) {
    identity::registry_guard guard;
    return identity::load_wallets_registry(state);
  }
  // The new name travels through wallet::paymail_alias, not through an argument, so the alias is
  // set and used under one hold of wallet_mutex. Otherwise another thread could change it between
  // the two steps.
  void rename_to_handle(const std::string& id, const std::string& alias) {
    std::lock_guard lock(wallet::wallet_mutex);
    wallet::paymail_alias = alias;
    identity::set_wallet_name_to_handle(id);
  }
};

TEST_F(wallet_registry, LoadsIntoShapeWhateverTheFileHolds) {
  using state = identity::registry_file_state;
  struct load_case {
    const char* what;
    const char* file_text;  // nullptr = no file
    json expected;
    state expected_state;
  };
  // In each row wallets ends up as an array: a missing or wrongly typed one becomes an empty list,
  // while the other members stay. Text made only of line breaks counts as missing, but text that
  // stops in the middle of a value is damaged. Only the first JSON value counts, so the row with
  // two documents yields w1 and not the empty list that follows it.
  const load_case cases[] = {
      {"no file", nullptr, json{{"wallets", json::array()}}, state::missing},
      {"empty file", "\r\n", json{{"wallets", json::array()}}, state::missing},
      {"an array", "[]", json{{"wallets", json::array()}}, state::parsed},
      {"wallets an object", R"({"active":"w1","wallets":{"id":"w1"}})",
       json{{"active", "w1"}, {"wallets", json::array()}}, state::parsed},
      {"no wallets member", R"({"keldra":{"v":3}})", json{{"keldra", {{"v", 3}}}, {"wallets", json::array()}},
       state::parsed},
      {"a second value after the first", "{\"wallets\":[{\"id\":\"w1\",\"name\":\"A\"}]}\r\n{\"wallets\":[]}",
       json{{"wallets", {{{"id", "w1"}, {"name", "A"}}}}}, state::parsed},
      {"CR LF and members of Keldra's own",
       "{\r\n  \"active\": \"w2\",\r\n  \"theme\": \"dark\",\r\n  \"wallets\": [\r\n    {\"id\": \"w2\", \"name\": "
       "\"B\", \"color\": 3}\r\n  ]\r\n}\r\n",
       json{{"active", "w2"}, {"theme", "dark"}, {"wallets", {{{"color", 3}, {"id", "w2"}, {"name", "B"}}}}},
       state::parsed},
      {"not JSON", "{\"wallets\": [", json{{"wallets", json::array()}}, state::damaged},
  };
  for (const auto& c : cases) {
    // Removes the previous row's file, so that a row with nullptr really runs without one.
    platform::remove_file(keldra::registry_path());
    if (c.file_text != nullptr) test_support::write_text(keldra::registry_path(), c.file_text);
    // Starts at a value that seven of the eight rows do not expect, so a load that never sets the
    // state is noticed.
    state s = state::damaged;
    EXPECT_EQ(load(s), c.expected) << c.what;
    EXPECT_EQ(s, c.expected_state) << c.what;
  }
}

TEST_F(wallet_registry, SaveReplacesTheWholeFileOrLeavesTheOldOne) {
  const json document = {{"active", "w1"}, {"keldra", {{"v", 3}}}, {"wallets", {{{"id", "w1"}, {"name", "A"}}}}};
  {
    // The guard has its own scope because saving needs the registry lock and the checks below do
    // not.
    identity::registry_guard guard;
    ASSERT_TRUE(identity::save_wallets_registry(document));
  }
  const std::string written = test_support::read_text(keldra::registry_path());
  // The saved form is fixed to the byte: indented by two spaces, with one line feed at the end.
  EXPECT_EQ(written, document.dump(2) + "\n");
  EXPECT_EQ(test_support::file_mode(keldra::registry_path()), 0600);

  // Returning false makes the save fail at its last step, just before the new file would take the
  // old one's place.
  platform::test_hooks::before_rename = [](const std::string&) { return false; };
  {
    identity::registry_guard guard;
    EXPECT_FALSE(identity::save_wallets_registry(json{{"wallets", json::array()}}));
  }
  EXPECT_EQ(test_support::read_text(keldra::registry_path()), written);
  // The exact listing shows that the failed save also removed its temporary file. The lock file
  // stays, since it is not part of the replacement.
  EXPECT_EQ(keldra::folder_entries(home.data_folder), (std::vector<std::string>{"wallets.json", "wallets.lock"}));
}

TEST_F(wallet_registry, NestedGuardLocksTheFileOnceAndReleasesItWithTheOuterOne) {
  // Tries the lock through a handle of its own, so the answer comes from the file lock itself and
  // not from the depth counter.
  auto lock_is_free = [] {
    platform::byte_lock probe;
    std::string error;
    return platform::try_lock_first_byte(keldra::registry_lock_path(), probe, error);
  };
  identity::acquire_registry_lock();
  const ino_t lock_file = inode_of(keldra::registry_lock_path());
  // An inode of 0 would mean that taking the lock created no file, and the comparison further down
  // would prove nothing.
  ASSERT_NE(lock_file, 0u);
  EXPECT_FALSE(lock_is_free());
  // The depth goes from 1 to 2 here without a second file lock, then back to 1 and 0 with the two
  // releases. Only the step to 0 gives up the file lock.
  identity::acquire_registry_lock();
  EXPECT_EQ(identity::registry_lock.registry_depth, 2);
  identity::release_registry_lock();
  EXPECT_FALSE(lock_is_free()) << "the inner release keeps the file lock";
  // The lock file must stay the same file while it is held. If it were deleted and made again,
  // another process could lock the new file while this one still held the old one.
  EXPECT_EQ(inode_of(keldra::registry_lock_path()), lock_file);
  identity::release_registry_lock();
  EXPECT_TRUE(lock_is_free());
  EXPECT_EQ(identity::registry_lock.registry_depth, 0);
  EXPECT_FALSE(identity::registry_lock.registry_lock_handle.held());
}

// A lock file that cannot be opened (here a folder in its place) must not stop the phone: the guard goes on with
// the process mutex alone, and leaves no depth or handle behind.
TEST_F(wallet_registry, GuardGoesOnWithoutALockFileThatCannotBeOpened) {
  ASSERT_TRUE(keldra::register_wallet("w1", "Wallet 1"));
  ASSERT_TRUE(platform::remove_file(keldra::registry_lock_path()));
  // The inner folder keeps the obstacle from being empty, so a plain remove cannot clear it out of
  // the way.
  ASSERT_TRUE(platform::make_folders(keldra::registry_lock_path() + "/in-the-way"));

  std::atomic<bool> done{false};
  // The rename has its own thread so that the test can limit the wait: 500 polls of 10 ms allow it
  // about five seconds.
  std::thread phone([&] {
    rename_to_handle("w1", "dana");
    done = true;
  });
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(done.load()) << "the guard waited for a lock it could never take";
  phone.join();
  EXPECT_EQ(keldra::read_registry()->at("wallets"), (json{{{"id", "w1"}, {"name", "dana"}}}));
  EXPECT_EQ(identity::registry_lock.registry_depth, 0);
  EXPECT_FALSE(identity::registry_lock.registry_lock_handle.held());
}

// Keldra (another process) holds the registry lock while it rewrites the registry; the phone's read-modify-write
// waits for it and works on what Keldra wrote. Without the wait the phone would repair and rename the registry as
// it was before Keldra's write, and Keldra's write would then replace the phone's change.
TEST_F(wallet_registry, ReadModifyWriteWaitsForAnotherProcessHoldingTheLock) {
  // This first registry has no wallet list, so a phone that read it too early would find no w6 to
  // rename.
  ASSERT_TRUE(keldra::write_registry_text(R"({"active":"w5","wallets":{"broken":true}})"));
  const std::string keldra_text =
      "{\r\n  \"active\": \"w5\",\r\n  \"theme\": \"dark\",\r\n  \"wallets\": [\r\n    {\"id\": \"w5\", \"name\": "
      "\"Wallet 5\"},\r\n    {\"id\": \"w6\", \"name\": \"Wallet 6\"}\r\n  ]\r\n}\r\n";
  test_support::registry_lock_holder keldra_process;
  ASSERT_TRUE(keldra_process.start(keldra::registry_lock_path(), keldra::registry_path(), keldra_text));

  std::atomic<bool> done{false};
  std::thread phone([&] {
    rename_to_handle("w6", "carol");
    done = true;
  });
  // Gives the thread time to reach the lock. A thread that starts late still passes the check
  // below, so a slow machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(done.load()) << "the phone went on while another process held the lock";
  // The holder must finish before the join, because the phone thread cannot end while the lock is
  // held.
  ASSERT_TRUE(keldra_process.finish());
  phone.join();

  auto registry = keldra::read_registry();
  ASSERT_TRUE(registry);
  // Both changes have to survive: Keldra's theme and w5 entry, and the phone's new name for w6.
  EXPECT_EQ(*registry, (json{{"active", "w5"},
                             {"theme", "dark"},
                             {"wallets", {{{"id", "w5"}, {"name", "Wallet 5"}}, {{"id", "w6"}, {"name", "carol"}}}}}));
}

TEST_F(wallet_registry, RenameRepairsTheRegistryAndKeepsWhatKeldraWrote) {
  // A registry without a list has no entry to rename: it is left as Keldra wrote it.
  ASSERT_TRUE(keldra::write_registry_text(R"({"active":"w1","extra":[1],"wallets":{"broken":1}})"));
  rename_to_handle("w1", "alice");
  EXPECT_EQ(*keldra::read_registry(), (json{{"active", "w1"}, {"extra", {1}}, {"wallets", {{"broken", 1}}}}));

  ASSERT_TRUE(keldra::register_wallet("w1", "Wallet 1"));
  ASSERT_TRUE(keldra::register_wallet("w2", "Wallet 2"));
  rename_to_handle("w2", "bob");
  auto wallets = keldra::read_registry()->at("wallets");
  EXPECT_EQ(wallets, (json{{{"id", "w1"}, {"name", "Wallet 1"}}, {{"id", "w2"}, {"name", "bob"}}}));

  // A rename that changes nothing (an id no entry has, the name it already has) leaves the file alone, since the
  // phone renames several times a second; an empty handle touches nothing either.
  ino_t before = inode_of(keldra::registry_path());
  // No entry has the id w9, and w2 is already called bob, so neither call has anything to write.
  rename_to_handle("w9", "zed");
  rename_to_handle("w2", "bob");
  EXPECT_EQ(inode_of(keldra::registry_path()), before);
  EXPECT_EQ(keldra::read_registry()->at("wallets"), wallets);
  // The first call has an empty handle and the second an empty id; each must stop before the file
  // is replaced.
  rename_to_handle("w1", "");
  rename_to_handle("", "someone");
  EXPECT_EQ(inode_of(keldra::registry_path()), before);

  // A registry that does not parse is left as it is.
  ASSERT_TRUE(keldra::write_registry_text("{\"wallets\": [ {\"id\": \"w1\""));
  rename_to_handle("w1", "alice");
  EXPECT_EQ(test_support::read_text(keldra::registry_path()), "{\"wallets\": [ {\"id\": \"w1\"");
}

// A registry of deeply nested arrays is damaged: read as empty, never written over, and no crash.
TEST_F(wallet_registry, ADeeplyNestedRegistryIsDamagedAndLeftAlone) {
  // The brackets balance, so this is well-formed JSON, and its depth alone makes it count as
  // damaged.
  const std::string nested = "{\"wallets\": [" + std::string(20000, '[') + std::string(20000, ']') + "]}";
  ASSERT_TRUE(keldra::write_registry_text(nested));
  identity::registry_file_state state;
  EXPECT_EQ(load(state), (json{{"wallets", json::array()}}));
  EXPECT_EQ(state, identity::registry_file_state::damaged);
  rename_to_handle("w1", "alice");
  // With a legacy file present the migration has work to do. If it took the damaged registry for
  // an empty one, it would write a new registry over it.
  test_support::write_text(keldra::legacy_wallet_path(), "{}");
  identity::migrate_legacy_wallet();
  EXPECT_EQ(test_support::read_text(keldra::registry_path()), nested);
}

struct migration : wallet_registry {
  // The members are deliberately checked as raw text. Parsing and dumping them with the default
  // json type would sort keep before priv, so the comparisons also notice a migration that
  // rewrites the wallet instead of moving its bytes.
  const std::string legacy_text = R"({"priv":"legacy","keep":"me"})";
  void write_legacy() { test_support::write_text(keldra::legacy_wallet_path(), legacy_text); }
};

TEST_F(migration, MovesTheLegacyWalletIntoAnEmptyRegistry) {
  write_legacy();
  // A registry that exists with an empty list still allows the migration, and its keldra member
  // has to come through unchanged.
  ASSERT_TRUE(keldra::write_registry_text(R"({"keldra":1,"wallets":[]})"));
  identity::migrate_legacy_wallet();

  EXPECT_FALSE(platform::file_exists(keldra::legacy_wallet_path()));
  auto ids = keldra::registered_ids();
  ASSERT_EQ(ids.size(), 1u);
  const std::string& id = ids[0];
  // The id becomes a folder name under wallets, so it must pass the same check as ids read from
  // elsewhere.
  EXPECT_TRUE(identity::path_name_is_safe(id));
  EXPECT_EQ(id[0], 'w');
  EXPECT_EQ(test_support::read_text(keldra::wallet_path(id)), legacy_text);
  EXPECT_EQ(*keldra::read_registry(),
            (json{{"active", id}, {"keldra", 1}, {"wallets", {{{"id", id}, {"name", "Wallet 1"}}}}}));

  // Nothing more happens at the next start.
  const std::string registry_text = test_support::read_text(keldra::registry_path());
  identity::migrate_legacy_wallet();
  EXPECT_EQ(test_support::read_text(keldra::registry_path()), registry_text);
}

TEST_F(migration, LeavesTheLegacyWalletAloneWhenTheRegistryListsAWalletOrCannotBeRead) {
  // The three texts are a normal entry, a list whose only element is no wallet object, and JSON
  // that breaks off. Even the list [7] is not empty, so it blocks the migration just as a real
  // entry does.
  for (const char* registry_text : {R"({"wallets":[{"id":"w1","name":"Main"}]})", R"({"wallets":[7]})",
                                    "{\"wallets\":[{\"id\":"}) {
    write_legacy();
    ASSERT_TRUE(keldra::write_registry_text(registry_text));
    // The second run shows that a refused migration leaves nothing behind that would let the next
    // start go through.
    for (int start = 0; start < 2; ++start) identity::migrate_legacy_wallet();
    EXPECT_EQ(test_support::read_text(keldra::legacy_wallet_path()), legacy_text) << registry_text;
    EXPECT_EQ(test_support::read_text(keldra::registry_path()), registry_text) << registry_text;
    EXPECT_TRUE(keldra::folder_entries(home.data_folder + "/wallets").empty()) << registry_text;
  }
}

TEST_F(migration, RegistersTheWalletOnlyOnceItsFileIsInItsNewPlace) {
  write_legacy();
  // A plain file where the wallets folder belongs: neither a move nor a copy can put the wallet there.
  test_support::write_text(home.data_folder + "/wallets", "not a folder");
  identity::migrate_legacy_wallet();
  EXPECT_EQ(test_support::read_text(keldra::legacy_wallet_path()), legacy_text);
  // No registry may appear yet, since an entry written before the move would name a wallet that
  // has no file.
  EXPECT_FALSE(platform::file_exists(keldra::registry_path()));

  // Once the obstacle is gone the next start migrates.
  platform::remove_file(home.data_folder + "/wallets");
  identity::migrate_legacy_wallet();
  EXPECT_FALSE(platform::file_exists(keldra::legacy_wallet_path()));
  ASSERT_EQ(keldra::registered_ids().size(), 1u);
}

TEST_F(migration, PutsTheWalletBackWhenTheRegistryCannotBeSaved) {
  write_legacy();
  // Fails only the registry's own save. A path such as wallets/w1/wallet.json does not contain
  // "wallets.json", so the wallet file's own rename may still go ahead and has to be undone
  // afterwards.
  platform::test_hooks::before_rename = [](const std::string& target) {
    return target.find("wallets.json") == std::string::npos;
  };
  identity::migrate_legacy_wallet();
  platform::test_hooks::before_rename = nullptr;

  EXPECT_EQ(test_support::read_text(keldra::legacy_wallet_path()), legacy_text);
  EXPECT_FALSE(platform::file_exists(keldra::registry_path()));
  // An empty wallet folder may remain; what counts is that none of them still holds a wallet file.
  for (const auto& folder : keldra::folder_entries(home.data_folder + "/wallets")) {
    EXPECT_FALSE(platform::file_exists(keldra::wallet_path(folder))) << folder;
  }
}

// A start killed at a random moment of the migration, many times over: after every kill the wallet is still
// found (the old file, or a registered wallet holding it), and the next start completes the migration without
// leaving a copy behind that no entry names.
TEST_F(migration, AKillAtAnyMomentLeavesTheWalletFindable) {
  auto start_migration = [] {
    // The child works on the same data folder as the test. It leaves through _exit, which skips
    // the exit handlers and buffered output inherited from the test process.
    const pid_t pid = ::fork();
    if (pid == 0) {
      identity::migrate_legacy_wallet();
      ::_exit(0);
    }
    return pid;
  };
  // Counts registered wallets whose file holds the complete legacy text, so a partly written copy
  // does not count as found.
  auto registered_copies = [&] {
    int copies = 0;
    for (const auto& id : keldra::registered_ids()) {
      if (platform::file_exists(keldra::wallet_path(id)) &&
          test_support::read_text(keldra::wallet_path(id)) == legacy_text)
        ++copies;
    }
    return copies;
  };
  // Counts wallet files in all folders, registered or not. A result above registered_copies()
  // points to a copy that no entry names.
  auto wallet_files = [&] {
    int files = 0;
    for (const auto& folder : keldra::folder_entries(home.data_folder + "/wallets"))
      files += platform::file_exists(keldra::wallet_path(folder)) ? 1 : 0;
    return files;
  };
  auto fresh_start = [&] {
    std::filesystem::remove_all(home.data_folder);
    write_legacy();
  };

  // How long an uninterrupted migration takes here, fork included, so that the kills spread over all of it.
  auto begin = std::chrono::steady_clock::now();
  constexpr int timed_runs = 5;
  for (int run = 0; run < timed_runs; ++run) {
    fresh_start();
    const pid_t pid = start_migration();
    ASSERT_GT(pid, 0);
    ::waitpid(pid, nullptr, 0);
  }
  // The average also contains the time fresh_start() takes, which makes the window a little wider
  // than the migration alone.
  const auto whole = (std::chrono::steady_clock::now() - begin) / timed_runs;
  // The window is a quarter longer than the average, so some kills can land after the end: 800 us
  // gives 1000 us. The floor of 1 keeps it above zero.
  const auto window_us = std::max<long>(
      1, static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(whole).count() * 5 / 4));

  // A fixed seed repeats the same random sequence, though the moment each kill hits still depends
  // on the window and on scheduling.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<long> delay_us(0, window_us);
  int half_done = 0;
  constexpr int kills = 40;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    fresh_start();
    const pid_t pid = start_migration();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    // The child has been waited for, so nothing changes the files any more while they are
    // inspected.
    const bool legacy_there = platform::file_exists(keldra::legacy_wallet_path());
    if (legacy_there) {
      EXPECT_EQ(test_support::read_text(keldra::legacy_wallet_path()), legacy_text);
    }
    ASSERT_TRUE(legacy_there || registered_copies() == 1) << "the wallet is lost";
    // The old file and a new copy exist together, which is the state where the next start could
    // leave an extra copy.
    if (legacy_there && wallet_files() > 0) ++half_done;

    identity::migrate_legacy_wallet();  // the next start
    EXPECT_FALSE(platform::file_exists(keldra::legacy_wallet_path()));
    EXPECT_EQ(keldra::registered_ids().size(), 1u);
    EXPECT_EQ(registered_copies(), 1);
    EXPECT_EQ(wallet_files(), 1) << "no unregistered copy is left behind";
  }
  // The count is only printed, because timing decides how many kills land halfway and a fixed
  // minimum would fail at random.
  std::printf("kills that left the migration half done: %d of %d (window %ld us)\n", half_done, kills, window_us);
}

TEST_F(wallet_registry, BoundWalletFilePathNeedsASafeBoundId) {
  std::lock_guard lock(wallet::wallet_mutex);
  // The fixture has cleared the bound id, and an empty id gives an empty path instead of one
  // without a folder name.
  EXPECT_EQ(identity::bound_wallet_file_path(), "");
  wallet::bound_wallet_id = "w1700000000000";
  EXPECT_EQ(identity::bound_wallet_file_path(), home.data_folder + "/wallets/w1700000000000/wallet.json");
  // The id is placed straight into the path, so "../x" would lead to wallets/../x/wallet.json,
  // outside the wallets folder.
  for (const char* unsafe : {"../x", "..", "w1/../../y", "/etc/passwd"}) {
    wallet::bound_wallet_id = unsafe;
    EXPECT_EQ(identity::bound_wallet_file_path(), "") << unsafe;
  }
  wallet::bound_wallet_id.clear();
}

TEST(WalletId, IsWFollowedByMillisecondsSince1970) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string id = identity::new_wallet_id();
  ASSERT_EQ(id[0], 'w');
  const long long ms = std::stoll(id.substr(1));
  // The clock was read before the id was made, so the id cannot be earlier. The upper limit leaves
  // a minute for a slow run.
  EXPECT_GE(ms, now);
  EXPECT_LT(ms, now + 60000);
  // One letter and 13 digits; milliseconds since 1970 keep 13 digits until the year 2286.
  EXPECT_EQ(id.size(), 14u);
}

}  // namespace
