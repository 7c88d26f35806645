#pragma once
// What a successful broadcast leaves behind: its inputs marked spent, the last broadcast remembered, and its own
// outputs kept as change coins with their keys until the chain lists them. Also the import of a known
// transaction's own outputs, and the address change is paid to. Everything here runs with wallet_mutex held.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wallet/address.hpp"
#include "wallet/transaction.hpp"

namespace wallet {

inline constexpr const char* change_address_undecodable_text = "keldra address decode failed.";
inline constexpr const char* change_on_house_oracle_text = "change would land on a house oracle.";
inline constexpr int import_tx_timeout = 25;

// Records a broadcast transaction. Recording the same transaction again changes nothing further.
void record_broadcast_tx(const std::vector<tx_input>& inputs, const std::vector<tx_output>& outputs,
                         const std::string& txid, const std::optional<hash160_bytes>& change_hash = std::nullopt);
// One output of a transaction document, as the import reads it.
struct document_output {
  std::int32_t index = 0;
  std::int64_t satoshis = 0;            // 1 to max_money_satoshis
  std::vector<std::string> addresses;  // "scriptPubKey"'s "addresses" texts, then its "address" text
};
// The outputs of a transaction document ("vout") that carry an amount and a script object; false when the
// document has no output list. The index is "n" when that is an integer (0 to 2^31 - 1), else the position; the
// amount is "satoshis", else "value" (above 1000 taken as satoshis, else as coins), rounded half away from zero.
bool document_outputs(const nlohmann::json& document, std::vector<document_output>& out);

// Fetches a transaction and keeps its unspent outputs to own addresses as change coins; true when one was added.
bool import_own_outputs_of_tx(const std::string& txid);
// The hash change is paid to: the main address's, unless that is a house oracle, then the first receive address
// that is not one. False with one of the texts above.
bool choose_change_address(hash160_bytes& hash_out, std::string& error);
// The hash belongs to the wallet: the further hash, an input's, the main address's, or (HD) a receive address's
// or the identity address's.
bool hash160_is_ours(const hash160_bytes& hash, const std::vector<tx_input>& inputs,
                     const std::optional<hash160_bytes>& further = std::nullopt);

}  // namespace wallet
