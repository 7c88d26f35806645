// Anyone can pay a transaction to a phone's address, so its inbox is its front door. Two phones on the local network
// and a stranger who pays junk and replays what it read on the chain: a flood of junk payments must not hide a call,
// and an invite paid again in a new envelope must not ring a second time.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "phone/payload_extract.hpp"
#include "support/localnet_fixture.hpp"
#include "support/phone_process.hpp"
#include "support/temp_home.hpp"
#include "tools/independent_signer.hpp"
#include "wallet/address.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test_support::phone_process;

constexpr std::int32_t call_idle = 0, call_ringing = 2;

std::int32_t state_of(const json& status) { return status.value("state", -1); }

// The resident memory of a process in KiB, from the kernel's account of it; 0 when it cannot be read.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

struct hostile_peers : ::testing::Test {
  test_support::temp_home home;
  test_support::localnet_fixture net;

  std::unique_ptr<phone_process> start_phone(const std::string& handle) {
    return test_support::start_funded_phone(net, handle);
  }

  // Alice dials bob; the id of the call once bob's phone rings with it, empty when it did not ring in time.
  static std::string ring(phone_process& alice, phone_process& bob, std::chrono::milliseconds within) {
    alice.command("dial bob");
    json last;
    const bool rang = bob.wait_for([](const json& s) { return state_of(s) == call_ringing; }, within, &last);
    return rang && last.value("peer", "") == "alice" ? last.value("call_id", "") : std::string();
  }

  // Alice hangs up and both phones are idle again.
  static void hang_up(phone_process& alice, phone_process& bob) {
    alice.command("hangup");
    json last;
    EXPECT_TRUE(alice.wait_for([](const json& s) { return state_of(s) == call_idle; }, 30s, &last)) << last.dump();
    EXPECT_TRUE(bob.wait_for([](const json& s) { return state_of(s) == call_idle; }, 60s, &last)) << last.dump();
  }
};

TEST_F(hostile_peers, CallsRingThroughAFloodOfJunkPayments) {
  auto alice = start_phone("alice");
  auto bob = start_phone("bob");
  alice->command("price yes");

  // About sixty one-satoshi payments a second to bob's address, for at most a bounded number of them.
  constexpr int junk_per_tick = 6;
  constexpr auto tick = 100ms;
  constexpr int most_junk = 4800;
  std::atomic<int> junk_sent{0};
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    auto next = std::chrono::steady_clock::now();
    while (flooding && junk_sent < most_junk) {
      net.admin_post("junk", {{"address", bob->main_address}, {"count", junk_per_tick}});
      junk_sent += junk_per_tick;
      next += tick;
      std::this_thread::sleep_until(next);  // paces the flood; nothing waits on the phones here
    }
  });
  struct stop_flood {
    std::atomic<bool>& flooding;
    std::thread& flood;
    ~stop_flood() {
      flooding = false;
      flood.join();
    }
  } stopper{flooding, flood};

  const long rss_before = resident_kib(bob->pid);
  const json heap_before = bob->command("heap");
  const double cpu_before = bob->command("cpu").value("cpu_ms", 0.0);
  for (int i = 0; i < 500 && junk_sent < 120; ++i) std::this_thread::sleep_for(20ms);  // the flood is under way

  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    const auto dialled = std::chrono::steady_clock::now();
    // The first dial also makes alice's first look-ups of bob (address, key, phone record), which take their time
    // on a busy machine; later dials reuse them, so from then on the time is the inbox's alone. The bound is loose
    // for a loaded machine under the sanitizers (a call rings within seconds here, printed below); a phone whose
    // inbox lets the flood push the invite out does not ring within it at all.
    const std::string id = ring(*alice, *bob, call == 1 ? 60s : 45s);
    EXPECT_FALSE(id.empty()) << "the call did not ring under the flood";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dialled);
    std::printf("call %d rang after %lld ms with %d junk payments sent\n", call, static_cast<long long>(took.count()),
                junk_sent.load());
    hang_up(*alice, *bob);
  }

  // The rest of the flood, then what it cost the phone that took it.
  for (int i = 0; i < 6000 && junk_sent < most_junk; ++i) std::this_thread::sleep_for(20ms);
  const long rss_after = resident_kib(bob->pid);
  const double cpu_after = bob->command("cpu").value("cpu_ms", 0.0);
  const json heap_after = bob->command("heap");
  std::printf("bob's phone: %d junk payments; resident %ld KiB before, %ld KiB after; %.0f ms CPU during the flood; "
              "heap in use %s before, %s after\n",
              junk_sent.load(), rss_before, rss_after, cpu_after - cpu_before, heap_before.value("in_use", json()).dump().c_str(),
              heap_after.value("in_use", json()).dump().c_str());
  EXPECT_TRUE(alice->quit());
  EXPECT_TRUE(bob->quit());
}

TEST_F(hostile_peers, AnInvitePaidAgainInANewEnvelopeDoesNotRingAgain) {
  auto alice = start_phone("alice");
  auto bob = start_phone("bob");
  alice->command("price yes");

  // Two calls that bob does not answer.
  const std::string first = ring(*alice, *bob, 60s);
  ASSERT_FALSE(first.empty());
  hang_up(*alice, *bob);
  const std::string second = ring(*alice, *bob, 60s);
  ASSERT_FALSE(second.empty());
  hang_up(*alice, *bob);

  // A stranger reads the first invite off the chain, wraps its sealed record in a new envelope with a fresh time
  // and pays it to bob.
  std::string invite_txid;
  const json calls = bob->command("calls");
  for (const json& entry : calls["calls"]) {
    if (entry.value("id", "") == first) invite_txid = entry.value("txid", "");
  }
  ASSERT_EQ(invite_txid.size(), 64u);
  const auto raw = net.get(net.chain_url("/v1/bsv/main/tx/" + invite_txid + "/hex"));
  ASSERT_EQ(raw.status, 200);
  json envelope = json::parse(phone::op_return_from_raw_tx(raw.body), nullptr, false);
  ASSERT_TRUE(envelope.is_object() && envelope.contains("pmessage1")) << raw.body;
  envelope["ts"] = static_cast<std::int64_t>(std::time(nullptr));

  signer::key stranger = signer::key::random();
  const std::string stranger_address = wallet::address_from_pubkey(signer::hex(stranger.pubkey));
  signer::coin coin{net.fund(stranger_address, 50'000), 0, 50'000, stranger};
  wallet::hash160_bytes bob_hash{};
  ASSERT_TRUE(wallet::decode_address(bob->main_address, bob_hash));
  const signer::bytes bob_script = signer::p2pkh(signer::bytes(bob_hash.begin(), bob_hash.end()));
  const signer::bytes replay = signer::build_signed(
      {coin}, {{bob_script, 1}, {signer::data_output(envelope.dump()), 0}, {signer::p2pkh(stranger.h160()), 45'000}});
  const auto sent = net.post(net.chain_url("/v1/bsv/main/tx/raw"), json{{"txhex", signer::hex(replay)}}.dump());
  ASSERT_EQ(sent.status, 200) << sent.body;

  // Wait until bob's phone has taken the replay up, then let alice call again: that call rings, and nothing rang
  // in between.
  const std::string replay_txid = signer::txid_of(replay);
  ASSERT_TRUE(bob->wait_for([&](const json&) { return bob->command("seen " + replay_txid).value("seen", false); }, 30s));
  const std::string third = ring(*alice, *bob, 60s);
  EXPECT_FALSE(third.empty());
  EXPECT_NE(third, first) << "the replayed invite rang";
  hang_up(*alice, *bob);
  int missed_first = 0;
  const json calls_after = bob->command("calls");
  for (const json& entry : calls_after["calls"]) missed_first += entry.value("id", "") == first ? 1 : 0;
  EXPECT_EQ(missed_first, 1);
  EXPECT_TRUE(alice->quit());
  EXPECT_TRUE(bob->quit());
}

}  // namespace
