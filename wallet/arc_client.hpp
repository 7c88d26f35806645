#pragma once
// ARC, the third broadcaster: submitting a raw transaction and classifying ARC's answer by its transaction status,
// and asking whether ARC saw a transaction refused as a double spend. Also the two tests every sender reads a
// broadcaster's error text with. The network operations touch no shared state.
#include <string>
#include <vector>

#include "wallet/transaction.hpp"

namespace wallet {

inline constexpr const char* arc_bad_response_text = "bad arc response";
inline constexpr const char* arc_no_txid_text = "arc did not return a txid";
inline constexpr const char* arc_not_confirmed_text = "broadcast did not confirm";
inline constexpr int arc_broadcast_timeout = 60;  // two attempts, the second only after a 429
inline constexpr int arc_status_timeout = 12;

// "https://<host>/v1/tx" of the network in force.
std::string arc_tx_url();

// POSTs {"rawTx": hex}. True when ARC's status says it took the transaction; otherwise the error text is the
// HTTP client's, ARC's status (with its extraInfo), its missing-inputs text, or one of the texts above.
bool arc_broadcast(const std::string& raw_tx_hex, const std::string& local_txid, std::string& error);
// The classification of a 2xx reply body, as arc_broadcast does it after a successful request.
bool arc_reply_accepted(const std::string& body, const std::string& local_txid, std::string& error);
// ARC's status of the txid mentions a double spend or an orphan. Every failure answers false.
bool arc_reports_conflict(const std::string& txid);

// A conflict with another spend: "mempool-conflict", "double_spend", "double spend" or "seen_in_orphan", in any
// case. A transaction the network already knows ("txn-already-known", "txn-already-in-mempool") is no conflict: it
// went through.
bool is_conflict_error(const std::string& text);
// The network knows the transaction already: "txn-already-known" or "txn-already-in-mempool", in any case.
bool is_already_known_error(const std::string& text);
// Inputs the network does not know: "Missing inputs", "missing inputs" or "missingorspent", case as written.
bool is_missing_inputs_error(const std::string& text);

// After a refused spend: marks every input spent (both byte orders, the spent file saved), drops spent coins from
// the address caches and makes every cached list stale, so the next gathering of inputs asks the chain again.
// Caller holds wallet_mutex.
void mark_inputs_spent_and_expire(const std::vector<tx_input>& inputs);

}  // namespace wallet
