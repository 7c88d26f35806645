#pragma once
// The chain as the public WhatsOnChain API shows it: an address's unspent coins (three lists, merged), the coins
// its own unconfirmed transactions already spend, its balance, and whether a transaction is known. Every URL
// begins with the WhatsOnChain base of the network settings (".../v1/bsv/main"). Nothing here keeps state or takes
// a lock: any thread, with or without wallet_mutex. The one exception is what each unconfirmed transaction
// spends, which is fetched once and then remembered under its own lock (see drop_mempool_spent_utxos).
//
// Amounts and indexes are range-checked before they become integers: a coin's "value" must be a whole number from
// 1 to max_money_satoshis, an index a number from 0 to 2^31 - 1; anything else is a malformed entry and yields no
// coin. Reply txids go into a URL only when they are 64 hex digits.
//
// Anyone can pay an address, so its coin lists and its unconfirmed history can be made as long as a reply may be
// (http_body_cap). They are read entry by entry (platform/json_list_walk.hpp) after the guarded parser's checks of
// depth and density, never built whole, and the refresh keeps its coins packed (wallet/coin_list.hpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "wallet/coin_list.hpp"
#include "wallet/utxo.hpp"

namespace wallet {

inline constexpr const char* bad_utxo_list_text = "bad utxo list";
inline constexpr const char* no_utxos_text = "no utxos";

// Time-outs in seconds, per request.
inline constexpr int woc_list_timeout = 10;          // "/unspent", "/unconfirmed/unspent", "/tx/<txid>" fallback
inline constexpr int woc_page_timeout = 20;          // each page of "/unspent/all"
inline constexpr int woc_history_timeout = 15;       // "/unconfirmed/history"
inline constexpr int woc_txs_timeout = 25;           // POST "/txs", two attempts
inline constexpr int woc_balance_timeout = 8;
inline constexpr int woc_exists_timeout = 25;        // tx_exists_on_chain
inline constexpr int woc_lookup_timeout = 12;        // tx_lookup_status
inline constexpr int woc_hex_probe_timeout = 2;      // tx_hex_available
inline constexpr int woc_max_pages = 40;
inline constexpr std::size_t woc_history_limit = 1000;
inline constexpr std::size_t woc_txs_batch = 20;

// tx_lookup_status answers.
inline constexpr int tx_found = 0;
inline constexpr int tx_not_found = 1;  // the service said 404
inline constexpr int tx_status_unknown = 2;

using outpoint_key_set = std::unordered_set<std::string>;

// "https://<host>/v1/bsv/main" of the network in force.
std::string woc_api_base();

// Appends the coins of a list reply (an array, or an object whose "result" is one). False when the value holds no
// list; true also for an empty one.
bool parse_utxo_list(const nlohmann::json& value, std::vector<utxo>& list);
// The same for a reply's text, read entry by entry rather than parsed whole (a list may hold any number of junk
// coins): the coins parse_utxo_list gives for the parsed text, in order, and false with nothing appended for a text
// the guarded parser refuses (depth, memory for its size) or that holds no list. next_page_token, when given,
// receives the reply's "nextPageToken" text (empty when absent or not text); is_json whether the text was JSON
// within the parser's bounds (a false read of JSON means that it holds no list).
bool read_utxo_list(std::string_view body, std::vector<utxo>& list, std::string* next_page_token = nullptr,
                    bool* is_json = nullptr);
// One list: GET the URL (10 s) and append its coins. "bad utxo list" when the reply holds none.
bool fetch_utxo_list(const std::string& url, std::vector<utxo>& list, std::string& error);
// "/address/<A>/unspent/all", page by page (at most 40 requests), appending every page's coins.
bool fetch_all_unspent_paged(const std::string& address, std::vector<utxo>& list, std::string& error);
// The three lists merged (largest first, each outpoint once in either txid byte order), then, when asked, without
// the coins the address's unconfirmed transactions spend. confirmed_ok tells whether a confirmed list answered.
bool fetch_address_utxos(const std::string& address, std::vector<utxo>& list, std::string& error,
                         bool drop_mempool_spent, bool* confirmed_ok = nullptr);
// The same into a packed list (the coin refresh's form): under a flood of dust a list is tens of thousands of coins.
bool fetch_address_coins(const std::string& address, coin_list& coins, std::string& error, bool drop_mempool_spent,
                         bool* confirmed_ok = nullptr);
// Removes from the list the coins that the address's unconfirmed transactions spend. Never fails its caller. The
// history is read every time; the inputs of a transaction are asked for only the first time it is listed.
void drop_mempool_spent_utxos(const std::string& address, std::vector<utxo>& list);
// Forgets the remembered inputs (part of the wallet wipe).
void forget_mempool_inputs();

// The keys of an input's outpoint in both txid byte orders, of every input of a transaction, and the test.
void add_spent_input_outpoint(outpoint_key_set& keys, const nlohmann::json& input);
void add_tx_input_outpoints(outpoint_key_set& keys, const nlohmann::json& tx);
bool outpoint_in_set(const outpoint_key_set& keys, const utxo& coin);

// The txids of an unconfirmed-history reply, in order: 64 hex digits each, at most woc_history_limit. Empty for
// a reply that is not a history list.
std::vector<std::string> history_txids(const nlohmann::json& value);
// The same read from the reply's text entry by entry; empty also for a text the guarded parser refuses.
std::vector<std::string> history_txids_of_text(std::string_view body);
// The transactions of a "/txs" reply: the reply itself when it is an array, else its "txs" when that is one.
const nlohmann::json* txs_reply_list(const nlohmann::json& value);
// The balance in a "/balance" reply body: confirmed plus unconfirmed, at least 0; -1 when the reply is unreadable,
// confirmed is negative, or an amount lies outside +-max_money_satoshis.
std::int64_t balance_of_reply(const std::string& body);

bool tx_exists_on_chain(const std::string& txid);
// tx_found, tx_not_found (an explicit 404) or tx_status_unknown.
int tx_lookup_status(const std::string& txid);
bool tx_hex_available(const std::string& txid);
// Satoshis, or -1 on any failure.
std::int64_t fetch_address_balance(const std::string& address);

}  // namespace wallet
