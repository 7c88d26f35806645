// The phone record is built on the threads that sync it after a sign-in and republish it after a change of fee,
// while the card changes the fee and the greeting switch under state_mutex. Under ThreadSanitizer (make test) a
// read of those settings without the lock is a reported race.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "phone/call_state.hpp"
#include "phone/phone_record.hpp"
#include "phone/store.hpp"
#include "support/fake_services.hpp"
#include "support/temp_home.hpp"
#include "wallet/wallet_state.hpp"

namespace {

const std::string record_key = "03" + std::string(64, 'c');

TEST(phone_record_concurrency, TheRecordIsBuiltWhileTheCardChangesItsSettings) {
  test_support::temp_home home;
  test_support::fake_services_scope services;
  test_support::fake().identity_pub = record_key;
  {
    auto lock = wallet::lock_wallet();
    wallet::paymail_alias = "alice";
    wallet::wallet_is_hd = true;
    wallet::identity_pub = record_key;
  }
  std::atomic<bool> building{true};
  std::thread card([&] {
    for (int i = 0; building; ++i) {
      std::lock_guard lock(phone::state_mutex);
      phone::phone_fee = 1 + i % 100;
      phone::greet_on = i % 2 == 0;
    }
  });
  std::vector<std::thread> publishers;
  std::atomic<int> built{0}, wrong{0};
  for (int t = 0; t < 2; ++t) {
    publishers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::string body;
        if (!phone::build_phone_record(false, body)) continue;
        ++built;
        const nlohmann::json record = nlohmann::json::parse(body);
        const int fee = record["phoneFee"].get<int>();
        if (fee < phone::lowest_phone_fee || fee > phone::highest_phone_fee) ++wrong;
      }
    });
  }
  for (std::thread& t : publishers) t.join();
  building = false;
  card.join();
  EXPECT_EQ(built, 400);
  EXPECT_EQ(wrong, 0);
  {
    auto lock = wallet::lock_wallet();
    wallet::reset_wallet_fields();
  }
  std::lock_guard lock(phone::state_mutex);
  phone::clear_store_lists();
}

}  // namespace
