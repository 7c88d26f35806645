/*
 * Pays an address in a loop of attempts, each of which refreshes stale addresses, gathers coins,
 * builds, signs and broadcasts. send_state carries what must outlast an attempt: the txid, inputs
 * and outputs of the last broadcast, the fee and whether a refresh was forced. A reported failure
 * does not prove that the payment failed, so the code looks for that txid on the chain before it
 * tries other coins. Conflicts and missing inputs mark the coins as spent, so that the next
 * attempt chooses differently.
 */
#include "wallet/send.hpp"

#include "identity/wallet_status.hpp"
#include "wallet/arc_client.hpp"
#include "wallet/broadcast.hpp"
#include "wallet/broadcast_record.hpp"
#include "wallet/chain_http.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_refresh.hpp"
#include "wallet/coin_selection.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/woc_client.hpp"

namespace wallet {

namespace send_test_hooks {
void (*before_signing)(std::vector<tx_input>& inputs) = nullptr;
}  // namespace send_test_hooks

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Before the first broadcast `local_txid` is empty, so the shape test fails and no lookup is made.
bool on_chain(const send_state& send) { return is_hex64(send.local_txid) && tx_exists_on_chain(send.local_txid); }

std::string on_chain_success(send_state& send) { return report_spend_result(send, success_if_on_chain(send)); }

bool sign_all(std::vector<tx_input>& inputs, const std::vector<tx_output>& outputs) {
  for (tx_input& input : inputs) {
    const platform::secret_string priv = input.priv;
    if (!sign_input(input, inputs, outputs, input.hash160, priv.view(), input.pub)) return false;
  }
  return true;
}

}  // namespace

// Does not ask the chain itself: it checks only the shape of the txid, then records the
// transaction and words the reply. Callers test on_chain first.
std::string success_if_on_chain(send_state& send) {
  if (!is_hex64(send.local_txid)) return "";
  last_sent_txid = send.local_txid;
  record_broadcast_tx(send.sent_inputs, send.sent_outputs, send.local_txid, send.change);
  return "success: " + send.local_txid;
}

std::string report_spend_result(const send_state& send, const std::string& result) {
  if (starts_with(result, "success")) identity::emit_balance_event(send.amount + send.fee);
  return result;
}

std::string send_to_address(const std::string& address, std::int64_t satoshis, const std::string& data) {
  auto lock = lock_wallet();
  if (!load_wallet()) return no_wallet_loaded_text;
  if (satoshis <= 0) return amount_not_positive_text;
  // No payment can be larger than all the money there is; with the fee added, such a sum would overflow.
  if (satoshis > max_money_satoshis) return amount_too_large_text;
  send_state send;
  send.amount = satoshis;
  if (!decode_address(address, send.payee)) return not_p2pkh_text;
  std::string error;
  // Chosen once, before the loop, so all attempts send their change to the same address.
  if (!choose_change_address(send.change, error)) return "error: " + error;

  for (int attempt = 0; attempt < send_attempts; ++attempt) {
    if (!refresh_stale_addresses(lock, error)) return "error: " + error;
    std::vector<tx_input> inputs;
    std::int64_t total = 0;
    if (!gather_spendable_inputs(inputs, total, error)) {
      if (on_chain(send)) return on_chain_success(send);
      if (send.forced_refresh_made) return wallet_empty_text;
      send.forced_refresh_made = true;
      // Backdating each entry by the full expiry time makes it count as stale, so
      // refresh_stale_addresses fetches it again in the next attempt. The flag allows this once; a
      // second empty gathering reports an empty wallet.
      for (address_utxo_entry& entry : address_utxo_cache) entry.fetched_at = coin_clock_ns() - address_expire_ns;
      continue;
    }
    std::vector<tx_output> outputs;
    std::int64_t fee = 0;
    if (!build_payment_tx(inputs, outputs, send.payee, send.change, satoshis, data, fee, error)) {
      if (on_chain(send)) return on_chain_success(send);
      if (attempt == send_attempts - 1) return "error: " + error;
      continue;
    }
    // Stored only after a successful build, so a failed one leaves the fee of the earlier attempt
    // in place for on_chain_success.
    send.fee = fee;
    if (send_test_hooks::before_signing != nullptr) send_test_hooks::before_signing(inputs);
    if (!sign_all(inputs, outputs)) {
      // An earlier attempt's transaction may have reached the chain after all: then the payment is made.
      if (on_chain(send)) return on_chain_success(send);
      return signing_failed_text;
    }

    std::string result;
    broadcast_tx(result, inputs, outputs, send.change, &send.local_txid);
    // Kept together with `local_txid`, because a later attempt that finds this transaction on the
    // chain records it from these copies after its own `inputs` have changed.
    send.sent_inputs = inputs;
    send.sent_outputs = outputs;
    if (starts_with(result, "success")) return report_spend_result(send, result);
    if (result.find(nothing_was_sent_words) != std::string::npos) return result;
    // Has to come before the retries below: paying again from other coins while this transaction
    // is on the chain would pay the destination twice.
    if (on_chain(send)) return on_chain_success(send);
    if (is_conflict_error(result)) {
      mark_inputs_spent_and_expire(inputs);
      continue;
    }
    if (is_missing_inputs_error(result)) {
      for (const tx_input& input : inputs) mark_outpoint_spent(input.txid, input.vout);
      prune_spent_from_cache();
      // The rescan's own failure is not fatal, unless another wallet is loaded now.
      if (!rescan_via_gorillapool(lock, error) && error == wallet_changed_text) return "error: " + error;
      continue;
    }
    return result;
  }
  if (on_chain(send)) return on_chain_success(send);
  return retries_used_up_text;
}

}  // namespace wallet
