// The CPU time of one payment's local work from a wallet holding 1,000 coins: gathering the candidates (coin state
// files, offer locks, reserve files, every candidate test), choosing inputs with the payment builder and signing
// them. No network: the coin lists are put into the address caches as a refresh would leave them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/keldra_fixture.hpp"
#include "support/temp_home.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_selection.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/own_addresses.hpp"
#include "wallet/wallet_document.hpp"

namespace {

// Must stay a multiple of holding_addresses: the fill loop divides them as integers, so 1000 / 10
// gives 100 coins per address, while a remainder would be dropped.
constexpr int coin_count = 1000;
// The wallet document stores this less one, because its entry is the highest index in use: 9
// covers indices 0 to 9, the same ones the fill loop gives coins to.
constexpr std::uint32_t holding_addresses = 10;

// Built once and shared by both benchmarks. A failed setup step returns early and leaves `ready`
// false, which each benchmark checks before its loop.
struct spending_world {
  test_support::temp_home home;
  bool ready = false;
  wallet::hash160_bytes payee{};

  spending_world() {
    const nlohmann::json document = {{"version", 2},
                                     {"mnemonic", "legal winner thank year wave sausage worth useful legal winner "
                                                  "thank yellow"},
                                     {"backup", true},
                                     {"recv", {0, holding_addresses - 1, 0, 0, 0, 0}},
                                     {"show", 0}};
    const std::string id = test_support::keldra::new_wallet_id();
    if (!test_support::keldra::write_wallet(id, document.dump(), test_support::keldra::wallet_form::plain)) return;
    // Held to the end of the constructor, so binding, loading and filling the caches happen under
    // one lock.
    auto lock = wallet::lock_wallet();
    wallet::bound_wallet_id = id;
    if (!wallet::load_wallet()) return;
    for (std::uint32_t a = 0; a < holding_addresses; ++a) {
      const std::string address = wallet::own_address_at(wallet::receive_account, a);
      std::vector<wallet::utxo> coins;
      for (int i = 0; i < coin_count / static_cast<int>(holding_addresses); ++i) {
        char txid[65];
        // 56 hex digits of the address number and 8 of the coin number make 64 characters plus the
        // terminator, exactly the buffer, and no two coins share a txid.
        std::snprintf(txid, sizeof txid, "%056x%08x", a + 1, static_cast<unsigned>(i));
        // Amounts run from 1000 to 1000 + 37 * 99 + 9 = 4672. The four largest sum to 18,682, so a
        // payment of 20,000 needs at least five inputs.
        coins.push_back({txid, i % 3, 1000 + 37 * i + static_cast<std::int64_t>(a), 100 + i});
      }
      wallet::store_address_utxos(address, coins, true, false, true, -1);
    }
    ready = wallet::decode_address(wallet::own_address_at(wallet::receive_account, 0), payee);
  }
};

spending_world& world() {
  // Never deleted, so the destructor of `home` does not run at exit. The first call comes before a
  // timed loop, which keeps the setup out of the figures.
  static auto* instance = new spending_world();
  return *instance;
}

// A payment of 20,000 satoshis with a 100-byte memo: a handful of the largest coins.
void BM_GatherBuildSign1000Coins(benchmark::State& state) {
  if (!world().ready) {
    state.SkipWithError("no wallet");
    return;
  }
  const std::string memo(100, 'm');
  std::size_t inputs_used = 0;
  for (auto _ : state) {
    auto lock = wallet::lock_wallet();
    // Fresh in each iteration, since the builder and the signing below work on this list in place.
    std::vector<wallet::tx_input> inputs;
    std::int64_t total = 0;
    std::string error;
    if (!wallet::gather_spendable_inputs(inputs, total, error)) state.SkipWithError("nothing gathered");
    std::vector<wallet::tx_output> outputs;
    std::int64_t fee = 0;
    if (!wallet::build_payment_tx(inputs, outputs, world().payee, world().payee, 20000, memo, fee, error)) {
      state.SkipWithError(error.c_str());
    }
    // Signing comes after building because each signature is made over the final inputs and
    // outputs.
    for (auto& in : inputs) {
      const platform::secret_string priv = in.priv;
      if (!wallet::sign_input(in, inputs, outputs, in.hash160, priv.view(), in.pub)) state.SkipWithError("sign");
    }
    inputs_used = inputs.size();
    benchmark::DoNotOptimize(outputs);
  }
  state.counters["inputs"] = static_cast<double>(inputs_used);
}
BENCHMARK(BM_GatherBuildSign1000Coins)->Unit(benchmark::kMillisecond);

// Gathering alone.
void BM_Gather1000Coins(benchmark::State& state) {
  if (!world().ready) {
    state.SkipWithError("no wallet");
    return;
  }
  for (auto _ : state) {
    auto lock = wallet::lock_wallet();
    std::vector<wallet::tx_input> inputs;
    std::int64_t total = 0;
    std::string error;
    wallet::gather_spendable_inputs(inputs, total, error);
    benchmark::DoNotOptimize(inputs);
  }
}
BENCHMARK(BM_Gather1000Coins)->Unit(benchmark::kMillisecond);

}  // namespace
