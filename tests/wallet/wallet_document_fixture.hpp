#pragma once
// A temporary data folder with an empty wallet state and coin state, and the keys of Keldra's sample wallet.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/keldra_fixture.hpp"
#include "support/temp_home.hpp"
#include "wallet/broadcast.hpp"
#include "wallet/phone_payments.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_state.hpp"

namespace wallet_document_test {

// Keys of the BIP-39 test mnemonic "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon
// abandon about" (Keldra's sample wallet) with an empty passphrase, computed with an independent Python BIP-32
// implementation written for this purpose (hashlib's PBKDF2-HMAC-SHA512 and HMAC-SHA512, a pure-Python secp256k1
// and RIPEMD-160, Base58Check), itself checked against BIP-32 test vector 1 (m/0' gives
// 19Q2WoS5hSS6T8GjhK8KZLMgmWaq4neXrh).
namespace known {
inline const std::string mnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// m/44'/236'/1'/0/0
inline const std::string main_priv = "f55396199026d5ce4254e139f9eb4165f52f24eb634372fac7bdff8c075bba12";
inline const std::string main_pub = "02b57f7dd17dba181abc49d158f3921a66ea5a4ca8d106114cb51583549c12ef41";
inline const std::string main_address = "18pBoqRpHUYf9udsab5G9LT3vQUPxEyMFf";
// m/44'/236'/1'/0/7
inline const std::string main_address_7 = "1GMRBJ1BkGYhMZF4Ut9u7oDszsMfuBJUKC";
// m/44'/236'/100'/0/0
inline const std::string identity_pub = "02ded4e1e697bc768d79dd3f5c95cd56f332fdcf483c2a36933ba6c81d29bcf8b4";
inline const std::string identity_address = "1Hg7Jm7G3DUetk4vxbAdjSf49qq3zbp8g6";
// m/44'/236'/103'/0/0
inline const std::string greeting_address = "12YbWMtdgHLUH2hGXj9xbNveVL5eU3uF2a";
// m/44'/236'/5'/0/0 and m/44'/236'/5'/0/3
inline const std::string ord_address_0 = "1Hyoxs2Lp5dKW95bFyKh2JCtwsuS8PqML8";
inline const std::string ord_address_3 = "1PyJ5VxnafEVS3Bfr8pvaYYZvanULpRjMD";
// m/44'/236'/2'/0/4
inline const std::string account2_address_4 = "1DC39HNUqwwLK7xeCWaN4HuwctQ5aKx1Jw";
inline const std::string account2_priv_4 = "a15770f22b74102fb11a27e4d7dd2a4608c2eb401f2db820c644965d848ea23e";
inline const std::string account2_pub_4 = "0367c530ff1dcc82ce1aa5a7578ccc86f5114b25001508df86d7c4bd39971764df";
}  // namespace known

// Keldra's sample wallet as a plain HD document, with members replaced or added by changes.
inline nlohmann::json hd_document(const nlohmann::json& changes = nlohmann::json::object()) {
  nlohmann::json document = {
      {"version", 2}, {"mnemonic", known::mnemonic}, {"backup", false}, {"recv", {0, 0, 0, 0, 0, 0}}};
  for (const auto& [key, value] : changes.items()) document[key] = value;
  return document;
}

// Every process-wide value of the wallet and coin state back at its start value.
inline void reset_everything() {
  auto lock = wallet::lock_wallet();
  wallet::reset_wallet_fields();
  wallet::bound_wallet_id.clear();
  wallet::spent_registry = {};
  wallet::change_coins.clear();
  wallet::last_broadcast_txid.clear();
  wallet::last_broadcast_at = 0;
  wallet::last_sent_txid.clear();
  wallet::clear_phone_pool_state();
  wallet::test_hooks::coin_clock = nullptr;
}

struct wallet_home : ::testing::Test {
  test_support::temp_home home;

  void SetUp() override { reset_everything(); }
  void TearDown() override { reset_everything(); }

  static void bind(const std::string& wallet_id) {
    auto lock = wallet::lock_wallet();
    wallet::bound_wallet_id = wallet_id;
  }
  static bool load() {
    auto lock = wallet::lock_wallet();
    return wallet::load_wallet();
  }
  static bool save() {
    auto lock = wallet::lock_wallet();
    return wallet::save_wallet();
  }
  // Writes a wallet the way Keldra does, binds this program to it and answers its id.
  static std::string bind_new_wallet(const std::string& document_text,
                                     test_support::keldra::wallet_form form = test_support::keldra::wallet_form::plain) {
    const std::string id = test_support::keldra::new_wallet_id();
    EXPECT_TRUE(test_support::keldra::write_wallet(id, document_text, form));
    bind(id);
    return id;
  }
};

}  // namespace wallet_document_test
