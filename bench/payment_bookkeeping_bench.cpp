// What a phone payment does around its broadcast, at the length a call's lists reach: choosing the coin, recording
// the broadcast (the spent mark and its synced append, the change coin in memory, in the address cache and at the
// end of the change file), pruning the pool and settling the balance, with N change coins already listed (and in the
// main address's cache entry beside the call coins), as after N payments between two blocks. A call on the
// real chain pays every 400 ms and a block comes about every ten minutes, so N reaches 1,500 and more; the cost per
// payment should not grow with N (compare the rows). No network: the broadcast itself is left out.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "identity/wallet_status.hpp"
#include "wallet/broadcast_record.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_selection.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/address.hpp"
#include "wallet/text.hpp"
#include "wallet/phone_payments.hpp"
#include "wallet/transaction.hpp"
#include "wallet/wallet_state.hpp"
#include "temporary_home.hpp"

namespace {

const char* const bench_mnemonic = "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr std::int64_t pool_coin_sats = 5000;
constexpr std::int64_t change_coin_sats = 4000;
constexpr std::int64_t fee = 200;
constexpr std::size_t call_coins_left = 100;

// A txid as the chain gives them: 64 hex digits that look random (the SHA-256 of the number).
std::string txid_of_number(std::uint64_t n) {
  const std::string text = std::to_string(n);
  const auto digest = wallet::sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return wallet::to_hex(digest.data(), digest.size());
}

std::int64_t bench_clock_ns = std::int64_t{1} << 50;
std::int64_t bench_clock() { return bench_clock_ns; }

void clear_state() {
  wallet::reset_wallet_fields();
  wallet::spent_registry = {};
  wallet::change_coins.clear();
  wallet::clear_coin_caches();
  wallet::clear_phone_pool_state();
}

void BM_PaymentBookkeeping(benchmark::State& state) {
  const wallet::wallet_lock lock = wallet::lock_wallet();
  const auto listed = static_cast<std::size_t>(state.range(0));
  const auto payments = static_cast<std::size_t>(state.max_iterations);
  bench::use_temporary_home();
  clear_state();
  wallet::test_hooks::coin_clock = &bench_clock;
  wallet::bound_wallet_id = "bench_bookkeeping_" + std::to_string(listed);
  wallet::mnemonic = platform::secret_string(std::string_view(bench_mnemonic));
  wallet::wallet_is_hd = true;
  platform::secret_string priv;
  std::string pub, address;
  wallet::hash160_bytes main_hash{}, peer_hash{}, service_hash{};
  if (!wallet::derive_path_key(wallet::wallet_key_path(1, 0), priv, pub, address) ||
      !wallet::decode_address(address, main_hash) ||
      !wallet::decode_address("18pBoqRpHUYf9udsab5G9LT3vQUPxEyMFf", peer_hash) ||
      !wallet::decode_address("1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH", service_hash)) {
    state.SkipWithError("no keys");
    return;
  }
  wallet::main_address = address;

  // N change coins of earlier payments, saved; the pool's call coins (one per payment and a hundred more: they are
  // spent, not added to, between blocks); both in the cache.
  std::vector<wallet::utxo> confirmed;
  for (std::size_t i = 0; i < call_coins_left + payments; ++i) {
    wallet::tx_input coin;
    coin.txid = txid_of_number(1'000'000 + i);
    coin.vout = 0;
    coin.satoshis = pool_coin_sats;
    coin.height = 100;
    coin.priv = priv;
    coin.pub = pub;
    coin.hash160 = main_hash;
    confirmed.push_back({coin.txid, coin.vout, coin.satoshis, coin.height});
    wallet::phone_coin_pool.push_back(std::move(coin));
  }
  for (std::size_t i = 0; i < listed; ++i) {
    wallet::change_coin coin;
    coin.txid = txid_of_number(2'000'000 + i);
    coin.vout = 3;
    coin.satoshis = change_coin_sats;
    coin.priv = priv;
    coin.pub = pub;
    coin.hash160 = main_hash;
    wallet::change_coins.push_back(std::move(coin));
  }
  wallet::save_change_coins();
  wallet::store_address_utxos(address, confirmed, true, false, true, -1);
  const std::int64_t start_balance = identity::compute_spendable_balance();
  wallet::shown_balance = start_balance;

  const std::string payload(1625, 'v');
  std::uint64_t next = 3'000'000;
  std::int64_t spent_total = 0;
  std::vector<wallet::tx_input> coins;
  for (auto _ : state) {
    if (!wallet::select_phone_coins(coins, fee + 2)) {
      state.SkipWithError("no coin");
      break;
    }
    const std::vector<wallet::tx_output> outputs = {
        {1, wallet::p2pkh_script(peer_hash)},
        {1, wallet::p2pkh_script(service_hash)},
        {0, wallet::data_output_script(payload)},
        {coins.front().satoshis - fee - 2, wallet::p2pkh_script(main_hash)}};
    wallet::record_broadcast_tx(coins, outputs, txid_of_number(next++), main_hash);
    wallet::prune_phone_pool();
    identity::emit_balance_event(fee + 2);
    spent_total += fee + 2;
    bench_clock_ns += 400'000'000;  // a chunk's length of a call
  }
  // Every payment left its change listed and its input spent, and the balance is what the coins add up to.
  const std::size_t expected_listed = listed + static_cast<std::size_t>(state.iterations());
  if (wallet::change_coins.size() != expected_listed) state.SkipWithError("change coins missing");
  if (identity::compute_spendable_balance() != start_balance - spent_total) state.SkipWithError("balance off");
  ++wallet::address_cache_replacements;
  if (identity::compute_spendable_balance() != start_balance - spent_total) state.SkipWithError("count off");
  state.counters["change_coins_after"] = static_cast<double>(wallet::change_coins.size());
  clear_state();
  wallet::test_hooks::coin_clock = nullptr;
}
BENCHMARK(BM_PaymentBookkeeping)->Arg(100)->Arg(1500)->Arg(6000)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
