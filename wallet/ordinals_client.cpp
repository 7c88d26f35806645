/*
 * Tells which coins are withheld from spending by their size, and turns an ordinals API reply into
 * a list of plain coins. The fetch builds the address URL from the network settings, gets the body
 * through chain_get and hands it to the parser, which sorts out each element with the origin and
 * inscription tests. The protection tests use nothing from those replies: they compare the amount,
 * and one of them also reads the flag and time that a store leaves behind. Fetching and parsing
 * write only to the caller's list.
 */
#include "wallet/ordinals_client.hpp"

#include <limits>

#include "platform/json_access.hpp"
#include "platform/network_settings.hpp"
#include "wallet/chain_http.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/text.hpp"

namespace wallet {
namespace {

using nlohmann::json;

// The int32 limit, because a coin keeps its output index as std::int32_t: a vout accepted by the
// parser can be narrowed without changing.
constexpr std::int64_t max_index = std::numeric_limits<std::int32_t>::max();

bool present(const json* value) { return value != nullptr && !value->is_null(); }

}  // namespace

bool ord_api_failed = false;
std::int64_t ord_api_failed_at = 0;

std::string ord_api_base() { return platform::current_network().ordinals_base_url + "/api"; }

void store_protected_outpoints(const std::string& /*address*/, const outpoint_key_set& /*outpoints*/,
                               bool /*fetch_ok*/) {
  // No road of the program fetches a set of protected outpoints: every store leaves the one-satoshi rule in force
  // for the window that follows it.
  ord_api_failed = true;
  ord_api_failed_at = coin_clock_ns();
}

bool coin_is_protected_for_address(const std::string& /*address*/, const utxo& coin) {
  return coin.satoshis == ord_protected_satoshis;
}

// With a store at 100 s, a 1-satoshi coin is protected at 119 s and no longer at 120 s, since the
// age must be below the window. Before the first store the flag is false and nothing is protected
// here.
bool coin_is_protected(const utxo& coin) {
  return coin.satoshis == ord_protected_satoshis && ord_api_failed &&
         coin_clock_ns() - ord_api_failed_at < ord_protect_window_ns;
}

std::string txo_origin_outpoint(const json& output, bool* ok) {
  if (ok != nullptr) *ok = true;
  const json* origin = platform::member(output, "origin");
  if (origin == nullptr) return {};
  if (origin->is_string()) return origin->get<std::string>();
  if (!origin->is_object()) return {};
  const json* outpoint = platform::member(*origin, "outpoint");
  if (outpoint == nullptr) return {};
  if (!outpoint->is_string()) {
    if (ok != nullptr) *ok = false;
    return {};
  }
  return outpoint->get<std::string>();
}

// The value must itself be an object: "insc" holding a text or a number does not count.
bool has_inscription_data(const json& value) {
  if (!value.is_object()) return false;
  for (const char* key : {"insc", "map", "bsv20", "bsv21"}) {
    const json* member = platform::member(value, key);
    if (member != nullptr && member->is_object()) return true;
  }
  return false;
}

// Inscription data may sit on the output or only on its origin, so both places are tested. An
// origin given as a text has no data to look at.
bool txo_is_ordinal(const json& output) {
  const json* data = platform::member(output, "data");
  if (present(data) && has_inscription_data(*data)) return true;
  const json* origin = platform::member(output, "origin");
  if (origin == nullptr || !origin->is_object()) return false;
  const json* origin_data = platform::member(*origin, "data");
  return present(origin_data) && has_inscription_data(*origin_data);
}

bool parse_plain_coins(const std::string& body, std::vector<utxo>& list) {
  list.clear();
  const auto value = platform::parse_json(body);
  if (!value || !value->is_array()) return false;
  for (const json& element : *value) {
    if (!element.is_object()) continue;
    bool origin_ok = true;
    const std::string origin = txo_origin_outpoint(element, &origin_ok);
    const json* txid_value = platform::member(element, "txid");
    // A member of the wrong type ends the reading of the whole reply: it is not the shape this client knows.
    if (!origin_ok || (txid_value != nullptr && !txid_value->is_string())) {
      list.clear();
      return false;
    }
    // An origin alone does not rule a coin out; it must come with inscription data.
    if (!origin.empty() && txo_is_ordinal(element)) continue;
    if (const json* data = platform::member(element, "data"); data != nullptr && data->is_object()) {
      // Here the mere presence of a key is enough, whatever its value. "map" is not among them, so
      // an output with only map data and no origin stays a plain coin.
      if (data->contains("bsv21") || data->contains("bsv20") || data->contains("insc")) continue;
    }
    const std::string txid = txid_value != nullptr ? txid_value->get<std::string>() : std::string();
    std::int64_t vout = 0;
    if (const json* given = platform::member(element, "vout"); given != nullptr && given->is_number()) {
      const auto number = json_number_truncated(*given, 0, max_index);
      if (!number) continue;  // no output has such an index
      vout = *number;
    }
    // "satoshis", else "value"; a number outside 0..max_money is malformed and yields no coin.
    const json* amount = platform::member(element, "satoshis");
    if (amount == nullptr || !amount->is_number()) amount = platform::member(element, "value");
    // Without a numeric amount this stays 0, and the minimum below drops the coin.
    std::int64_t satoshis = 0;
    if (amount != nullptr && amount->is_number()) {
      const auto number = json_number_truncated(*amount, 0, max_money_satoshis);
      if (!number) continue;
      satoshis = *number;
    }
    if (!is_hex64(txid) || satoshis <= ord_protected_satoshis) continue;
    // No height is read from the reply, so -1 is stored; 0 would mark the coin as unconfirmed to
    // the phone pool.
    list.push_back(utxo{txid, static_cast<std::int32_t>(vout), satoshis, -1});
  }
  return !list.empty();
}

bool fetch_plain_coins_gorillapool(const std::string& address, std::vector<utxo>& list) {
  list.clear();
  if (address.empty()) return false;
  std::string body;
  std::string error;
  if (!chain_get(ord_api_base() + "/txos/address/" + address + "/unspent", body, error, ord_list_timeout)) {
    return false;
  }
  return parse_plain_coins(body, list);
}

}  // namespace wallet
