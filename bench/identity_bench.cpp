// Costs of sealing a call message to a peer's identity key and opening it again.
#include <benchmark/benchmark.h>

#include <string>

#include "identity/ecies.hpp"
#include "wallet/hd_keys.hpp"

namespace {

const std::string receiver_priv = "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e5349553";

void BM_EciesSealAndOpen(benchmark::State& state) {
  std::string receiver_pub;
  if (!wallet::pubkey_from_privkey(receiver_priv, receiver_pub)) state.SkipWithError("no public key");
  const std::string message(300, 'm');
  std::string sealed;
  std::string opened;
  for (auto _ : state) {
    if (!identity::ecies_seal(message, receiver_pub, sealed) || !identity::ecies_open(sealed, receiver_priv, opened) ||
        opened != message) {
      state.SkipWithError("seal or open failed");
    }
  }
}
BENCHMARK(BM_EciesSealAndOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
