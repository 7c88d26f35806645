#include "wallet/woc_client.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/json_access.hpp"
#include "platform/json_list_walk.hpp"
#include "platform/network_settings.hpp"
#include "wallet/chain_http.hpp"
#include "wallet/coin_list.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/service_host.hpp"
#include "wallet/text.hpp"

namespace wallet {
namespace {

using nlohmann::json;

constexpr std::int64_t max_index = std::numeric_limits<std::int32_t>::max();

// A text member, or nullptr when absent or of another type.
const std::string* text_member(const json& object, const char* key) {
  const json* value = platform::member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The outpoints each unconfirmed transaction spends, by its txid. A transaction's inputs are part of what its txid
// hashes, so they never change: each is asked for and parsed once, however often the history that lists it is read
// again (during a call it grows by one transaction per payment and is read on every coin refresh). Held in binary:
// under a flood every junk payment to the address is such a transaction.
using outpoint_id_set = std::unordered_set<outpoint_id, outpoint_id_hash>;
struct mempool_input_cache {
  std::mutex mutex;
  std::unordered_map<txid_bytes, std::vector<outpoint_id>, txid_bytes_hash> inputs_by_txid;
};

mempool_input_cache& mempool_inputs() {
  static mempool_input_cache cache;
  return cache;
}

// Past this many transactions the cache starts again rather than grow with a wallet's whole history.
constexpr std::size_t mempool_input_cache_limit = 4 * woc_history_limit;

// The outpoint an input spends; false when it names none that a listed coin could have (a listed coin's txid is
// 64 hex digits).
bool input_outpoint(const json& input, outpoint_id& id) {
  if (!input.is_object()) return false;
  const std::string* txid = text_member(input, "txid");
  if (txid == nullptr) return false;
  std::int64_t vout = 0;
  if (const json* given = platform::member(input, "vout"); given != nullptr && given->is_number()) {
    const auto number = json_number_truncated(*given, 0, max_index);
    if (!number) return false;  // no output of ours has such an index
    vout = *number;
  }
  return outpoint_of(utxo{*txid, static_cast<std::int32_t>(vout), 0, 0}, id);
}

// Adds the outpoints of the transaction's inputs to spent and, when they are to be remembered (txid given),
// remembers them under the txid.
void note_tx_inputs(const json& tx, outpoint_id_set& spent, const std::string* remember_as) {
  if (!tx.is_object()) return;
  const json* inputs = platform::member(tx, "vin");
  if (inputs == nullptr || !inputs->is_array()) return;
  std::vector<outpoint_id> ids;
  for (const json& input : *inputs) {
    outpoint_id id;
    if (!input_outpoint(input, id)) continue;
    spent.insert(id);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  txid_bytes key{};
  if (remember_as == nullptr || !txid_of_text(*remember_as, key)) return;
  mempool_input_cache& cache = mempool_inputs();
  std::lock_guard lock(cache.mutex);
  if (cache.inputs_by_txid.size() >= mempool_input_cache_limit) cache.inputs_by_txid.clear();
  ids.shrink_to_fit();
  cache.inputs_by_txid[key] = std::move(ids);
}

// Adds the remembered inputs of the transaction to the set; false when it is not remembered.
bool recall_tx_inputs(const std::string& txid, outpoint_id_set& spent) {
  txid_bytes key{};
  if (!txid_of_text(txid, key)) return false;
  mempool_input_cache& cache = mempool_inputs();
  std::lock_guard lock(cache.mutex);
  const auto found = cache.inputs_by_txid.find(key);
  if (found == cache.inputs_by_txid.end()) return false;
  spent.insert(found->second.begin(), found->second.end());
  return true;
}

// The list of a coin-list reply: the value itself when it is an array, else its "result" when that is one.
const json* coin_array(const json& value) {
  if (value.is_array()) return &value;
  const json* result = platform::member(value, "result");
  return result != nullptr && result->is_array() ? result : nullptr;
}

// One entry of a coin list; false when it yields no coin.
bool coin_of_entry(const json& entry, utxo& coin) {
  if (!entry.is_object()) return false;
  const json* in_mempool = platform::member(entry, "isSpentInMempoolTx");
  if (in_mempool != nullptr && in_mempool->is_boolean() && in_mempool->get<bool>()) return false;

  const std::string* txid = text_member(entry, "tx_hash");
  if (txid == nullptr) txid = text_member(entry, "txid");
  if (txid == nullptr || !is_hex64(*txid)) return false;

  // The index: "tx_pos", else "vout", else 0. A number outside an output index's range is a malformed entry.
  std::int64_t vout = 0;
  const json* position = platform::member(entry, "tx_pos");
  if (position == nullptr || !position->is_number()) position = platform::member(entry, "vout");
  if (position != nullptr && position->is_number()) {
    const auto number = json_number_truncated(*position, 0, max_index);
    if (!number) return false;
    vout = *number;
  }

  // Only a whole "value" counts; a fraction gives 0, which is no coin.
  const json* value = platform::member(entry, "value");
  if (value == nullptr) return false;
  const auto satoshis = json_integer_in(*value, 1, max_money_satoshis);
  if (!satoshis) return false;

  std::int64_t height = -1;
  if (const json* given = platform::member(entry, "height"); given != nullptr && given->is_number()) {
    height = json_number_truncated(*given, std::numeric_limits<std::int32_t>::min(), max_index).value_or(-1);
  }
  coin.txid = *txid;
  coin.vout = static_cast<std::int32_t>(vout);
  coin.satoshis = *satoshis;
  coin.height = static_cast<std::int32_t>(height);
  return true;
}

// The txid a history entry names, or nullptr: its "tx_hash" text, else its "txid" text.
const std::string* history_entry_txid(const json& entry) {
  if (!entry.is_object()) return nullptr;
  const std::string* txid = text_member(entry, "tx_hash");
  if (txid == nullptr) txid = text_member(entry, "txid");
  return txid;
}

// The members of a coin-list entry that coin_of_entry reads.
constexpr std::array<std::string_view, 7> coin_entry_keys = {"isSpentInMempoolTx", "tx_hash", "txid", "tx_pos",
                                                             "vout",              "value",   "height"};
constexpr std::array<std::string_view, 2> history_entry_keys = {"tx_hash", "txid"};
constexpr std::array<std::string_view, 1> page_keys = {"nextPageToken"};

std::string address_url(const std::string& address, const char* tail) {
  return woc_api_base() + "/address/" + address + tail;
}

bool tx_hex_found(const std::string& txid, int timeout, std::string& error) {
  std::string body;
  return chain_get(woc_api_base() + "/tx/" + txid + "/hex", body, error, timeout) && body.size() > 20;
}

// A coin of a list into a list of either form. Every coin of a list has a txid of 64 hex digits (coin_of_entry).
void add_coin(std::vector<utxo>& list, utxo&& coin) { list.push_back(std::move(coin)); }
void add_coin(std::vector<packed_coin>& list, utxo&& coin) {
  packed_coin packed;
  if (pack_coin(coin, packed)) list.push_back(packed);
}
bool outpoint_of_coin(const utxo& coin, outpoint_id& id) { return outpoint_of(coin, id); }
bool outpoint_of_coin(const packed_coin& coin, outpoint_id& id) {
  id = outpoint_of(coin);
  return true;
}

// What a coin-list reply read as: its coins, its page token, and whether it was JSON at all.
template <class List>
struct read_coin_list {
  bool read = false;
  List coins;
  std::string next_page_token;
  bool is_json = false;
};

template <class List>
read_coin_list<List> parse_coin_list(std::string_view body) {
  read_coin_list<List> out;
  if (!platform::json_text_within_limits(body)) return out;
  json top;
  // The whole value is read (a page token is a top member, and may follow the list): a fault anywhere in it
  // refuses the reply as the whole parse would.
  out.read = platform::walk_json_list(
      body, {coin_entry_keys, page_keys},
      [&](const json& entry) {
        utxo coin;
        if (coin_of_entry(entry, coin)) add_coin(out.coins, std::move(coin));
        return true;
      },
      &top, &out.is_json);
  if (!out.read) {
    out.coins.clear();
    return out;
  }
  if (const std::string* next = text_member(top, "nextPageToken"); next != nullptr) out.next_page_token = *next;
  return out;
}

// An idle phone refreshes its balance every few seconds, and the explorer answers the same coin lists every time:
// parsing them again was the larger part of each refresh. A reply byte for byte equal to a recent one reads as that
// one did, since what a reply reads as depends on its text alone. Only replies that read, and of a bounded size,
// are kept, a few of them, so that a wallet of many addresses costs a comparison of lengths per reply.
constexpr std::size_t remembered_list_replies = 4;
constexpr std::size_t remembered_list_reply_bytes = 64 * 1024;

template <class List>
struct list_reply_memo {
  std::mutex mutex;
  std::array<std::pair<std::string, read_coin_list<List>>, remembered_list_replies> replies;
  std::size_t next_slot = 0;
};

template <class List>
list_reply_memo<List>& list_replies() {
  static list_reply_memo<List> memo;
  return memo;
}

template <class List>
read_coin_list<List> recalled_coin_list(std::string_view body) {
  const bool keep = !body.empty() && body.size() <= remembered_list_reply_bytes;
  list_reply_memo<List>& memo = list_replies<List>();
  if (keep) {
    std::lock_guard lock(memo.mutex);
    for (const auto& [text, result] : memo.replies) {
      if (text == body) return result;
    }
  }
  read_coin_list<List> result = parse_coin_list<List>(body);
  if (keep && result.read) {
    std::lock_guard lock(memo.mutex);
    memo.replies[memo.next_slot] = {std::string(body), result};
    memo.next_slot = (memo.next_slot + 1) % remembered_list_replies;
  }
  return result;
}

template <class List>
bool read_list(std::string_view body, List& list, std::string* next_page_token, bool* is_json) {
  read_coin_list<List> result = recalled_coin_list<List>(body);
  if (next_page_token != nullptr) *next_page_token = std::move(result.next_page_token);
  if (is_json != nullptr) *is_json = result.is_json;
  if (!result.read) return false;
  list.insert(list.end(), std::make_move_iterator(result.coins.begin()), std::make_move_iterator(result.coins.end()));
  return true;
}

template <class List>
bool fetch_list(const std::string& url, List& list, std::string& error) {
  std::string body;
  std::string failure;
  if (!chain_get(url, body, failure, woc_list_timeout)) {
    error = failure;
    return false;
  }
  if (!read_list(body, list, nullptr, nullptr)) {
    error = bad_utxo_list_text;
    return false;
  }
  return true;
}

template <class List>
bool fetch_paged(const std::string& address, List& list, std::string& error) {
  std::string token;
  bool page_read = false;
  for (int request = 0; request < woc_max_pages; ++request) {
    std::string url = address_url(address, "/unspent/all");
    if (!token.empty()) url += "?token=" + service_host::encode_path_segment(token);
    std::string body;
    std::string failure;
    if (!chain_get(url, body, failure, woc_page_timeout)) {
      error = failure;
      return page_read;
    }
    const std::string used = token;
    bool is_json = false;
    if (!read_list(body, list, &token, &is_json)) {
      // The pages read so far stand; a page that is JSON without a list ends the walk without a fault.
      if (!page_read || !is_json) error = bad_utxo_list_text;
      return page_read;
    }
    page_read = true;
    if (token.empty() || token == used) return true;
  }
  return true;
}

// The outpoints the address's unconfirmed transactions spend (see drop_mempool_spent_utxos).
outpoint_id_set mempool_spent_outpoints(const std::string& address) {
  outpoint_id_set spent;
  std::string body;
  std::string error;
  if (!chain_get(address_url(address, "/unconfirmed/history"), body, error, woc_history_timeout)) return spent;
  std::vector<std::string> txids;
  for (std::string& txid : history_txids_of_text(body)) {
    if (!recall_tx_inputs(txid, spent)) txids.push_back(std::move(txid));
  }

  for (std::size_t start = 0; start < txids.size(); start += woc_txs_batch) {
    const std::size_t end = std::min(txids.size(), start + woc_txs_batch);
    json batch = json::array();
    for (std::size_t i = start; i < end; ++i) batch.push_back(txids[i]);
    std::string reply;
    bool fed = false;
    // A look-up, sent every few seconds while coins are unconfirmed: over a kept connection.
    if (chain_post_json(woc_api_base() + "/txs", json{{"txids", batch}}.dump(), reply, error, woc_txs_timeout, 2,
                        true)) {
      const auto value = platform::parse_json(reply);
      const json* txs = value ? txs_reply_list(*value) : nullptr;
      if (txs != nullptr && !txs->empty()) {
        for (const json& tx : *txs) {
          // Kept only under a txid this batch asked for, so that a reply cannot file inputs under another.
          const std::string* txid = tx.is_object() ? text_member(tx, "txid") : nullptr;
          const bool asked_for =
              txid != nullptr && std::any_of(txids.begin() + static_cast<std::ptrdiff_t>(start),
                                             txids.begin() + static_cast<std::ptrdiff_t>(end),
                                             [&](const std::string& asked) { return lowercase(asked) == lowercase(*txid); });
          note_tx_inputs(tx, spent, asked_for ? txid : nullptr);
        }
        fed = true;
      }
    }
    if (fed) continue;
    // The batch post failed or came back empty: one look-up per transaction instead.
    for (std::size_t i = start; i < end; ++i) {
      std::string tx_body;
      if (!chain_get(woc_api_base() + "/tx/" + txids[i], tx_body, error, woc_list_timeout)) continue;
      const auto tx = platform::parse_json(tx_body);
      if (tx) note_tx_inputs(*tx, spent, &txids[i]);
    }
  }
  return spent;
}

template <class List>
void drop_mempool_spent(const std::string& address, List& list) {
  if (address.empty() || list.empty()) return;
  const outpoint_id_set spent = mempool_spent_outpoints(address);
  if (spent.empty()) return;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& coin) {
                              outpoint_id id;
                              return outpoint_of_coin(coin, id) && spent.count(id) != 0;
                            }),
             list.end());
}

template <class List>
bool fetch_merged(const std::string& address, List& list, std::string& error, bool drop_mempool_spent_coins,
                  bool* confirmed_ok) {
  list.clear();
  if (confirmed_ok != nullptr) *confirmed_ok = false;
  std::string failure;
  bool any = false;
  if (fetch_paged(address, list, failure)) {
    any = true;
    if (confirmed_ok != nullptr) *confirmed_ok = true;
  }
  if (fetch_list(address_url(address, "/unspent"), list, failure)) {
    any = true;
    if (confirmed_ok != nullptr) *confirmed_ok = true;
  }
  if (fetch_list(address_url(address, "/unconfirmed/unspent"), list, failure)) any = true;
  if (!any) {
    error = failure.empty() ? no_utxos_text : failure;
    return false;
  }

  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.satoshis > b.satoshis; });
  // The first coin of each outpoint stays, as same_outpoint tells outpoints apart (case, and either byte order),
  // through a set of binary outpoints rather than a comparison with every coin kept so far.
  {
    std::unordered_set<outpoint_id, outpoint_id_hash> kept;
    kept.reserve(list.size());
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& coin) {
                                outpoint_id id;
                                return outpoint_of_coin(coin, id) && !kept.insert(id).second;
                              }),
               list.end());
  }
  if (drop_mempool_spent_coins) drop_mempool_spent(address, list);
  return true;
}

}  // namespace

std::string woc_api_base() { return platform::current_network().woc_base_url; }

bool parse_utxo_list(const json& value, std::vector<utxo>& list) {
  const json* entries = coin_array(value);
  if (entries == nullptr) return false;
  for (const json& entry : *entries) {
    utxo coin;
    if (coin_of_entry(entry, coin)) list.push_back(std::move(coin));
  }
  return true;
}

bool read_utxo_list(std::string_view body, std::vector<utxo>& list, std::string* next_page_token, bool* is_json) {
  return read_list(body, list, next_page_token, is_json);
}

bool fetch_utxo_list(const std::string& url, std::vector<utxo>& list, std::string& error) {
  return fetch_list(url, list, error);
}

bool fetch_all_unspent_paged(const std::string& address, std::vector<utxo>& list, std::string& error) {
  return fetch_paged(address, list, error);
}

bool fetch_address_utxos(const std::string& address, std::vector<utxo>& list, std::string& error,
                         bool drop_mempool_spent, bool* confirmed_ok) {
  return fetch_merged(address, list, error, drop_mempool_spent, confirmed_ok);
}

bool fetch_address_coins(const std::string& address, coin_list& coins, std::string& error, bool drop_mempool_spent,
                         bool* confirmed_ok) {
  coins.clear();
  return fetch_merged(address, coins.packed, error, drop_mempool_spent, confirmed_ok);
}

std::vector<std::string> history_txids(const json& value) {
  std::vector<std::string> txids;
  const json* entries = coin_array(value);
  if (entries == nullptr) return txids;
  for (const json& entry : *entries) {
    if (txids.size() == woc_history_limit) break;
    const std::string* txid = history_entry_txid(entry);
    // Each txid goes into a URL path: only 64 hex digits may.
    if (txid != nullptr && is_hex64(*txid)) txids.push_back(*txid);
  }
  return txids;
}

std::vector<std::string> history_txids_of_text(std::string_view body) {
  std::vector<std::string> txids;
  if (!platform::json_text_within_limits(body)) return txids;
  // Read to the end past the limit as well, so that a reply the whole parse refuses is refused here too.
  json top;
  const bool read = platform::walk_json_list(
      body, {history_entry_keys, page_keys},
      [&](const json& entry) {
        const std::string* txid = history_entry_txid(entry);
        if (txids.size() < woc_history_limit && txid != nullptr && is_hex64(*txid)) txids.push_back(*txid);
        return true;
      },
      &top);
  if (!read) txids.clear();
  return txids;
}

const json* txs_reply_list(const json& value) {
  if (value.is_array()) return &value;
  const json* txs = platform::member(value, "txs");
  return txs != nullptr && txs->is_array() ? txs : nullptr;
}

void drop_mempool_spent_utxos(const std::string& address, std::vector<utxo>& list) {
  drop_mempool_spent(address, list);
}

void forget_mempool_inputs() {
  mempool_input_cache& cache = mempool_inputs();
  std::lock_guard lock(cache.mutex);
  cache.inputs_by_txid.clear();
}

void add_spent_input_outpoint(outpoint_key_set& keys, const json& input) {
  if (!input.is_object()) return;
  const std::string* txid = text_member(input, "txid");
  if (txid == nullptr || txid->size() != 64) return;
  std::int64_t vout = 0;
  if (const json* given = platform::member(input, "vout"); given != nullptr && given->is_number()) {
    const auto number = json_number_truncated(*given, 0, max_index);
    if (!number) return;  // no output of ours has such an index
    vout = *number;
  }
  const auto index = static_cast<std::int32_t>(vout);
  keys.insert(outpoint_key(*txid, index));
  const std::string reversed = reverse_hex64(*txid);
  if (!reversed.empty()) keys.insert(outpoint_key(reversed, index));
}

void add_tx_input_outpoints(outpoint_key_set& keys, const json& tx) {
  if (!tx.is_object()) return;
  const json* inputs = platform::member(tx, "vin");
  if (inputs == nullptr || !inputs->is_array()) return;
  for (const json& input : *inputs) add_spent_input_outpoint(keys, input);
}

bool outpoint_in_set(const outpoint_key_set& keys, const utxo& coin) {
  if (keys.count(outpoint_key(coin.txid, coin.vout)) != 0) return true;
  const std::string reversed = reverse_hex64(coin.txid);
  return !reversed.empty() && keys.count(outpoint_key(reversed, coin.vout)) != 0;
}

bool tx_exists_on_chain(const std::string& txid) {
  if (!is_hex64(txid)) return false;
  std::string error;
  if (tx_hex_found(txid, woc_exists_timeout, error)) return true;
  std::string body;
  return chain_get(woc_api_base() + "/tx/" + txid, body, error, woc_exists_timeout) &&
         body.find("txid") != std::string::npos;
}

int tx_lookup_status(const std::string& txid) {
  if (!is_hex64(txid)) return tx_not_found;
  std::string error;
  if (tx_hex_found(txid, woc_lookup_timeout, error)) return tx_found;
  if (error.find("HTTP 404") != std::string::npos) return tx_not_found;
  std::string body;
  if (chain_get(woc_api_base() + "/tx/" + txid, body, error, woc_lookup_timeout)) {
    return body.find("txid") != std::string::npos ? tx_found : tx_status_unknown;
  }
  return error.find("HTTP 404") != std::string::npos ? tx_not_found : tx_status_unknown;
}

bool tx_hex_available(const std::string& txid) {
  if (!is_hex64(txid)) return false;
  std::string error;
  return tx_hex_found(txid, woc_hex_probe_timeout, error);
}

std::int64_t balance_of_reply(const std::string& body) {
  const auto value = platform::parse_json(body);
  if (!value || !value->is_object()) return -1;
  const json* confirmed_value = platform::member(*value, "confirmed");
  if (confirmed_value == nullptr || !confirmed_value->is_number()) return -1;
  const auto confirmed = json_number_truncated(*confirmed_value, -max_money_satoshis, max_money_satoshis);
  if (!confirmed || *confirmed < 0) return -1;
  std::int64_t unconfirmed = 0;
  if (const json* given = platform::member(*value, "unconfirmed"); given != nullptr && given->is_number()) {
    const auto number = json_number_truncated(*given, -max_money_satoshis, max_money_satoshis);
    if (!number) return -1;
    unconfirmed = *number;
  }
  return std::max<std::int64_t>(0, *confirmed + unconfirmed);
}

std::int64_t fetch_address_balance(const std::string& address) {
  if (address.empty()) return -1;
  std::string body;
  std::string error;
  if (!chain_get(address_url(address, "/balance"), body, error, woc_balance_timeout)) return -1;
  return balance_of_reply(body);
}

}  // namespace wallet
