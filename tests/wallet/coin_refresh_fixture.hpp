#pragma once
// A fixture HD wallet (Keldra's sample) bound and loaded in a temporary data folder, beside a local network whose
// settings are in force, with the address caches and refresh hooks reset around each test.
#include <gtest/gtest.h>

#include <string>

#include "chain_test_support.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_refresh.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/ordinals_client.hpp"
#include "wallet/own_addresses.hpp"
#include "wallet_document_fixture.hpp"

namespace refresh_test {

inline void reset_coin_caches() {
  auto lock = wallet::lock_wallet();
  wallet::clear_coin_caches();
  wallet::refresh_test_hooks::while_released = nullptr;
  wallet::refresh_test_hooks::refuse_thread = nullptr;
  wallet::refresh_threads.peak = 0;
}

struct hd_wallet_on_localnet : wallet_document_test::wallet_home {
  test_support::localnet_fixture net;
  chain_test::no_sleep quiet;
  std::string id;
  std::uint32_t receive_count = 3;  // recv_counts[1]: receive addresses 0 to this

  void SetUp() override {
    wallet_document_test::wallet_home::SetUp();
    reset_coin_caches();
    id = bind_new_wallet(wallet_document_test::hd_document({{"recv", {0, receive_count, 0, 0, 0, 0}}, {"show", 0}}).dump(),
                         test_support::keldra::wallet_form::sealed);
    ASSERT_TRUE(load());
  }
  void TearDown() override {
    reset_coin_caches();
    wallet_document_test::wallet_home::TearDown();
  }

  static std::string receive(std::uint32_t index) {
    auto lock = wallet::lock_wallet();
    platform::secret_string priv;
    std::string pub, address;
    EXPECT_TRUE(wallet::derive_path_key(wallet::wallet_key_path(1, index), priv, pub, address));
    return address;
  }
  static wallet::hash160_bytes hash_of(const std::string& address) {
    wallet::hash160_bytes hash{};
    EXPECT_TRUE(wallet::decode_address(address, hash)) << address;
    return hash;
  }
  static bool refresh(std::string& error) {
    auto lock = wallet::lock_wallet();
    return wallet::refresh_stale_addresses(lock, error);
  }
  static const wallet::address_utxo_entry* entry(const std::string& address) {
    return wallet::find_address_entry(address);
  }
};

}  // namespace refresh_test
