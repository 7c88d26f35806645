#pragma once
// Paying an address out of the bound wallet: gather, build, sign and broadcast carefully, with up to three
// attempts that learn from conflicts and missing inputs. Takes wallet_mutex itself for the whole send.
#include <cstdint>
#include <string>
#include <vector>

#include "wallet/address.hpp"
#include "wallet/transaction.hpp"

namespace wallet {

inline constexpr const char* no_wallet_loaded_text = "error: no Veltrio Keldra wallet. Use keldra create first.";
inline constexpr const char* amount_not_positive_text = "error: amount must be positive.";
inline constexpr const char* amount_too_large_text = "error: amount is larger than the money supply.";
inline constexpr const char* not_p2pkh_text = "error: destination is not a legacy P2PKH address.";
inline constexpr const char* wallet_empty_text = "error: you have 0 in your Keldra wallet.";
inline constexpr const char* signing_failed_text = "error: signing failed.";
inline constexpr const char* retries_used_up_text = "error: broadcast failed after retry.";
inline constexpr int send_attempts = 3;

struct send_state {
  hash160_bytes payee{};
  hash160_bytes change{};
  std::int64_t amount = 0;
  std::string local_txid;
  std::vector<tx_input> sent_inputs;
  std::vector<tx_output> sent_outputs;
  std::int64_t fee = 0;
  bool forced_refresh_made = false;
};

// `data`, when not empty, goes into an OP_FALSE OP_RETURN output of value 0.
std::string send_to_address(const std::string& address, std::int64_t satoshis, const std::string& data);
std::string success_if_on_chain(send_state& send);
std::string report_spend_result(const send_state& send, const std::string& result);

namespace send_test_hooks {
// Called with an attempt's inputs just before they are signed. Tests only.
extern void (*before_signing)(std::vector<tx_input>& inputs);
}  // namespace send_test_hooks

}  // namespace wallet
