/*
 * Submits a raw transaction to ARC and decides from the JSON reply whether it was taken. The reply
 * passes through ordered tests: shape, refused status, missing inputs, a usable txid, and last the
 * accepted statuses, so anything unrecognised counts as not sent. A separate status query looks
 * for signs of a double spend. The word tests sort error texts, and the last function updates the
 * coin records after a refusal.
 */
#include "wallet/arc_client.hpp"

#include <array>
#include <string_view>

#include "platform/json_access.hpp"
#include "platform/network_settings.hpp"
#include "wallet/chain_http.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/text.hpp"

namespace wallet {
namespace {

using nlohmann::json;

// Compared whole and case-sensitively with txStatus. An orphan counts as refused although ARC has
// seen the transaction.
constexpr std::array<std::string_view, 3> refused_statuses = {"REJECTED", "DOUBLE_SPEND_ATTEMPTED",
                                                              "SEEN_IN_ORPHAN_MEMPOOL"};
constexpr std::array<std::string_view, 9> accepted_statuses = {
    "RECEIVED",        "STORED",           "ANNOUNCED_TO_NETWORK", "REQUESTED_BY_NETWORK", "SENT_TO_NETWORK",
    "ACCEPTED_BY_NETWORK", "SEEN_ON_NETWORK", "MINED",             "CONFIRMED"};
constexpr std::array<std::string_view, 4> conflict_words = {"mempool-conflict", "double_spend", "double spend",
                                                            "seen_in_orphan"};
constexpr std::array<std::string_view, 2> known_words = {"txn-already-known", "txn-already-in-mempool"};
// Searched without folding case, unlike the two lists above, hence both spellings of the first
// phrase.
constexpr std::array<std::string_view, 3> missing_input_words = {"Missing inputs", "missing inputs",
                                                                 "missingorspent"};

template <std::size_t n>
bool one_of(const std::string& text, const std::array<std::string_view, n>& words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

// Any of the words in the text, ASCII letters compared without regard to case (the words are lower case).
template <std::size_t n>
bool contains_any_folded(const std::string& text, const std::array<std::string_view, n>& words) {
  const std::string folded = lowercase(text);
  for (std::string_view word : words) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

// A text member: true with out set (empty when absent); false when present with another type.
bool text_field(const json& reply, const char* key, std::string& out) {
  out.clear();
  const json* value = platform::member(reply, key);
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

}  // namespace

// Reads the network at each call, so a change of network applies from the next request on.
std::string arc_tx_url() { return platform::current_network().arc_base_url + "/v1/tx"; }

bool arc_reply_accepted(const std::string& body, const std::string& local_txid, std::string& error) {
  const auto reply = platform::parse_json(body);
  std::string status;
  std::string extra;
  std::string reply_txid;
  if (!reply || !reply->is_object() || !text_field(*reply, "txStatus", status) ||
      !text_field(*reply, "extraInfo", extra) || !text_field(*reply, "txid", reply_txid)) {
    // Covers text that is not JSON, a reply that is no object, and a field of the wrong type. The
    // raw body becomes the error text, so it can be long.
    error = body.empty() ? arc_bad_response_text : body;
    return false;
  }
  if (one_of(status, refused_statuses)) {
    error = status;
    // Gives for example "REJECTED: " followed by the extraInfo; the detail is left out when it
    // only repeats the status.
    if (!extra.empty() && extra != status) error += ": " + extra;
    return false;
  }
  // Must come before the accepted statuses: a reply with SEEN_ON_NETWORK and "Missing inputs" in
  // extraInfo is still a refusal.
  if (is_missing_inputs_error(extra)) {
    error = extra;
    return false;
  }
  // The reply's txid when it gives one, else the local one: at least one of them must be a txid.
  if (!is_hex64(reply_txid) && !is_hex64(local_txid)) {
    error = arc_no_txid_text;
    return false;
  }
  if (one_of(status, accepted_statuses)) return true;
  // Reached by an unlisted or absent status. The most specific text wins: extraInfo, then the
  // status, then the fixed text, so error is never empty here. On success error is not written.
  error = !extra.empty() ? extra : !status.empty() ? status : arc_not_confirmed_text;
  return false;
}

bool arc_broadcast(const std::string& raw_tx_hex, const std::string& local_txid, std::string& error) {
  std::string body;
  if (!chain_post_json(arc_tx_url(), json{{"rawTx", raw_tx_hex}}.dump(), body, error, arc_broadcast_timeout, 2)) {
    return false;
  }
  return arc_reply_accepted(body, local_txid, error);
}

bool arc_reports_conflict(const std::string& txid) {
  // Only a 64-digit hex txid gets into the URL; anything else answers false without a request.
  if (!is_hex64(txid)) return false;
  std::string body;
  std::string error;
  if (!chain_get(arc_tx_url() + "/" + txid, body, error, arc_status_timeout)) return false;
  // The whole body is searched, not just txStatus, so a mention in any field counts. Folding lets
  // DOUBLE_SPEND_ATTEMPTED match "double_spend".
  const std::string folded = lowercase(body);
  return folded.find("double_spend") != std::string::npos || folded.find("seen_in_orphan") != std::string::npos;
}

bool is_conflict_error(const std::string& text) { return contains_any_folded(text, conflict_words); }

bool is_already_known_error(const std::string& text) { return contains_any_folded(text, known_words); }

bool is_missing_inputs_error(const std::string& text) {
  for (std::string_view word : missing_input_words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

void mark_inputs_spent_and_expire(const std::vector<tx_input>& inputs) {
  // All inputs are marked before the pruning, which drops coins by those marks; in the other order
  // the refused coins would stay in the caches and could be picked again.
  for (const tx_input& input : inputs) mark_outpoint_spent(input.txid, input.vout);
  prune_spent_from_cache();
  expire_address_caches();
}

}  // namespace wallet
