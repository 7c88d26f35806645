// Costs of the coin state at call rate: loading a change-coin file of a wallet with many receive addresses, and
// marking an outpoint spent when the spent file already holds many keys.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/wallet_state.hpp"
#include "temporary_home.hpp"

namespace {

const char* const bench_mnemonic = "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr std::uint32_t receive_count = 10000;

void load_bench_wallet(const std::string& id) {
  bench::use_temporary_home();
  wallet::reset_wallet_fields();
  wallet::spent_registry.spent_keys.clear();
  wallet::spent_registry.spent_mark_times.clear();
  wallet::change_coins.clear();
  wallet::bound_wallet_id = id;
  wallet::mnemonic = platform::secret_string(std::string_view(bench_mnemonic));
  wallet::wallet_is_hd = true;
  wallet::recv_counts.fill(receive_count);
}

std::string txid_of_number(std::uint64_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string txid(64, '0');
  for (int i = 63; i >= 48 && n != 0; --i, n >>= 4) txid[static_cast<std::size_t>(i)] = digits[n & 0x0f];
  return txid;
}

// A change file of `entries` coins paying receive addresses spread over account 1 (every 100th index), loaded into
// a wallet whose six accounts each have 10,000 receive addresses; the key search starts after every load.
void BM_LoadChangeCoinsReceive10000(benchmark::State& state) {
  const wallet::wallet_lock lock = wallet::lock_wallet();
  const auto entries = static_cast<std::uint32_t>(state.range(0));
  load_bench_wallet("bench_change_" + std::to_string(entries));
  nlohmann::json coins = nlohmann::json::array();
  for (std::uint32_t i = 0; i < entries; ++i) {
    platform::secret_string priv;
    std::string pub;
    std::string address;
    wallet::derive_path_key(wallet::wallet_key_path(1, (i * 100) % receive_count), priv, pub, address);
    coins.push_back({{"addr", address}, {"sats", 1000 + i}, {"txid", txid_of_number(i + 1)}, {"vout", 0}});
  }
  const std::string text = nlohmann::json{{"coins", coins}}.dump();
  std::string error;
  platform::make_folders(platform::parent_folder(wallet::change_coins_path()));
  if (!platform::replace_file(wallet::change_coins_path(), text, 0600, error)) state.SkipWithError(error.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    wallet::change_coins.clear();
    wallet::wipe_hd_cache();  // a fresh load: no cached keys
    state.ResumeTiming();
    wallet::load_change_coins();
    if (wallet::change_coins.size() != entries) state.SkipWithError("change coins not all found");
  }
  wallet::reset_wallet_fields();
  wallet::change_coins.clear();
}
BENCHMARK(BM_LoadChangeCoinsReceive10000)->Arg(1)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// One mark when the spent file already holds `keys` keys (written by this process, so nothing new to merge).
void BM_MarkOutpointSpent(benchmark::State& state) {
  const wallet::wallet_lock lock = wallet::lock_wallet();
  const auto keys = static_cast<std::uint64_t>(state.range(0));
  load_bench_wallet("bench_spent_" + std::to_string(keys));
  for (std::uint64_t i = 0; i < keys / 2; ++i) {
    const std::string txid = txid_of_number(i + 1);
    wallet::spent_registry.spent_keys.insert(wallet::outpoint_key(txid, 0));
    wallet::spent_registry.spent_keys.insert(wallet::outpoint_key(wallet::reverse_hex64(txid), 0));
  }
  wallet::save_spent_registry();
  std::uint64_t next = keys / 2 + 1;
  for (auto _ : state) wallet::mark_outpoint_spent(txid_of_number(next++), 1);
  wallet::reset_wallet_fields();
  wallet::spent_registry.spent_keys.clear();
  wallet::spent_registry.spent_mark_times.clear();
}
BENCHMARK(BM_MarkOutpointSpent)->Arg(0)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
