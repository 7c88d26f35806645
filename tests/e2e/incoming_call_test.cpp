// A call's first message on the local network, from one wallet to another with the whole engine: alice's wallet
// pays a sealed, signed invite to bob's address; bob's inbox finds it, opens and verifies it, and bob's phone rings
// with exactly one ring-in worker. The same transaction offered again changes nothing.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "identity/identity_directory.hpp"
#include "phone/call_hooks.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_state.hpp"
#include "phone/store.hpp"
#include "phone/tx_inbox.hpp"
#include "phone/web_client.hpp"
#include "phone/window_events.hpp"
#include "support/localnet_fixture.hpp"
#include "support/window_post_recorder.hpp"
#include "wallet/wallet_document_fixture.hpp"

namespace {

using nlohmann::json;

std::atomic<int> ring_workers{0};
void counting_ring_worker() { ++ring_workers; }  // rings on: ring_started stays set

struct party {
  std::string id, identity_pub, main_address;
};

struct call_on_chain : wallet_document_test::wallet_home {
  test_support::localnet_fixture net;
  const phone::call_hooks hooks{&counting_ring_worker, nullptr, nullptr, nullptr, nullptr, nullptr};

  void SetUp() override {
    wallet_home::SetUp();
    identity::test_hooks::clear_pki_cache();
    phone::close_host_session();
    phone::reset_inbox_for_tests();
    phone::install_call_hooks(&hooks);
    phone::ring_started = false;
    ring_workers = 0;
    test_support::install_post_recorder();
  }
  void TearDown() override {
    test_support::remove_post_recorder();
    phone::install_call_hooks(nullptr);
    phone::ring_started = false;
    phone::close_host_session();
    phone::reset_inbox_for_tests();
    {
      std::lock_guard lock(phone::state_mutex);
      phone::reset_call_variables_locked();
      phone::forget_all_ids(phone::seen_txids);
      phone::clear_store_lists();
    }
    identity::test_hooks::clear_pki_cache();
    wallet_home::TearDown();
  }

  // Makes a wallet with Keldra's layout, binds to it and loads it.
  party make_wallet(const json& overrides) {
    party p;
    {
      auto lock = wallet::lock_wallet();
      wallet::reset_wallet_fields();
    }
    p.id = bind_new_wallet(wallet_document_test::hd_document(overrides).dump());
    EXPECT_TRUE(load());
    auto lock = wallet::lock_wallet();
    p.identity_pub = wallet::identity_pub;
    p.main_address = wallet::main_address;
    return p;
  }
  // The phone of this process becomes the given party's.
  static void become(const party& p, const std::string& handle) {
    {
      auto lock = wallet::lock_wallet();
      wallet::reset_wallet_fields();
      bind(p.id);
      ASSERT_TRUE(wallet::load_wallet());
    }
    std::lock_guard lock(phone::state_mutex);
    phone::reset_call_variables_locked();
    phone::forget_all_ids(phone::seen_txids);
    phone::clear_store_lists();
    phone::own_handle = handle;
    phone::own_pay_address = p.main_address;
  }
};

TEST_F(call_on_chain, AnInvitePaidByTheCallersWalletRingsTheCalleeOnce) {
  const party bob = make_wallet(
      {{"mnemonic", "legal winner thank year wave sausage worth useful legal winner thank yellow"}, {"paymail", "bob"}});
  const party alice = make_wallet({{"paymail", "alice"}});
  ASSERT_NE(alice.main_address, bob.main_address);
  net.register_handle("alice", alice.identity_pub, alice.main_address);
  net.register_handle("bob", bob.identity_pub, bob.main_address);
  net.fund(alice.main_address, 100'000);

  // Alice dials: the invite is signed with her identity key, sealed to bob's and paid to his address.
  become(alice, "alice");
  const std::string call_id = "4f1c2a9e0b7d3c61";
  {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_calling;
    phone::call_id = call_id;
    phone::peer_handle = "bob";
    phone::peer_pubkey = bob.identity_pub;
    phone::peer_pay_address = bob.main_address;
  }
  ASSERT_TRUE(phone::send_call_message(bob.main_address, bob.identity_pub, {{"kind", "invite"}, {"id", call_id}}, true));
  std::string invite_txid;
  {
    std::lock_guard lock(phone::state_mutex);
    ASSERT_EQ(phone::seen_txids.ids.size(), 1u) << "the phone remembers what it broadcast";
    invite_txid = *phone::seen_txids.ids.begin();
  }
  const auto raw = net.get(net.chain_url("/v1/bsv/main/tx/" + invite_txid + "/hex"));
  ASSERT_EQ(raw.status, 200) << "localnet's ledger holds the invite";

  // Bob's phone polls its inbox.
  become(bob, "bob");
  phone::run_inbox_pass(bob.main_address);
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::call_state, phone::call_ringing);
    EXPECT_EQ(phone::call_id, call_id);
    EXPECT_EQ(phone::peer_handle, "alice");
    EXPECT_EQ(phone::peer_pubkey, alice.identity_pub);
    EXPECT_EQ(phone::peer_pay_address, alice.main_address);
    EXPECT_EQ(phone::invite_txid, invite_txid);
  }
  for (int i = 0; i < 500 && ring_workers < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(ring_workers, 1);
  EXPECT_EQ(test_support::count_posts(phone::msg_ring_started), 1);

  // The same transaction offered again, and the inbox asked again: nothing changes.
  net.post(net.chain_url("/v1/bsv/main/tx/raw"), json{{"txhex", raw.body}}.dump());
  for (int pass = 0; pass < 3; ++pass) {
    phone::run_inbox_pass(bob.main_address);
    while (phone::call_txid_step()) {
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::call_state, phone::call_ringing);
  EXPECT_EQ(phone::call_id, call_id);
  EXPECT_EQ(phone::invite_txid, invite_txid);
  EXPECT_EQ(ring_workers, 1);
  EXPECT_EQ(test_support::count_posts(phone::msg_ring_started), 1);
}

}  // namespace
