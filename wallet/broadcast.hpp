#pragma once
// The two ways a signed transaction leaves the program. broadcast_tx (careful: service host, explorer, ARC, with
// probes; records its success) runs under wallet_mutex; fast_broadcast (one short try at the service host on a
// kept connection, one at the explorer, no probes; records nothing) runs without it.
#include <optional>
#include <string>
#include <vector>

#include "wallet/address.hpp"
#include "wallet/transaction.hpp"

namespace wallet {

inline constexpr const char* serialize_failed_text = "error: serialize failed.";
inline constexpr const char* already_spent_text =
    "error: that coin is already spent in an unconfirmed transaction. Nothing was sent.";
inline constexpr const char* network_refused_text =
    "error: the network did not take that transaction. Nothing was sent.";
inline constexpr const char* broadcast_failed_prefix = "error: broadcast failed: ";
inline constexpr const char* fast_broadcast_failed_text = "broadcast failed";
inline constexpr const char* nothing_was_sent_words = "Nothing was sent";

inline constexpr int service_submit_timeout = 2;  // careful broadcaster at the service host
inline constexpr int explorer_submit_timeout = 60;
inline constexpr int fast_submit_timeout = 6;
inline constexpr int fast_explorer_timeout = 8;
inline constexpr int resubmit_timeout = 6;
inline constexpr int probe_count = 4;
inline constexpr int probe_pause_ms = 400;

// The txid of the last transaction this program broadcast successfully. Guarded by wallet_mutex.
extern std::string last_sent_txid;

struct broadcast_context {
  std::string local_txid;
  std::vector<tx_input> inputs;
  std::vector<tx_output> outputs;
  std::optional<hash160_bytes> change_hash;
};

std::string submission_body(const std::string& raw_hex);
bool reply_ok(const std::string& reply);
std::string parse_broadcast_txid(const std::string& reply);
std::string on_broadcast_success(const broadcast_context& context, std::string& result, const std::string& reported);
std::string broadcast_tx(std::string& result, const std::vector<tx_input>& inputs, const std::vector<tx_output>& outputs,
                         const std::optional<hash160_bytes>& change_hash, std::string* txid_out);
bool fast_broadcast(const std::string& raw_hex, const std::string& expected_txid, std::string& txid_out,
                    std::string& error);
void resubmit_to_service(const std::string& raw_hex);

namespace broadcast_test_hooks {
// Called instead of starting the detached re-submission thread when set (tests count the hand-overs).
extern void (*on_resubmit)(const std::string& raw_hex);
}  // namespace broadcast_test_hooks

}  // namespace wallet
