// Threads that meet on the wallet state and the shared files the way the program's threads do: the service loop
// asking whether a wallet is connected, tasks loading the wallet and saving a change, a binding change wiping the
// state, and claims in the paymail registry. The make test target also runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "identity/app_binding.hpp"
#include "identity/paymail_registry.hpp"
#include "support/keldra_fixture.hpp"
#include "support/temp_home.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_state.hpp"

namespace {

namespace keldra = test_support::keldra;
using nlohmann::json;

void reset_wallet() {
  auto lock = wallet::lock_wallet();
  wallet::reset_wallet_fields();
  wallet::bound_wallet_id.clear();
  wallet::spent_registry = {};
  wallet::change_coins.clear();
}

struct wallet_concurrency : ::testing::Test {
  test_support::temp_home home;
  void SetUp() override { reset_wallet(); }
  void TearDown() override { reset_wallet(); }
};

TEST_F(wallet_concurrency, LoadingCheckingAndSavingFromSeveralThreads) {
  const std::string id = keldra::create_wallet("Main", keldra::wallet_form::sealed);
  identity::bind_wallet(id);

  constexpr int saves = 12;
  constexpr int wipes = 6;
  constexpr int questions = 20;
  std::atomic<int> not_connected{0};
  std::atomic<int> failed_saves{0};
  std::vector<std::thread> threads;
  // The service loop and a dial thread: is a wallet connected?
  for (int asker = 0; asker < 2; ++asker) {
    threads.emplace_back([&] {
      for (int i = 0; i < questions; ++i) {
        if (!wallet::wallet_connected()) ++not_connected;
      }
    });
  }
  // A task that changes the contacts and saves them, loading first as every user of the state does.
  threads.emplace_back([&] {
    for (int i = 0; i < saves; ++i) {
      auto lock = wallet::lock_wallet();
      if (!wallet::load_wallet()) {
        ++failed_saves;
        continue;
      }
      wallet::contacts.push_back({"friend" + std::to_string(i), ""});
      if (!wallet::save_wallet()) ++failed_saves;
    }
  });
  // A reader of the loaded state, and a spent mark, as a payment makes one.
  threads.emplace_back([&] {
    for (int i = 0; i < questions; ++i) {
      auto lock = wallet::lock_wallet();
      if (wallet::load_wallet()) {
        EXPECT_FALSE(wallet::main_address.empty());
        wallet::mark_outpoint_spent(std::string(64, 'a'), i);
      }
    }
  });
  // A binding change to the same wallet: the state is wiped and the next user loads it again.
  threads.emplace_back([&] {
    for (int i = 0; i < wipes; ++i) {
      auto lock = wallet::lock_wallet();
      wallet::reset_wallet_fields();
    }
  });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(not_connected.load(), 0);
  EXPECT_EQ(failed_saves.load(), 0);
  // Nothing saved was lost: a fresh load finds every contact.
  auto lock = wallet::lock_wallet();
  wallet::reset_wallet_fields();
  ASSERT_TRUE(wallet::load_wallet());
  EXPECT_EQ(wallet::contacts.size(), static_cast<std::size_t>(saves));
  for (int i = 0; i < questions; ++i) EXPECT_TRUE(wallet::outpoint_is_spent(std::string(64, 'a'), i)) << i;
}

TEST_F(wallet_concurrency, PaymailClaimsFromSeveralThreads) {
  {
    std::lock_guard lock(identity::paymail_registry_mutex);
    identity::load_paymail_registry();
    identity::paymail_registry["host_role"] = "architect";
    ASSERT_TRUE(identity::save_paymail_registry());
  }
  constexpr int threads_count = 4;
  constexpr int claims_each = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < threads_count; ++t) {
    threads.emplace_back([&, t] {
      const std::string key = "02" + std::string(64, static_cast<char>('a' + t));
      for (int n = 0; n < claims_each; ++n) {
        const std::string name = "t" + std::to_string(t) + "n" + std::to_string(n);
        if (!identity::claim_registry_name(name, key, "").empty()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  auto registry = keldra::read_paymail_registry();
  ASSERT_TRUE(registry);
  EXPECT_EQ((*registry)["names"].size(), static_cast<std::size_t>(threads_count * claims_each));
}

}  // namespace
