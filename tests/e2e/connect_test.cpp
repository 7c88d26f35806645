// The phone connects to a wallet of the keldra program and disconnects again: real keldra processes create,
// lock, approve and refuse, and the phone's connect_wallet reads their answers from the shared data folder.
//
// The phone's wait between two reads of the reply goes through a test hook: instead of sleeping, it runs keldra
// (as Keldra's user would answer in that time), so every step happens in a known order and nothing waits a minute.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "identity/app_binding.hpp"
#include "identity/connect.hpp"
#include "identity/keldra.hpp"
#include "phone/services.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "support/keldra_fixture.hpp"
#include "support/keldra_program.hpp"
#include "support/temp_home.hpp"
#include "support/wallet_state_check.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_state.hpp"

namespace {

using nlohmann::json;
using test_support::run_keldra;
namespace keldra = test_support::keldra;

const std::string instance = "/opt/Quorvane";
const std::string instance_key = "_opt_quorvane";

std::int64_t frozen_ms = 0;
std::int64_t frozen_clock() { return frozen_ms; }

struct connect_with_keldra : ::testing::Test {
  test_support::temp_home home;
  test_support::temp_folder runtime;  // XDG_RUNTIME_DIR: no Keldra listens there
  std::string saved_runtime;
  bool had_runtime = false;
  std::string connect_folder;
  // What the phone's wait runs, one entry per wait (later waits do nothing).
  std::vector<std::function<void()>> keldra_answers;
  std::size_t waits = 0;

  void SetUp() override {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) {
      had_runtime = true;
      saved_runtime = v;
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    reset();
    identity::start_app_mode(identity::phone_app_name, instance);
    connect_folder = keldra::data_folder() + "/connect";
    identity::test_hooks::connect_wait = [this](std::chrono::milliseconds) {
      if (waits < keldra_answers.size()) keldra_answers[waits]();
      ++waits;
    };
  }
  void TearDown() override {
    reset();
    if (had_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  static void reset() {
    auto lock = wallet::lock_wallet();
    identity::wipe_wallet_state();
    wallet::bound_wallet_id.clear();
    identity::app_mode = false;
    identity::app_name = identity::default_app_name;
    identity::instance_name = ".";
    identity::test_hooks::connect_wait = nullptr;
    identity::test_hooks::connect_request_clock_ms = nullptr;
  }

  // keldra create; the wallet's id and keys as keldra printed them.
  static json create_wallet(const std::string& name, const std::string& handle = "") {
    const auto made = run_keldra("create --name " + name + (handle.empty() ? "" : " --handle " + handle));
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return made.result();
  }
  // Keldra answers once: approve or deny, printing which request it answered.
  std::function<void()> keldra_answer(const std::string& arguments, std::string* answered = nullptr) {
    return [arguments, answered] {
      const auto r = run_keldra(arguments + " --timeout 20");
      ASSERT_EQ(r.exit_code, 0) << arguments << ": " << r.err;
      if (answered != nullptr) *answered = platform::string_or(r.result(), "request");
    };
  }
  static std::string bound() {
    auto lock = wallet::lock_wallet();
    return wallet::bound_wallet_id;
  }
  static std::string bind_file_wallet() {
    auto bind = keldra::read_bind_file(instance_key);
    return bind ? platform::string_or(*bind, "wallet_id") : std::string();
  }
};

TEST_F(connect_with_keldra, ApprovalLoadsTheWalletKeldraCreatedAndDisconnectForgetsIt) {
  const json alice = create_wallet("Alice", "alice");
  keldra::create_wallet("Bob");  // a second wallet: Keldra must say which one
  const std::string alice_id = alice["id"];
  ASSERT_FALSE(alice_id.empty());
  const auto shown = run_keldra("show --wallet " + alice_id);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  const json keys = shown.result();
  EXPECT_EQ(keys["main_address"], alice["main_address"]);

  std::string answered;
  keldra_answers = {keldra_answer("approve --wallet " + alice_id, &answered)};
  const phone::service_table& phone_services = phone::engine_services();
  EXPECT_EQ(phone_services.connect_wallet(), "success");
  EXPECT_EQ(waits, 1u) << "answered at the first read";
  EXPECT_FALSE(answered.empty());
  EXPECT_EQ(bound(), alice_id);
  EXPECT_EQ(bind_file_wallet(), alice_id);
  EXPECT_TRUE(phone_services.wallet_connected());
  {
    auto lock = wallet::lock_wallet();
    EXPECT_TRUE(wallet::wallet_is_hd);
    EXPECT_EQ(wallet::main_address, keys["main_address"]);
    EXPECT_EQ(wallet::main_pub, keys["main_pub"]);
    EXPECT_EQ(wallet::identity_pub, keys["identity_pub"]);
    EXPECT_EQ(wallet::identity_address, keys["identity_address"]);
    EXPECT_EQ(wallet::paymail_alias, "alice");
    EXPECT_EQ(wallet::mnemonic.size() > 0, true);
    // Coin state of this wallet, which the disconnect must take away with everything else.
    wallet::spent_registry.spent_keys.insert(std::string(64, 'a') + ":0");
    wallet::last_broadcast_txid = std::string(64, 'b');
    wallet::last_broadcast_at = 7;
  }
  EXPECT_TRUE(keldra::folder_entries(connect_folder).empty()) << "the answered request and its reply are gone";

  // Connected already: Connect answers at once, without asking Keldra.
  keldra_answers.clear();
  EXPECT_EQ(phone_services.connect_wallet(), "success");
  EXPECT_EQ(waits, 1u);

  EXPECT_EQ(phone_services.disconnect_wallet(), "success");
  EXPECT_FALSE(platform::file_exists(keldra::bind_folder() + "/" + instance_key + ".json"));
  EXPECT_EQ(bound(), "");
  {
    auto lock = wallet::lock_wallet();
    EXPECT_EQ(test_support::wallet_state_leftovers(), std::vector<std::string>{});
  }
  EXPECT_FALSE(phone_services.wallet_connected());
  // The wallet stays Keldra's.
  EXPECT_EQ(keldra::registered_ids().size(), 2u);
  EXPECT_TRUE(platform::file_exists(keldra::wallet_path(alice_id)));
}

TEST_F(connect_with_keldra, RefusedLockedAndUnansweredConnectsSayWhy) {
  // Created in this process with keldra's own code (the program's creation is shown above); locked by the program.
  keldra::create_wallet("Alice");
  const std::string locked_id = keldra::create_wallet("Locked");
  ASSERT_EQ(run_keldra("lock --wallet " + locked_id).exit_code, 0);

  keldra_answers = {keldra_answer("deny")};
  EXPECT_EQ(identity::connect_wallet(), "error: connect denied in Keldra.");
  EXPECT_EQ(bound(), "");
  EXPECT_EQ(bind_file_wallet(), "");

  waits = 0;
  keldra_answers = {keldra_answer("approve --wallet " + locked_id)};
  EXPECT_EQ(identity::connect_wallet(), "error: This wallet is locked. Open it in Keldra.");
  EXPECT_EQ(bound(), locked_id) << "the approval binds, even though the wallet does not open";
  EXPECT_EQ(bind_file_wallet(), locked_id);
  EXPECT_FALSE(wallet::wallet_connected());

  // Nobody answers: the phone gives up after 120 reads, and its request is not left for a later approval.
  waits = 0;
  keldra_answers.clear();
  EXPECT_EQ(identity::connect_wallet(),
            "error: Keldra did not approve in time. Open Keldra.exe and try Connect again.");
  EXPECT_EQ(waits, 120u);
  EXPECT_EQ(bound(), locked_id) << "a connect without an answer leaves the binding";
  EXPECT_TRUE(keldra::folder_entries(connect_folder).empty()) << "no request is left for Keldra to answer";
}

TEST_F(connect_with_keldra, AnswersToACrashedRunsRequestsAreNeverTakenAsTheCurrentOne) {
  const std::string alice_id = keldra::create_wallet("Alice");
  const std::string mallory_id = keldra::create_wallet("Mallory");
  // A run that crashed left a request nobody answered yet, and an approval of another wallet for the very id
  // this run's clock now gives.
  frozen_ms = 1'800'000'000'000;
  identity::test_hooks::connect_request_clock_ms = frozen_clock;
  const std::string crashed_request = "w1799999999999";
  test_support::write_text(connect_folder + "/" + crashed_request + ".req.json",
                           json{{"app", "Quorvane"}, {"id", crashed_request}, {"instance", instance}, {"ts", 1}}
                               .dump(2));
  const std::string stale_reply = json{{"ok", true}, {"wallet_id", mallory_id}}.dump(2);
  test_support::write_text(connect_folder + "/w1800000000000.rep.json", stale_reply);

  // Keldra refuses the oldest request first (the crashed run's), then approves the next one, this run's.
  std::string first_answered, second_answered;
  keldra_answers = {keldra_answer("deny", &first_answered),
                    keldra_answer("approve --wallet " + alice_id, &second_answered)};
  EXPECT_EQ(identity::connect_wallet(), "success");
  EXPECT_EQ(first_answered, crashed_request) << "Keldra's refusal went to the crashed run's request";
  EXPECT_NE(second_answered, crashed_request);
  EXPECT_NE(second_answered, "w1800000000000");
  EXPECT_EQ(waits, 2u);
  EXPECT_EQ(bound(), alice_id);
  EXPECT_EQ(bind_file_wallet(), alice_id);
  EXPECT_TRUE(wallet::wallet_connected());
  // Files of other runs are left as they are.
  EXPECT_EQ(test_support::read_text(connect_folder + "/w1800000000000.rep.json"), stale_reply);
  EXPECT_TRUE(platform::file_exists(connect_folder + "/" + crashed_request + ".rep.json"));
}

}  // namespace
