// Costs of the key derivation, the address search and transaction signing.
#include <benchmark/benchmark.h>

#include <mutex>
#include <secp256k1.h>
#include <string>
#include <vector>

#include "wallet/address.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/transaction.hpp"
#include "wallet/wallet_state.hpp"

namespace {

const char* const bench_mnemonic = "legal winner thank year wave sausage worth useful legal winner thank yellow";

void load_bench_wallet(std::array<std::uint32_t, wallet::account_count> counts) {
  wallet::reset_wallet_fields();
  wallet::mnemonic = platform::secret_string(std::string_view(bench_mnemonic));
  wallet::wallet_is_hd = true;
  wallet::recv_counts = counts;
}

// The first derivation after a load: PBKDF2 of the seed, the master key, then the path.
void BM_DerivePathKeyColdCache(benchmark::State& state) {
  const wallet::wallet_lock lock = wallet::lock_wallet();
  load_bench_wallet({});
  platform::secret_string priv;
  std::string pub;
  std::string address;
  for (auto _ : state) {
    wallet::wipe_hd_cache();
    benchmark::DoNotOptimize(wallet::derive_path_key(wallet::wallet_key_path(1, 0), priv, pub, address));
  }
  wallet::reset_wallet_fields();
}
BENCHMARK(BM_DerivePathKeyColdCache)->Unit(benchmark::kMillisecond);

// Every later derivation: five levels from the cached master key.
void BM_DerivePathKey(benchmark::State& state) {
  const wallet::wallet_lock lock = wallet::lock_wallet();
  load_bench_wallet({});
  platform::secret_string priv;
  std::string pub;
  std::string address;
  std::uint32_t index = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wallet::derive_path_key(wallet::wallet_key_path(1, index++ % 100), priv, pub, address));
  }
  wallet::reset_wallet_fields();
}
BENCHMARK(BM_DerivePathKey)->Unit(benchmark::kMicrosecond);

// The worst case over 1002 own addresses (6 accounts x 167 indices), the last one searched before the identity key,
// searched again and again in one loaded wallet. Only the first search walks the addresses: every later one is a
// look-up in the search's index plus the derivation of the key found, which is what this times; the walk itself is
// BM_FindKeyForAddress1000Cold.
void BM_FindKeyForAddress1000Warm(benchmark::State& state) {
  const wallet::wallet_lock lock = wallet::lock_wallet();
  load_bench_wallet({166, 166, 166, 166, 166, 166});
  platform::secret_string priv, found_priv;
  std::string pub, found_pub;
  std::string target;
  wallet::derive_path_key(wallet::wallet_key_path(5, 166), priv, pub, target);
  wallet::hash160_bytes hash{};
  for (auto _ : state) {
    if (!wallet::find_key_for_address(target, found_priv, found_pub, hash) || found_pub != pub) {
      state.SkipWithError("own address not found");
    }
  }
  wallet::reset_wallet_fields();
}
BENCHMARK(BM_FindKeyForAddress1000Warm)->Unit(benchmark::kMicrosecond);

// The same worst case right after a load: nothing of the search is cached yet, only the master key.
void BM_FindKeyForAddress1000Cold(benchmark::State& state) {
  const wallet::wallet_lock lock = wallet::lock_wallet();
  load_bench_wallet({166, 166, 166, 166, 166, 166});
  platform::secret_string priv;
  std::string pub;
  std::string target;
  wallet::hash160_bytes hash{};
  for (auto _ : state) {
    state.PauseTiming();
    wallet::wipe_hd_cache();
    wallet::derive_path_key(wallet::wallet_key_path(5, 166), priv, pub, target);
    state.ResumeTiming();
    std::string expected_pub = pub;
    if (!wallet::find_key_for_address(target, priv, pub, hash) || pub != expected_pub) {
      state.SkipWithError("own address not found");
    }
  }
  wallet::reset_wallet_fields();
}
BENCHMARK(BM_FindKeyForAddress1000Cold)->Unit(benchmark::kMillisecond);

// The yardstick for the search: 1000 compressed public keys from 1000 private keys with libsecp256k1 alone.
void BM_Secp256k1PublicKeys1000(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN);
  std::vector<std::array<unsigned char, 32>> keys(1000);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    keys[i].fill(0x42);
    keys[i][30] = static_cast<unsigned char>(i >> 8);
    keys[i][31] = static_cast<unsigned char>(i);
  }
  for (auto _ : state) {
    for (const auto& key : keys) {
      secp256k1_pubkey point;
      unsigned char out[33];
      std::size_t length = sizeof out;
      if (secp256k1_ec_pubkey_create(ctx, &point, key.data()) != 1 ||
          secp256k1_ec_pubkey_serialize(ctx, out, &length, &point, SECP256K1_EC_COMPRESSED) != 1) {
        state.SkipWithError("libsecp256k1 refused a key");
      }
      benchmark::DoNotOptimize(out);
    }
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_Secp256k1PublicKeys1000)->Unit(benchmark::kMillisecond);

// Signing every input of a 10-input, 2-output payment and writing it out.
void BM_SignTenInputTransaction(benchmark::State& state) {
  std::vector<wallet::tx_input> inputs;
  {
    const wallet::wallet_lock lock = wallet::lock_wallet();
    load_bench_wallet({});
    for (std::uint32_t i = 0; i < 10; ++i) {
      wallet::tx_input in;
      in.txid = std::string(62, 'a') + "0" + std::to_string(i);
      in.vout = static_cast<std::int32_t>(i);
      in.satoshis = 1000 + i;
      std::string address;
      wallet::derive_path_key(wallet::wallet_key_path(1, i), in.priv, in.pub, address);
      wallet::decode_address(address, in.hash160);
      inputs.push_back(std::move(in));
    }
    wallet::reset_wallet_fields();
  }
  const std::vector<wallet::tx_output> outputs = {{6000, wallet::p2pkh_script(inputs[0].hash160)},
                                                  {3900, wallet::p2pkh_script(inputs[1].hash160)}};
  for (auto _ : state) {
    for (auto& in : inputs) {
      if (!wallet::sign_input(in, inputs, outputs, in.hash160, in.priv.view(), in.pub)) {
        state.SkipWithError("signing failed");
      }
    }
    benchmark::DoNotOptimize(wallet::serialize_tx(inputs, outputs, false));
  }
}
BENCHMARK(BM_SignTenInputTransaction)->Unit(benchmark::kMillisecond);

}  // namespace
