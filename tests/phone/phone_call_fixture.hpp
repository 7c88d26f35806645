#pragma once
// What the tests of the call engine share: a scripted wallet and identity (fake services), a recording window
// poster, the test clock, a temporary home for the store files and fresh call variables, with two identity keys
// for sealing (own and peer).
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "phone/call_messages.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/store.hpp"
#include "support/fake_services.hpp"
#include "support/temp_home.hpp"
#include "support/window_post_recorder.hpp"
#include "tools/independent_signer.hpp"

namespace phone_test {

inline std::string key_hex(const signer::key& k) { return signer::hex(signer::bytes(k.secret.begin(), k.secret.end())); }

struct call_fixture : ::testing::Test {
  test_support::temp_home home;
  test_support::fake_services_scope services;
  signer::key own_key = signer::key::random();
  signer::key peer_key = signer::key::random();
  std::string own_pub = signer::hex(own_key.pubkey);
  std::string peer_pub = signer::hex(peer_key.pubkey);

  void SetUp() override {
    phone::test_clock_start();
    test_support::install_post_recorder();
    {
      std::lock_guard lock(phone::state_mutex);
      phone::reset_call_variables_locked();
      phone::forget_all_ids(phone::seen_txids);
      phone::status_text.clear();
      phone::clear_store_lists();
      phone::own_handle = "bob";
      phone::own_pay_address = "1BobPays";
    }
    phone::send_held = false;
    test_support::fake().own_paymail = "bob@veltrio.test";
    test_support::fake().identity_pub = own_pub;
    test_support::fake().identity_key_hex = key_hex(own_key);
  }
  void TearDown() override {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::reset_call_variables_locked();
      phone::forget_all_ids(phone::seen_txids);
      phone::status_text.clear();
      phone::clear_store_lists();
    }
    test_support::remove_post_recorder();
    phone::test_clock_stop();
  }
  static std::string status() {
    std::lock_guard lock(phone::state_mutex);
    return phone::status_text;
  }
};

}  // namespace phone_test
