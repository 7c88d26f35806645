// One fast phone payment of 1,625 data bytes (a second of voice) against the local network: wall time and this
// process's CPU time per payment, and the building and signing alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/curl_transfer.hpp"
#include "support/keldra_fixture.hpp"
#include "support/localnet_fixture.hpp"
#include "support/temp_home.hpp"
#include "wallet/coin_selection.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/own_addresses.hpp"
#include "wallet/phone_payments.hpp"
#include "wallet/wallet_document.hpp"

namespace {

// More than the 300 payments the timed sending run makes, so 100 fundings are left over if each
// payment uses up one.
constexpr int call_coins = 400;
const std::string voice_chunk(1625, 'v');

// The members are built before the constructor body runs, so the temporary home and the local
// network already exist when the wallet is written. Each early return leaves ready false, and both
// benchmarks then skip with an error.
struct phone_world {
  test_support::temp_home home;
  test_support::localnet_fixture net;
  std::string peer, service;
  bool ready = false;

  phone_world() {
    platform::start_curl();
    const nlohmann::json document = {{"version", 2},
                                     {"mnemonic", "legal winner thank year wave sausage worth useful legal winner "
                                                  "thank yellow"},
                                     {"backup", true},
                                     {"recv", {0, 0, 0, 0, 0, 0}},
                                     {"show", 0}};
    const std::string id = test_support::keldra::new_wallet_id();
    if (!test_support::keldra::write_wallet(id, document.dump(), test_support::keldra::wallet_form::plain)) return;
    std::string address;
    {
      // The inner block drops the wallet lock before the fundings start.
      auto lock = wallet::lock_wallet();
      wallet::bound_wallet_id = id;
      if (!wallet::load_wallet()) return;
      address = wallet::main_address;
      peer = wallet::own_address_at(2, 0);
      service = wallet::own_address_at(2, 1);
    }
    // Separate fundings of 2000 each, 800,000 in all, give the pool many small coins instead of
    // one large one.
    for (int i = 0; i < call_coins; ++i) net.fund(address, 2000);
    ready = true;
  }
};

phone_world& world() {
  // Built on the first call and never deleted, so both benchmarks share one funded wallet; that
  // call is the ready check, outside the timed loops.
  static auto* instance = new phone_world();
  return *instance;
}

void BM_FastPhonePayment1625Bytes(benchmark::State& state) {
  if (!world().ready) {
    state.SkipWithError("no wallet on the local network");
    return;
  }
  for (auto _ : state) {
    const std::string reply = wallet::send_phone_payload(world().peer, voice_chunk, false, world().service);
    if (reply.rfind("success: ", 0) != 0) {
      state.SkipWithError(reply.c_str());
      break;
    }
  }
}
// The CPU figure covers all threads of the process, while the iteration time is wall time, which
// includes waiting for the network.
BENCHMARK(BM_FastPhonePayment1625Bytes)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime()->MeasureProcessCPUTime();

// Selection from the pool, building and signing, without the broadcast.
void BM_BuildAndSignPhonePayment1625Bytes(benchmark::State& state) {
  if (!world().ready) {
    state.SkipWithError("no wallet on the local network");
    return;
  }
  wallet::hash160_bytes dest{}, second{}, change{};
  wallet::decode_address(world().peer, dest);
  wallet::decode_address(world().service, second);
  // Held through the whole loop, so taking the lock is not part of the measured time.
  auto lock = wallet::lock_wallet();
  std::string text;
  wallet::refresh_phone_pool(text, true);
  wallet::decode_address(wallet::main_address, change);
  const std::int64_t need = wallet::phone_payment_need(voice_chunk.size(), true);
  for (auto _ : state) {
    std::vector<wallet::tx_input> coins;
    // No broadcast is recorded in this loop, so the coins get no spent mark and the pool need not
    // cover the iteration count.
    if (!wallet::select_phone_coins(coins, need)) {
      state.SkipWithError("no coin");
      break;
    }
    std::vector<wallet::tx_output> wanted = {{1, wallet::p2pkh_script(dest)},
                                             {1, wallet::p2pkh_script(second)},
                                             {0, wallet::data_output_script(voice_chunk)}};
    std::vector<wallet::tx_output> outputs;
    std::int64_t fee = 0;
    std::string error;
    wallet::build_tx_for_outputs(coins, outputs, change, wanted, fee, error, 0, wallet::phone_fee_rate);
    // Signing has to follow the build: each signature is made with the complete input and output
    // lists, so a later change to an amount would invalidate it.
    for (auto& in : coins) {
      const platform::secret_string priv = in.priv;
      wallet::sign_input(in, coins, outputs, in.hash160, priv.view(), in.pub);
    }
    benchmark::DoNotOptimize(wallet::serialize_tx(coins, outputs, false));
  }
}
BENCHMARK(BM_BuildAndSignPhonePayment1625Bytes)->Unit(benchmark::kMicrosecond);

}  // namespace
