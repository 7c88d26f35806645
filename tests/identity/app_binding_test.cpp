/*
 * Checks how an app settles which Keldra wallet it is bound to: at start, from its bind file or
 * from the registry's only wallet, and later through an explicit bind. Tests lay out registry,
 * bind and wallet files in a temporary home, call the identity functions, then compare the id held
 * in memory with the text on disk. The binding, names and app mode are process-wide state, so the
 * fixture puts them back around every test, and tests call restart() in between to act as a new
 * process that has only the files to go by.
 */
#include "identity/app_binding.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "identity/data_folder.hpp"
#include "identity/wallet_registry.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "support/keldra_fixture.hpp"
#include "support/registry_lock_holder.hpp"
#include "support/temp_home.hpp"
#include "wallet/wallet_state.hpp"

namespace {

using nlohmann::json;
namespace keldra = test_support::keldra;

const std::string instance = "/opt/Quorvane";
// The instance path in lower case with each slash as an underscore. It names the bind file, so two
// installations in different folders keep separate bindings.
const std::string instance_key = "_opt_quorvane";

struct app_binding : ::testing::Test {
  test_support::temp_home home;
  // Runs on both sides of a test because the identity state outlives the fixture and would
  // otherwise reach the next test in this process.
  void SetUp() override { restart(); }
  void TearDown() override { restart(); }
  // What a new process would start with.
  static void restart() {
    // The bound id is shared with other threads under this mutex, so it is cleared and read only
    // while holding it.
    std::lock_guard lock(wallet::wallet_mutex);
    wallet::bound_wallet_id.clear();
    identity::app_name = identity::default_app_name;
    identity::instance_name = ".";
    identity::app_mode = false;
  }
  static std::string bound() {
    std::lock_guard lock(wallet::wallet_mutex);
    return wallet::bound_wallet_id;
  }
  // Built from the expected key rather than asked of identity::bind_file_path(), so that a change
  // in how the file is named makes the tests fail.
  std::string bind_path() const { return keldra::bind_folder() + "/" + instance_key + ".json"; }
  // The whole document start is expected to write. Comparing it as a whole also catches a key too
  // many.
  json bind_document(const std::string& id) const {
    return {{"app", "Quorvane"}, {"instance", instance}, {"wallet_id", id}};
  }
};

TEST_F(app_binding, StartBindsSilentlyOnlyToTheOnlyWallet) {
  const std::string one = R"({"wallets":[{"id":"w1","name":"A"}]})";
  const std::string two = R"({"wallets":[{"id":"w1","name":"A"},{"id":"w2","name":"B"}]})";
  struct start_case {
    const char* what;
    const char* registry;   // nullptr = no registry file
    const char* bind_text;  // nullptr = no bind file
    const char* bound;      // the wallet bound after start, "" = none
    bool bind_written;      // start wrote the bind file for the bound wallet
  };
  // A usable bind file comes first, then a registry holding exactly one usable wallet. A bind id
  // of 5 counts as no binding: with w1 alone, w1 is bound and the file rewritten. With two
  // wallets, the bad "../x" leaves nothing bound and the file as it was.
  const start_case cases[] = {
      {"one wallet, no bind file", one.c_str(), nullptr, "w1", true},
      {"two wallets", two.c_str(), nullptr, "", false},
      {"no registry", nullptr, nullptr, "", false},
      {"an empty registry", R"({"active":"w1","wallets":[]})", nullptr, "", false},
      {"a registry that does not parse", "{\"wallets\":[{\"id\":\"w1\"", nullptr, "", false},
      {"the only entry is not an object", R"({"wallets":["w1"]})", nullptr, "", false},
      {"the only entry has an empty id", R"({"wallets":[{"id":"","name":"A"}]})", nullptr, "", false},
      {"the only entry has no id", R"({"wallets":[{"name":"A"}]})", nullptr, "", false},
      {"the only entry's id is a number", R"({"wallets":[{"id":17}]})", nullptr, "", false},
      {"the only entry's id leaves its folder", R"({"wallets":[{"id":"../x"}]})", nullptr, "", false},
      {"bind file wins over the only wallet", one.c_str(), R"({"wallet_id":"w2"})", "w2", false},
      {"bind file restores with two wallets", two.c_str(), "{\r\n  \"wallet_id\": \"w2\"\r\n}", "w2", false},
      {"bind file id is a number", one.c_str(), R"({"wallet_id":5})", "w1", true},
      {"bind file id leaves its folder", two.c_str(), R"({"wallet_id":"../x"})", "", false},
      {"bind file does not parse", two.c_str(), "{\"wallet_id\":", "", false},
      {"bind file is not an object", one.c_str(), R"(["w2"])", "w1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one home and one process, so the id bound by the case before and both of its
    // files must go first.
    restart();
    platform::remove_file(keldra::registry_path());
    platform::remove_file(bind_path());
    if (c.registry != nullptr) {
      ASSERT_TRUE(keldra::write_registry_text(c.registry));
    }
    if (c.bind_text != nullptr) test_support::write_text(bind_path(), c.bind_text);

    identity::start_app_mode("Quorvane", instance);
    EXPECT_TRUE(identity::app_mode.load());
    EXPECT_EQ(bound(), c.bound);
    auto bind = keldra::read_bind_file(instance_key);
    if (c.bind_written) {
      ASSERT_TRUE(bind);
      EXPECT_EQ(*bind, bind_document(c.bound));
      // Parsing would hide differences in layout, so the text is compared too, with its indent of
      // 2.
      EXPECT_EQ(test_support::read_text(bind_path()), bind_document(c.bound).dump(2)) << "no trailing line feed";
    } else if (c.bind_text == nullptr) {
      EXPECT_FALSE(platform::file_exists(bind_path()));
    } else {
      EXPECT_EQ(test_support::read_text(bind_path()), c.bind_text) << "an existing bind file is only read";
    }
    // Start may read the registry but must leave its bytes alone, even when they do not parse.
    if (c.registry != nullptr) {
      EXPECT_EQ(test_support::read_text(keldra::registry_path()), c.registry);
    }
  }
}

TEST_F(app_binding, TheBindingSurvivesARestartAfterKeldraAddsAWallet) {
  const std::string first = keldra::create_wallet("First");
  identity::start_app_mode("Quorvane", instance);
  ASSERT_EQ(bound(), first);
  EXPECT_EQ(identity::read_bound_wallet_id(), first);

  // With two wallets registered the only-wallet rule no longer applies, so the binding found after
  // the restart can only come from the bind file.
  ASSERT_FALSE(keldra::create_wallet("Second").empty());
  restart();
  identity::start_app_mode("Quorvane", instance);
  EXPECT_EQ(bound(), first);

  // Another installation (another folder) is not bound by this one's bind file.
  restart();
  // Nothing is bound here, and the file list below shows that start wrote no bind file for this
  // second folder either.
  identity::start_app_mode("Quorvane", "/home/ana/Quorvane");
  EXPECT_EQ(bound(), "");
  EXPECT_EQ(keldra::bind_file_names(), std::vector<std::string>{instance_key + ".json"});
}

TEST_F(app_binding, StartMigratesTheLegacyWalletAndBindsToIt) {
  const std::string legacy = keldra::sealed_record_text(keldra::sample_hd_wallet_document());
  // Only the legacy file exists, with no registry. Start has to register that wallet before it
  // looks for an only wallet, or nothing would be bound.
  test_support::write_text(keldra::legacy_wallet_path(), legacy);
  identity::start_app_mode("Quorvane", instance);

  auto ids = keldra::registered_ids();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(bound(), ids[0]);
  // The sealed record is carried over byte for byte, not opened and sealed again.
  EXPECT_EQ(test_support::read_text(keldra::wallet_path(ids[0])), legacy);
  EXPECT_EQ(*keldra::read_bind_file(instance_key), bind_document(ids[0]));
}

TEST_F(app_binding, StartWaitsForKeldraToFinishWithTheRegistry) {
  // Read too early, this registry has two wallets and would bind none. Ending with w3 therefore
  // shows that start read it after the lock was released.
  ASSERT_TRUE(keldra::write_registry_text(R"({"wallets":[{"id":"w1"},{"id":"w2"}]})"));
  test_support::registry_lock_holder keldra_process;
  ASSERT_TRUE(keldra_process.start(keldra::registry_lock_path(), keldra::registry_path(),
                                   R"({"wallets":[{"id":"w3","name":"Only"}]})"));
  std::atomic<bool> done{false};
  std::thread phone([&] {
    identity::start_app_mode("Quorvane", instance);
    done = true;
  });
  // Gives the thread time to reach the lock before checking that it has not got past it.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(done.load());
  ASSERT_TRUE(keldra_process.finish());
  // The binding is read only after the thread has ended, when start has surely finished.
  phone.join();
  EXPECT_EQ(bound(), "w3");
}

TEST_F(app_binding, NamesDefaultWhenEmpty) {
  identity::start_app_mode("", "");
  EXPECT_EQ(identity::app_name, "App");
  EXPECT_EQ(identity::instance_name, ".");
  // The default instance "." is turned into "_" for the file name, giving "_.json".
  EXPECT_EQ(identity::bind_file_path(), keldra::bind_folder() + "/_.json");
}

TEST_F(app_binding, ReadBoundWalletIdReadsTheFileAfresh) {
  // Only the instance name is set, without start_app_mode, so the id must come from the file and
  // not from a binding in memory.
  identity::instance_name = instance;
  struct read_case {
    const char* bind_text;  // nullptr = no file
    const char* id;
  };
  const read_case cases[] = {
      {nullptr, ""},
      {R"({"wallet_id":"w1700000000000"})", "w1700000000000"},
      {"{\r\n  \"app\": \"Quorvane\",\r\n  \"wallet_id\": \"w2\"\r\n}\r\n", "w2"},
      {R"({"wallet_id":12})", ""},
      {R"({"wallet_id":"../w1"})", ""},
      {R"({"app":"Quorvane"})", ""},
      {"[1]", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    platform::remove_file(bind_path());
    if (c.bind_text != nullptr) test_support::write_text(bind_path(), c.bind_text);
    EXPECT_EQ(identity::read_bound_wallet_id(), c.id) << (c.bind_text ? c.bind_text : "no file");
  }
}

TEST_F(app_binding, BindWalletRefusesIdsThatCannotNameAFolder) {
  identity::start_app_mode("Quorvane", instance);
  // An id becomes part of a path, so an empty one, one with "..", a slash or a space is refused
  // before memory or disk changes.
  for (const char* refused : {"", "../x", "w1/..", "w 1"}) {
    identity::bind_wallet(refused);
    EXPECT_EQ(bound(), "") << refused;
    EXPECT_FALSE(platform::file_exists(bind_path())) << refused;
  }
  // No wallet w42 is registered: bind_wallet judges the form of the id, not whether the wallet
  // exists.
  identity::bind_wallet("w42");
  EXPECT_EQ(bound(), "w42");
  EXPECT_EQ(*keldra::read_bind_file(instance_key), bind_document("w42"));
  EXPECT_EQ(test_support::file_mode(bind_path()), 0600);
  EXPECT_EQ(keldra::bind_file_names(), std::vector<std::string>{instance_key + ".json"});
}

}  // namespace
