// The first payment end to end: the sample HD wallet, funded by the local network's faucet, pays an address with a
// data output through send_to_address; the network's ledger, which checks every transaction itself, holds what was
// paid, and the wallet's coin-state files follow. A second payment right after spends the unconfirmed change; a
// third after mining still works.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../wallet/coin_refresh_fixture.hpp"
#include "platform/files.hpp"
#include "wallet/broadcast_record.hpp"
#include "wallet/coin_selection.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/send.hpp"
#include "wallet/text.hpp"
#include "wallet/transaction.hpp"

namespace {

using wallet_document_test::known::main_address;

struct SendToAddress : refresh_test::hd_wallet_on_localnet {
  wallet::raw_tx ledger_tx(const std::string& txid) const {
    return chain_test::ledger_tx(net, txid);
  }
  static std::string file(const std::string& path) {
    std::string text;
    platform::read_file(path, text);
    return text;
  }
  static std::string spent_path() {
    auto lock = wallet::lock_wallet();
    return wallet::spent_registry_path();
  }
  static std::string change_path() {
    auto lock = wallet::lock_wallet();
    return wallet::change_coins_path();
  }
};

std::string txid_of_result(const std::string& result) {
  return result.rfind("success: ", 0) == 0 ? result.substr(9) : "";
}

TEST_F(SendToAddress, PaysWithDataAndChainsChangeBeforeAndAfterMining) {
  const chain_test::test_key payee = chain_test::make_key(0xe2e1);
  const std::string funding = net.fund(main_address, 100000);
  net.mine();

  const std::string memo = "toll for ten seconds";
  const std::string first = txid_of_result(wallet::send_to_address(payee.address, 1500, memo));
  ASSERT_TRUE(wallet::is_hex64(first));
  const wallet::raw_tx tx = ledger_tx(first);
  ASSERT_EQ(tx.inputs.size(), 1u);
  EXPECT_EQ(wallet::txid_from_prev_hash(tx.inputs[0].prev_hash), funding);
  ASSERT_EQ(tx.outputs.size(), 3u);
  EXPECT_EQ(tx.outputs[0].value, 1500u);
  EXPECT_EQ(tx.outputs[0].script, wallet::p2pkh_script(payee.hash));
  EXPECT_EQ(tx.outputs[1].value, 0u);
  EXPECT_EQ(tx.outputs[1].script, wallet::data_output_script(memo));
  wallet::hash160_bytes change_hash{};
  {
    auto lock = wallet::lock_wallet();
    std::string error;
    ASSERT_TRUE(wallet::choose_change_address(change_hash, error)) << error;
  }
  EXPECT_EQ(tx.outputs[2].script, wallet::p2pkh_script(change_hash));
  EXPECT_GT(tx.outputs[2].value, 90000u);

  // The coin-state files name the spent coin and the change.
  EXPECT_NE(file(spent_path()).find(funding + ":0"), std::string::npos) << file(spent_path());
  EXPECT_NE(file(change_path()).find(first), std::string::npos) << file(change_path());

  // Right after, unmined: the change of the first payment pays the second.
  const std::string second = txid_of_result(wallet::send_to_address(payee.address, 2500, ""));
  ASSERT_TRUE(wallet::is_hex64(second));
  const wallet::raw_tx tx2 = ledger_tx(second);
  ASSERT_EQ(tx2.inputs.size(), 1u);
  EXPECT_EQ(wallet::txid_from_prev_hash(tx2.inputs[0].prev_hash), first);
  EXPECT_EQ(tx2.inputs[0].prev_index, 2u);
  ASSERT_EQ(tx2.outputs.size(), 2u);
  EXPECT_EQ(tx2.outputs[0].value, 2500u);
  EXPECT_NE(file(spent_path()).find(first + ":2"), std::string::npos);

  // After mining.
  net.mine();
  const std::string third = txid_of_result(wallet::send_to_address(payee.address, 3500, "third"));
  ASSERT_TRUE(wallet::is_hex64(third));
  const wallet::raw_tx tx3 = ledger_tx(third);
  EXPECT_EQ(tx3.outputs[0].value, 3500u);
  EXPECT_EQ(tx3.outputs[1].script, wallet::data_output_script("third"));

  // The payee holds exactly the three payments.
  const auto unspent = nlohmann::json::parse(net.get(net.chain_url(chain_test::woc + "/address/" + payee.address + "/unspent")).body);
  std::int64_t paid = 0;
  for (const auto& coin : unspent) paid += coin.value("value", std::int64_t{0});
  EXPECT_EQ(paid, 1500 + 2500 + 3500);
}

}  // namespace
