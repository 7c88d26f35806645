#pragma once
// Coins kept out of spending and out of the balance as possible inscriptions or tokens, and the ordinals API as a
// second source of plain coins.
//
// The protection rule is one of size and time: a coin of exactly 1 satoshi is protected. The test that knows the
// coin's address always applies it; the one that does not applies it only within ord_protect_window_ns after a
// store of refresh results. The flag and its time are coin state under wallet_mutex.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wallet/utxo.hpp"
#include "wallet/woc_client.hpp"

namespace wallet {

inline constexpr std::int64_t ord_protect_window_ns = 20'000'000'000;
inline constexpr std::int64_t ord_protected_satoshis = 1;
inline constexpr int ord_list_timeout = 20;

// Set by every store of refresh results, cleared when a wallet is connected or disconnected; the time is that of
// coin_clock_ns. Guarded by wallet_mutex.
extern bool ord_api_failed;
extern std::int64_t ord_api_failed_at;

// "https://<host>/api" of the network in force.
std::string ord_api_base();

// Every call (fetch_ok is always false on the program's roads) sets the flag and its time to now. Caller holds
// wallet_mutex.
void store_protected_outpoints(const std::string& address, const outpoint_key_set& outpoints, bool fetch_ok);
// Exactly the 1-satoshi coins. Caller holds wallet_mutex.
bool coin_is_protected_for_address(const std::string& address, const utxo& coin);
// A 1-satoshi coin while the flag is set and less than the window old. Caller holds wallet_mutex.
bool coin_is_protected(const utxo& coin);

// The ordinal origin of one output: "origin" when it is a text, the "outpoint" text of "origin" when that is an
// object; else empty. false in ok when an origin object's "outpoint" is present but not a text.
std::string txo_origin_outpoint(const nlohmann::json& output, bool* ok = nullptr);
// An object holding "insc", "map", "bsv20" or "bsv21" with an object value.
bool has_inscription_data(const nlohmann::json& value);
bool txo_is_ordinal(const nlohmann::json& output);

// The plain coins of an "/txos/address/<A>/unspent" reply body, replacing the list: true when at least one coin
// of more than 1 satoshi, without inscription or token data, was read. A reply that is not an array, or an element
// whose "txid" (or whose origin's "outpoint") is present but not a text, gives false.
bool parse_plain_coins(const std::string& body, std::vector<utxo>& list);
// The same from the ordinals API (20 s, up to four attempts on 429). No lock.
bool fetch_plain_coins_gorillapool(const std::string& address, std::vector<utxo>& list);

}  // namespace wallet
