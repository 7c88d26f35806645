#include "wallet/broadcast.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "wallet/arc_client.hpp"
#include "wallet/broadcast_record.hpp"
#include "wallet/http_client.hpp"
#include "wallet/service_host.hpp"
#include "wallet/text.hpp"
#include "wallet/woc_client.hpp"
#include "wallet/chain_http.hpp"

namespace wallet {

std::string last_sent_txid;

namespace broadcast_test_hooks {
void (*on_resubmit)(const std::string& raw_hex) = nullptr;
}  // namespace broadcast_test_hooks

namespace {

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// The explorer's refusals that may mean the network already has this transaction.
bool maybe_known_refusal(const std::string& text) {
  return contains(text, "mempool-conflict") || contains(text, "txn-already") || contains(text, "already have");
}

bool contains_folded(const std::string& text, const std::string& upper_word) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find(upper_word) != std::string::npos;
}

void pause_ms(int ms) {
  if (http_test_hooks::sleep_ms != nullptr) {
    http_test_hooks::sleep_ms(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Up to four look-ups while the answer is "not found"; true as soon as one answers found or unknown.
bool probe_found(const std::string& txid) {
  for (int probe = 0; probe < probe_count; ++probe) {
    if (probe > 0) pause_ms(probe_pause_ms);
    if (tx_lookup_status(txid) != tx_not_found) return true;
  }
  return false;
}

std::string refuse_as_spent(const broadcast_context& context, std::string& result) {
  // The coin is gone: remember it, or the next send would pick the same coin and be refused again.
  mark_inputs_spent_and_expire(context.inputs);
  result = already_spent_text;
  return result;
}

std::string probe_then_succeed(const broadcast_context& context, std::string& result, const std::string& txid) {
  if (!probe_found(txid)) {
    result = network_refused_text;
    return result;
  }
  if (arc_reports_conflict(txid)) return refuse_as_spent(context, result);
  return on_broadcast_success(context, result, txid);
}

void tx_submit_thread(std::string raw_hex) { resubmit_to_service(raw_hex); }

// The reason the service host gives for a transaction it did not take ("error" of its reply), or empty.
std::string service_refusal_text(const std::string& reply) {
  const nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
  if (!doc.is_object()) return "";
  const auto found = doc.find("error");
  return found != doc.end() && found->is_string() ? found->get<std::string>() : "";
}

// A refusal that names another transaction holding a coin of this one. Not one that says the transaction itself is
// known already, and not "missing inputs": the host may merely not have seen the parent yet, which another service
// has.
bool refusal_spends_a_spent_coin(const std::string& text) {
  if (text.empty() || contains(text, "txn-already") || contains(text, "already have")) return false;
  return is_conflict_error(text);
}

}  // namespace

std::string submission_body(const std::string& raw_hex) {
  // Put together directly, as every payment of a call sends one: hex digits need no escaping, and the text is
  // the compact dump of {"txhex": raw_hex}. Anything else goes through the JSON writer.
  const bool plain = std::all_of(raw_hex.begin(), raw_hex.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (!plain) return nlohmann::json{{"txhex", raw_hex}}.dump();
  std::string body;
  body.reserve(raw_hex.size() + 13);
  body += "{\"txhex\":\"";
  body += raw_hex;
  body += "\"}";
  return body;
}

bool reply_ok(const std::string& reply) {
  const nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
  if (!doc.is_object()) return true;
  const auto found = doc.find("ok");
  return !(found != doc.end() && found->is_boolean() && !found->get<bool>());
}

std::string parse_broadcast_txid(const std::string& reply) {
  std::string text = reply;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_string()) return doc.get<std::string>();
  if (doc.is_object()) {
    const auto found = doc.find("txid");
    if (found != doc.end() && found->is_string()) return found->get<std::string>();
    return "";
  }
  if (doc.is_discarded() && is_hex64(text)) return text;
  return "";
}

std::string on_broadcast_success(const broadcast_context& context, std::string& result, const std::string& reported) {
  const std::string txid = is_hex64(reported) ? reported : context.local_txid;
  if (!is_hex64(txid)) {
    result.clear();
    return result;
  }
  last_sent_txid = txid;
  record_broadcast_tx(context.inputs, context.outputs, txid, context.change_hash);
  result = "success: " + txid;
  return result;
}

std::string broadcast_tx(std::string& result, const std::vector<tx_input>& inputs, const std::vector<tx_output>& outputs,
                         const std::optional<hash160_bytes>& change_hash, std::string* txid_out) {
  const bytes raw = serialize_tx(inputs, outputs, false);
  if (raw.empty()) {
    result = serialize_failed_text;
    return result;
  }
  broadcast_context context{txid_of(raw), inputs, outputs, change_hash};
  if (txid_out != nullptr) *txid_out = context.local_txid;
  const std::string hex = to_hex(raw);
  const std::string body = submission_body(hex);

  {
    std::string reply, error;
    bool posted = false;
    {
      std::lock_guard session_lock(submit_session_mutex);
      posted = http_post_json_keepalive(submit_session, service_host::submit_url(), body, reply, error,
                                        service_submit_timeout);
    }
    if (posted && reply_ok(reply)) return on_broadcast_success(context, result, context.local_txid);
  }

  std::string explorer_reply, explorer_error;
  if (chain_post_json(woc_api_base() + "/tx/raw", body, explorer_reply, explorer_error, explorer_submit_timeout, 2)) {
    const std::string reply_txid = parse_broadcast_txid(explorer_reply);
    if (!is_hex64(reply_txid)) {
      result = network_refused_text;
      return result;
    }
    return probe_then_succeed(context, result, reply_txid);
  }
  if (maybe_known_refusal(explorer_error) && tx_hex_available(context.local_txid)) {
    if (arc_reports_conflict(context.local_txid)) return refuse_as_spent(context, result);
    return on_broadcast_success(context, result, context.local_txid);
  }

  std::string arc_error;
  if (arc_broadcast(hex, context.local_txid, arc_error)) return probe_then_succeed(context, result, context.local_txid);
  if (contains_folded(arc_error, "DOUBLE_SPEND") || contains_folded(arc_error, "SEEN_IN_ORPHAN")) {
    return refuse_as_spent(context, result);
  }
  result = broadcast_failed_prefix + (arc_error.empty() ? explorer_error : arc_error);
  return result;
}

bool fast_broadcast(const std::string& raw_hex, const std::string& expected_txid, std::string& txid_out,
                    std::string& error) {
  txid_out.clear();
  error.clear();
  const std::string body = submission_body(raw_hex);
  std::string reply, service_error;
  bool posted = false;
  {
    std::unique_lock spare(spare_session_mutex, std::try_to_lock);
    std::unique_lock<std::mutex> shared;
    http_session* session = &spare_session;
    if (!spare.owns_lock()) {
      shared = std::unique_lock(submit_session_mutex);
      session = &submit_session;
    }
    bool timed_out = false;
    posted = http_post_json_keepalive(*session, service_host::submit_url(), body, reply, service_error,
                                      fast_submit_timeout, &timed_out);
    if (!posted && timed_out) {
      posted = http_post_json_keepalive(*session, service_host::submit_url(), body, reply, service_error,
                                        fast_submit_timeout);
    }
  }
  if (posted && reply_ok(reply) && is_hex64(expected_txid)) {
    txid_out = expected_txid;
    return true;
  }
  if (posted) {
    // The service host read the transaction and found a coin of it spent by another: every other service would
    // say the same, and the caller is better served paying again from another coin at once than by a second offer.
    const std::string refusal = service_refusal_text(reply);
    if (refusal_spends_a_spent_coin(refusal)) {
      error = refusal;
      return false;
    }
  }

  std::string explorer_reply, explorer_error;
  if (chain_post_json(woc_api_base() + "/tx/raw", body, explorer_reply, explorer_error, fast_explorer_timeout, 1)) {
    txid_out = parse_broadcast_txid(explorer_reply);
    // A reply naming no txid of the right form says nothing against the one computed here: the payment was sent.
    if (!is_hex64(txid_out)) txid_out = expected_txid;
    if (broadcast_test_hooks::on_resubmit != nullptr) {
      broadcast_test_hooks::on_resubmit(raw_hex);
    } else {
      std::thread(tx_submit_thread, raw_hex).detach();
    }
    return is_hex64(txid_out);
  }
  // Only "this transaction is already known" counts as sent; a mempool conflict means another transaction holds
  // the coin, so this one was not sent.
  if ((contains(explorer_error, "txn-already") || contains(explorer_error, "already have")) &&
      !contains(explorer_error, "mempool-conflict") && is_hex64(expected_txid)) {
    txid_out = expected_txid;
    return true;
  }
  if (!explorer_error.empty()) error = explorer_error;
  else if (!service_error.empty()) error = service_error;
  if (error.empty()) error = fast_broadcast_failed_text;
  return false;
}

void resubmit_to_service(const std::string& raw_hex) {
  std::string reply, error;
  http_post_json(service_host::submit_url(), submission_body(raw_hex), reply, error, resubmit_timeout, 1);
}

}  // namespace wallet
