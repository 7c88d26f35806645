#pragma once
// An unspent coin as the chain services and the coin state know it.
#include <cstdint>
#include <string>

namespace wallet {

struct utxo {
  std::string txid;  // 64 hex digits
  std::int32_t vout = 0;
  std::int64_t satoshis = 0;
  std::int32_t height = 0;  // 0 for an unconfirmed coin, -1 when the service gave none
};

}  // namespace wallet
