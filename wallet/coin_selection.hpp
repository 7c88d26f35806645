#pragma once
// Input gathering before a send, and the two builders that pick inputs from the gathered candidates, add change
// and compute the fee. The offer-lock file of the gallery feature is read (and pruned of spent entries) here.
// Every function expects wallet_mutex to be held; none signs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "wallet/address.hpp"
#include "wallet/transaction.hpp"
#include "wallet/utxo.hpp"

namespace wallet {

inline constexpr const char* build_failed_text = "failed to build transaction.";
inline constexpr const char* nothing_to_pay_text = "nothing to pay.";
inline constexpr const char* invalid_output_text = "invalid inscription output.";
inline constexpr const char* forced_input_failed_text = "could not include inscription input.";
inline constexpr std::int64_t payment_fee_rate = 100;      // satoshis per 1000 bytes
inline constexpr std::size_t max_unconfirmed_inputs = 20;  // per transaction
inline constexpr std::size_t change_output_reserve = 34;   // bytes kept for a change output while selecting

// "insufficient funds. Need <need> sats, you have <have> in your Keldra wallet."
std::string insufficient_funds_text(std::int64_t need, std::int64_t have);

std::string offer_locks_path();
void load_offer_locks(std::vector<std::string>& list);
void save_offer_locks(const std::vector<std::string>& list);
std::string outpoint_underscore_key(const std::string& txid, std::int32_t vout);
// Drops entries whose outpoint is spent; when any was dropped, the file is read afresh, pruned the same way and
// replaced, and `list` becomes what was written.
void prune_offer_locks(std::vector<std::string>& list);

bool is_last_broadcast_txid(const std::string& txid);

struct gathering_state {
  std::vector<tx_input>& candidates;
  std::int64_t& total;
  std::vector<std::string> offer_locks;
  std::unordered_set<std::string> listed;  // outpoint keys of the candidates, in both byte orders, lower case
};
void add_candidate_input(gathering_state& state, const utxo& coin, std::string_view priv_hex, const std::string& pub_hex,
                         const hash160_bytes& hash, const std::string& address);
void add_pending_change_inputs(gathering_state& state);
bool gather_spendable_inputs(std::vector<tx_input>& candidates, std::int64_t& total, std::string& error);

bool build_payment_tx(std::vector<tx_input>& inputs, std::vector<tx_output>& outputs, const hash160_bytes& payee,
                      const hash160_bytes& change, std::int64_t amount, const std::string& data, std::int64_t& fee,
                      std::string& error);
bool build_tx_for_outputs(std::vector<tx_input>& inputs, std::vector<tx_output>& outputs, const hash160_bytes& change,
                          const std::vector<tx_output>& wanted, std::int64_t& fee, std::string& error,
                          std::size_t forced_count, std::int64_t rate);
bool try_include_input(std::vector<tx_input>& selection, const std::vector<tx_output>& outputs, std::int64_t& total,
                       const tx_input& coin);

// OP_FALSE OP_RETURN and one push of the data.
bytes data_output_script(const std::string& data);

}  // namespace wallet
