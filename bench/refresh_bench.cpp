// The coin refresh of a wallet with 2,000 receive addresses against the local network: the wall time of a full
// refresh (every address stale) and the most refresh threads alive at once, which must stay within the bound.
// Also the listing of the own addresses alone, which every refresh starts with.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/curl_transfer.hpp"
#include "support/keldra_fixture.hpp"
#include "support/localnet_fixture.hpp"
#include "support/temp_home.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_refresh.hpp"
#include "wallet/own_addresses.hpp"
#include "wallet/wallet_document.hpp"

namespace {

constexpr std::uint32_t receive_addresses = 2000;
constexpr int funded_addresses = 40;

// One data folder, one local network and one loaded wallet for all benchmarks of this file.
struct refresh_world {
  test_support::temp_home home;
  test_support::localnet_fixture net;
  bool ready = false;

  refresh_world() {
    platform::start_curl();
    const nlohmann::json document = {{"version", 2},
                                     {"mnemonic", "legal winner thank year wave sausage worth useful legal winner "
                                                  "thank yellow"},
                                     {"backup", true},
                                     {"recv", {0, receive_addresses - 1, 0, 0, 0, 0}},
                                     {"show", 0}};
    const std::string id = test_support::keldra::new_wallet_id();
    if (!test_support::keldra::write_wallet(id, document.dump(), test_support::keldra::wallet_form::plain)) return;
    auto lock = wallet::lock_wallet();
    wallet::bound_wallet_id = id;
    if (!wallet::load_wallet()) return;
    std::vector<std::string> own;
    wallet::list_own_addresses(own);
    lock.unlock();
    for (int i = 0; i < funded_addresses; ++i) net.fund(own[static_cast<std::size_t>(i) * 50], 10'000 + i);
    ready = own.size() == receive_addresses + 1;
  }
};

refresh_world& world() {
  static auto* instance = new refresh_world();  // lives to the end of the process, with its network
  return *instance;
}

void BM_ListOwnAddresses2000(benchmark::State& state) {
  if (!world().ready) {
    state.SkipWithError("no wallet on the local network");
    return;
  }
  std::vector<std::string> own;
  {
    auto lock = wallet::lock_wallet();
    wallet::load_wallet();  // another benchmark of the program may have loaded a wallet of its own
  }
  for (auto _ : state) {
    auto lock = wallet::lock_wallet();
    wallet::list_own_addresses(own);
  }
  state.counters["addresses"] = static_cast<double>(own.size());
}
BENCHMARK(BM_ListOwnAddresses2000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The first listing after a load, which derives every receive address.
void BM_ListOwnAddresses2000AfterLoad(benchmark::State& state) {
  if (!world().ready) {
    state.SkipWithError("no wallet on the local network");
    return;
  }
  std::vector<std::string> own;
  for (auto _ : state) {
    state.PauseTiming();
    auto lock = wallet::lock_wallet();
    wallet::reset_wallet_fields();
    wallet::load_wallet();
    state.ResumeTiming();
    wallet::list_own_addresses(own);
  }
  state.counters["addresses"] = static_cast<double>(own.size());
}
BENCHMARK(BM_ListOwnAddresses2000AfterLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RefreshWallet2000Addresses(benchmark::State& state) {
  if (!world().ready) {
    state.SkipWithError("no wallet on the local network");
    return;
  }
  {
    auto lock = wallet::lock_wallet();
    wallet::load_wallet();
  }
  std::size_t peak = 0;
  std::size_t entries = 0;
  std::size_t coins = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto lock = wallet::lock_wallet();
      wallet::clear_coin_caches();
    }
    wallet::refresh_threads.peak = 0;
    state.ResumeTiming();
    auto lock = wallet::lock_wallet();
    std::string error;
    if (!wallet::refresh_stale_addresses(lock, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    peak = std::max(peak, wallet::refresh_threads.peak.load());
    entries = wallet::address_utxo_cache.size();
    coins = 0;
    for (const auto& entry : wallet::address_utxo_cache) coins += entry.valid ? entry.coins.size() : 0;
  }
  state.counters["peak_threads"] = static_cast<double>(peak);
  state.counters["thread_bound"] = static_cast<double>(wallet::refresh_thread_limit);
  state.counters["addresses"] = static_cast<double>(entries);
  state.counters["coins"] = static_cast<double>(coins);
  if (peak > wallet::refresh_thread_limit) state.SkipWithError("more refresh threads alive than the bound");
}
BENCHMARK(BM_RefreshWallet2000Addresses)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
