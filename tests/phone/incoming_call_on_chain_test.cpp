// The called side of a call on the local network with the real wallet engine: a caller pays a signed invite,
// sealed to this phone's identity key, to its address; the inbox finds it, opens and verifies it, the phone rings
// with exactly one ring-in worker, and neither the same transaction again nor its payload replayed in another
// transaction, nor an invite forged in the caller's name, changes anything.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "identity/identity_directory.hpp"
#include "identity/signing_strings.hpp"
#include "phone/call_hooks.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/store.hpp"
#include "phone/tx_inbox.hpp"
#include "phone/web_client.hpp"
#include "phone/window_events.hpp"
#include "support/localnet_fixture.hpp"
#include "support/window_post_recorder.hpp"
#include "tools/independent_signer.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_document_fixture.hpp"

namespace {

using nlohmann::json;
namespace known = wallet_document_test::known;

std::atomic<int> ring_workers{0};
void counting_ring_worker() { ++ring_workers; }  // rings on: ring_started stays set

struct incoming_on_chain : wallet_document_test::wallet_home {
  test_support::localnet_fixture net;
  signer::key alice = signer::key::random();
  signer::key mallory = signer::key::random();
  std::string alice_pub = signer::hex(alice.pubkey);
  std::string alice_address = wallet::address_from_pubkey(alice_pub);
  const phone::call_hooks hooks{&counting_ring_worker, nullptr, nullptr, nullptr, nullptr, nullptr};

  void SetUp() override {
    wallet_home::SetUp();
    identity::test_hooks::clear_pki_cache();
    net.register_handle("alice", alice_pub, alice_address);
    net.register_handle("bob", known::identity_pub, known::main_address);
    bind_new_wallet(wallet_document_test::hd_document({{"paymail", "bob"}}).dump());
    ASSERT_TRUE(load());
    phone::close_host_session();
    phone::reset_inbox_for_tests();
    phone::install_call_hooks(&hooks);
    phone::ring_started = false;
    ring_workers = 0;
    test_support::install_post_recorder();
    std::lock_guard lock(phone::state_mutex);
    phone::reset_call_variables_locked();
    phone::forget_all_ids(phone::seen_txids);
    phone::clear_store_lists();
    phone::own_handle = "bob";
    phone::own_pay_address = known::main_address;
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

  // The caller's invite as its phone sends it: signed with the signer's identity key, sealed to bob's.
  std::string invite_envelope(const std::string& id, const signer::key& signer_key) {
    json record = {{"protocol", "VL-Phone"}, {"type", "vp"}, {"location", "vphone"}, {"kind", "invite"}, {"id", id},
                   {"handle", "alice"}, {"actor", "alice"}, {"paymail", "alice@veltrio.test"}, {"pay", alice_address},
                   {"ts", phone::unix_time()}, {"pubkey", signer::hex(signer_key.pubkey)}};
    record["sig"] = signer_key.sign_message(identity::signing_string(record));
    json envelope = phone::new_call_envelope(phone::unix_time());
    std::string error;
    EXPECT_TRUE(phone::seal_to_key(record.dump(), known::identity_pub, envelope, error)) << error;
    return envelope.dump();
  }
  // Pays the envelope to bob's address from a faucet coin of alice's, as the caller's wallet does.
  signer::bytes pay_to_bob(const std::string& envelope) {
    signer::coin coin{net.fund(alice_address, 20'000), 0, 20'000, alice};
    signer::bytes data{0x00, 0x6a, 0x4d, static_cast<std::uint8_t>(envelope.size() & 0xff),
                       static_cast<std::uint8_t>(envelope.size() >> 8)};
    data.insert(data.end(), envelope.begin(), envelope.end());
    signer::bytes bob_hash(20);
    wallet::hash160_bytes h;
    EXPECT_TRUE(wallet::decode_address(known::main_address, h));
    std::copy(h.begin(), h.end(), bob_hash.begin());
    return signer::build_signed({coin}, {{signer::p2pkh(bob_hash), 1}, {data, 0}, {signer::p2pkh(alice.h160()), 19'000}});
  }
  test_support::http_reply submit(const signer::bytes& raw) {
    return net.post(net.chain_url("/v1/bsv/main/tx/raw"), json{{"txhex", signer::hex(raw)}}.dump());
  }
  static void wait_for_ring_workers(int count) {
    for (int i = 0; i < 500 && ring_workers < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  struct call_view {
    std::int32_t state;
    std::string id, peer, txid;
  };
  static call_view view() {
    std::lock_guard lock(phone::state_mutex);
    return {phone::call_state, phone::call_id, phone::peer_handle, phone::invite_txid};
  }
};

TEST_F(incoming_on_chain, APaidInviteRingsOnceAndCopiesChangeNothing) {
  const std::string envelope = invite_envelope("4f1c2a9e0b7d3c61", alice);
  const signer::bytes raw = pay_to_bob(envelope);
  ASSERT_EQ(submit(raw).status, 200);
  const std::string txid = signer::txid_of(raw);

  phone::run_inbox_pass(known::main_address);
  call_view call = view();
  EXPECT_EQ(call.state, phone::call_ringing);
  EXPECT_EQ(call.id, "4f1c2a9e0b7d3c61");
  EXPECT_EQ(call.peer, "alice");
  EXPECT_EQ(call.txid, txid);
  wait_for_ring_workers(1);
  EXPECT_EQ(ring_workers, 1);
  EXPECT_EQ(test_support::count_posts(phone::msg_ring_started), 1);
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::peer_pubkey, alice_pub);
    EXPECT_EQ(phone::peer_pay_address, alice_address);
    EXPECT_EQ(phone::status_text, "Incoming call.");
  }

  // The same transaction sent again, and the same payload in another transaction.
  submit(raw);
  const signer::bytes replay = pay_to_bob(envelope);
  ASSERT_EQ(submit(replay).status, 200);
  // While it rings, the inbox hands new txids to the in-call worker.
  for (int pass = 0; pass < 3; ++pass) {
    phone::run_inbox_pass(known::main_address);
    while (phone::call_txid_step()) {
    }
  }
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_TRUE(phone::holds_id(phone::seen_txids, signer::txid_of(replay)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  call = view();
  EXPECT_EQ(call.state, phone::call_ringing);
  EXPECT_EQ(call.id, "4f1c2a9e0b7d3c61");
  EXPECT_EQ(call.txid, txid);
  EXPECT_EQ(ring_workers, 1);
  EXPECT_EQ(test_support::count_posts(phone::msg_ring_started), 1);
}

TEST_F(incoming_on_chain, AnInviteForgedInTheCallersNameNeverRings) {
  const signer::bytes raw = pay_to_bob(invite_envelope("0000000000000bad", mallory));
  ASSERT_EQ(submit(raw).status, 200);
  phone::run_inbox_pass(known::main_address);
  EXPECT_EQ(view().state, phone::call_idle);
  std::lock_guard lock(phone::state_mutex);
  EXPECT_TRUE(phone::holds_id(phone::seen_txids, signer::txid_of(raw))) << "opened and dropped: not fetched again";
  EXPECT_EQ(ring_workers, 0);
}

}  // namespace
