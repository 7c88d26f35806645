// A toll end to end: the toll worker of a call that rings out waits its ten seconds (on the test clock) and pays
// through the engine's own send_to_address from the sample HD wallet, funded by the local network's faucet. The
// transaction on the network's ledger, which checks every transaction itself, pays the callee's address ten
// seconds of the price and carries the toll memo, byte for byte, in its OP_FALSE OP_RETURN output.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "../wallet/coin_refresh_fixture.hpp"
#include "phone/app_state.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/services.hpp"
#include "phone/tolls.hpp"
#include "wallet/text.hpp"
#include "wallet/transaction.hpp"

namespace {

using wallet_document_test::known::main_address;

// The memo as the phone's peers and the service read it; written out here rather than taken from the code, so
// that a changed byte anywhere fails this test.
const std::string expected_memo = R"({"protocol":"VL-Phone","type":"toll"})";

struct TollOnChain : refresh_test::hd_wallet_on_localnet {
  const std::string call = "7d0c5e21a9b34f68";

  void SetUp() override {
    hd_wallet_on_localnet::SetUp();
    phone::install_services(nullptr);  // the engine itself, not a scripted stand-in
    phone::test_clock_start();
    phone::app_running = true;
    std::lock_guard lock(phone::state_mutex);
    phone::reset_call_variables_locked();
    phone::call_state = phone::call_calling;
    phone::call_id = call;
  }
  void TearDown() override {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::reset_call_variables_locked();
    }
    phone::test_clock_stop();
    phone::app_running = false;
    hd_wallet_on_localnet::TearDown();
  }

  // The outputs of the one transaction that paid the address, as the ledger holds it.
  wallet::raw_tx only_payment_to(const std::string& address) const {
    const auto unspent = nlohmann::json::parse(net.get(net.chain_url(chain_test::woc + "/address/" + address + "/unspent")).body);
    EXPECT_EQ(unspent.size(), 1u) << unspent.dump();
    if (unspent.size() != 1) return {};
    return chain_test::ledger_tx(net, unspent[0].value("tx_hash", unspent[0].value("txid", std::string())));
  }
};

TEST_F(TollOnChain, TheWorkersTollHoldsThePriceAndTheExactMemo) {
  const chain_test::test_key callee = chain_test::make_key(0x7011);
  net.fund(main_address, 50'000);
  net.mine();

  std::thread worker(phone::toll_worker, phone::toll_job{7, callee.address, call});
  // Ten seconds in the worker's steps; after the last one the worker pays, then starts the next ten seconds.
  for (int step = 0; step < phone::toll_wait_steps; ++step) {
    ASSERT_TRUE(phone::test_clock_wait_for_parked(1, 5000)) << step;
    phone::test_clock_advance(phone::toll_wait_step_ms);
  }
  ASSERT_TRUE(phone::test_clock_wait_for_parked(1, 30000)) << "the worker paid and waits again";
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::call_state, phone::call_calling) << "the toll went out: the call goes on";
    phone::call_state = phone::call_idle;  // the call ends: the next check ends the worker
  }
  phone::test_clock_advance(phone::toll_wait_step_ms);
  worker.join();

  const wallet::raw_tx tx = only_payment_to(callee.address);
  ASSERT_EQ(tx.outputs.size(), 3u) << "payee, memo and change";
  EXPECT_EQ(tx.outputs[0].value, 70u) << "ten seconds at 7 satoshis a second";
  EXPECT_EQ(tx.outputs[0].script, wallet::p2pkh_script(callee.hash));
  // OP_FALSE OP_RETURN, one push of the memo's 37 bytes, the memo.
  ASSERT_EQ(expected_memo.size(), 37u);
  wallet::bytes memo_script = {0x00, 0x6a, static_cast<std::uint8_t>(expected_memo.size())};
  memo_script.insert(memo_script.end(), expected_memo.begin(), expected_memo.end());
  EXPECT_EQ(tx.outputs[1].value, 0u);
  EXPECT_EQ(tx.outputs[1].script, memo_script);
  EXPECT_EQ(std::string(phone::toll_memo), expected_memo);
}

}  // namespace
