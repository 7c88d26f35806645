#pragma once
// Phone payments: each call message and greeting is a small transaction (1 satoshi to the destination, 1 to a
// second address, the payload in an OP_FALSE OP_RETURN output, change) paid from a pool of ready coins. The pool
// holds confirmed coins and the unconfirmed outputs of the wallet's own coin splits; a fast payment reserves its
// coins in an in-flight set and broadcasts with wallet_mutex released. Pool state is guarded by wallet_mutex.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "wallet/transaction.hpp"
#include "wallet/utxo.hpp"

namespace wallet {

inline constexpr const char* wallet_not_connected_text =
    "error: Keldra wallet not connected. Create or Restore in Keldra, then Connect in the app.";
inline constexpr const char* empty_payload_text = "error: empty phone payload.";
inline constexpr const char* phone_address_failed_text = "error: phone address decode failed.";
inline constexpr const char* waiting_for_coin_text = "hold: waiting for a confirmed coin";
inline constexpr const char* fast_broadcast_failed_reply = "error: broadcast failed";

inline constexpr std::int64_t phone_fee_rate = 100;
inline constexpr std::int64_t phone_payload_overhead = 320;  // bytes of a phone transaction besides the payload
inline constexpr std::int64_t phone_need_margin = 20;
inline constexpr std::int64_t pool_empty_interval_ns = 8'000'000'000;
inline constexpr std::int64_t pool_interval_ns = 30'000'000'000;
inline constexpr std::int64_t split_coin_usable_max = 6000;
inline constexpr std::size_t phone_max_coins = 4;
// A payment refused because a coin of it was spent already is paid once more, from other coins.
inline constexpr int phone_payment_attempts = 2;

extern std::vector<tx_input> phone_coin_pool;
extern std::vector<tx_input> split_change_coins;
extern std::unordered_set<std::string> inflight_outpoints;
extern std::unordered_set<std::string> own_split_txids;
extern std::int64_t pool_refreshed_at;

std::string send_phone_payload(const std::string& destination, const std::string& payload, bool careful,
                               const std::string& second_address);
bool refresh_phone_pool(std::string& text, bool forced);
void prune_phone_pool();
bool is_own_split_txid(const tx_input& coin);
// A fast payment is broadcasting a transaction that spends the coin (either byte order of its txid): every
// selection, of any kind of send, takes it as spent until that broadcast is over. Caller holds wallet_mutex.
bool outpoint_in_flight(const std::string& txid, std::int32_t vout);
bool phone_coin_usable(const tx_input& coin);
bool select_phone_coins(std::vector<tx_input>& out, std::int64_t need);
bool select_unconfirmed_phone_coins(std::vector<tx_input>& out, std::int64_t need, std::string& text);
bool is_own_receive_address(const std::string& address);
bool adopt_coin(const std::string& address, const utxo& coin, tx_input& out);
std::int64_t phone_payment_need(std::size_t payload_size, bool has_second);
// Empties the four containers and the refresh time (part of the wallet wipe).
void clear_phone_pool_state();

namespace phone_payment_test_hooks {
// Run with wallet_mutex released, just before and just after a fast payment's broadcast.
extern void (*before_fast_broadcast)();
extern void (*after_fast_broadcast)();
}  // namespace phone_payment_test_hooks

}  // namespace wallet
