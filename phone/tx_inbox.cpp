#include "phone/tx_inbox.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <vector>

#include "phone/app_state.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/history_walk.hpp"
#include "phone/host_requests.hpp"
#include "phone/payload_extract.hpp"
#include "phone/parallel_lanes.hpp"
#include "phone/payload_open.hpp"
#include "phone/stage_log.hpp"
#include "phone/store.hpp"
#include "phone/web_client.hpp"
#include "platform/json_access.hpp"
#include "platform/json_checks.hpp"
#include "platform/network_settings.hpp"
#include "wallet/service_host.hpp"
#include "wallet/text.hpp"

namespace phone {

std::mutex fetch_mutex;
std::map<std::string, std::uint64_t> txid_retry_at;
std::deque<std::string> hex_fetch_queue;
std::set<std::string> hex_fetch_set;
std::mutex call_txid_mutex;
std::deque<std::string> call_txid_queue;
std::set<std::string> call_txid_set;
std::deque<std::string> history_backlog;
wake_signal call_txid_queued;
wake_signal hex_fetch_queued;
std::atomic<std::uint64_t> oracle_backoff_until{0};
std::atomic<std::uint64_t> unconfirmed_backoff_until{0};

namespace {

using nlohmann::json;

// How often each payload that never read failed, for its growing retry time (fetch_mutex). Bounded: the oldest
// txids by name go first, which at worst lets such a txid start again from the shortest pause.
std::map<std::string, int> unreadable_failures;
constexpr std::size_t unreadable_failures_limit = 1024;

// Counts the idle passes, for the unconfirmed history on every second one (the phone service loop's thread).
std::uint64_t idle_passes = 0;

constexpr const char* phone_word = "VL-Phone";

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

std::int32_t current_call_state() {
  std::lock_guard lock(state_mutex);
  return call_state;
}

bool is_seen(const std::string& txid) {
  std::lock_guard lock(state_mutex);
  return holds_id(seen_txids, txid);
}

// Caller holds fetch_mutex.
bool retry_pending_locked(const std::string& txid, std::uint64_t now) {
  auto it = txid_retry_at.find(txid);
  if (it == txid_retry_at.end()) return false;
  if (it->second > now) return true;
  txid_retry_at.erase(it);
  return false;
}

void drop_passed_retry_times() {
  const std::uint64_t now = tick_ms();
  std::lock_guard lock(fetch_mutex);
  std::erase_if(txid_retry_at, [now](const auto& entry) { return entry.second <= now; });
}

// A GET on the chain explorer: its base URL names the host and the path prefix ("/v1/bsv/main").
std::string explorer_get(const std::string& path, std::uint32_t timeout_ms, std::atomic<std::uint64_t>* deadline,
                         std::uint32_t backoff_ms) {
  const std::string& base = platform::current_network().woc_base_url;
  const std::string scheme = "https://";
  if (base.rfind(scheme, 0) != 0) return {};
  const std::size_t slash = base.find('/', scheme.size());
  const std::size_t host_end = slash == std::string::npos ? base.size() : slash;
  const std::string host = base.substr(scheme.size(), host_end - scheme.size());
  const std::string prefix = slash == std::string::npos ? std::string() : base.substr(slash);
  return https_get(host, prefix + path, timeout_ms, deadline, backoff_ms);
}

std::string address_segment(const std::string& address) {
  return wallet::service_host::encode_path_segment(address);
}

// A member read as text; absent or of another type reads as empty.
std::string text_of(const json& object, const char* key) { return platform::string_or(object, key); }

bool has_data_script(const json& document) {
  auto outputs = document.find("vout");
  if (outputs == document.end() || !outputs->is_array()) return false;
  for (const json& output : *outputs) {
    if (!platform::json_contains_scriptPubKey(output) || !output["scriptPubKey"].is_object()) continue;
    const json& script = output["scriptPubKey"];
    const std::string type = text_of(script, "type"), assembly = text_of(script, "asm"), hex = text_of(script, "hex");
    if (type == "nulldata" || (assembly.size() > 8 && assembly.rfind("OP_RETURN", 0) == 0) ||
        (hex.size() > 1 && hex.rfind("6a", 0) == 0) || (hex.size() > 3 && hex.rfind("006a", 0) == 0))
      return true;
  }
  return false;
}

std::string entry_txid_text(const json& entry) {
  if (!entry.is_object()) return {};
  const char* key = entry.contains("tx_hash") ? "tx_hash" : "txid";
  return normalized_txid(text_of(entry, key));
}

// The list of a history answer: the answer itself when an array, else its "result" array; null otherwise.
const json* history_list(const json& history) {
  if (history.is_array()) return &history;
  if (history.is_object()) {
    auto it = history.find("result");
    if (it != history.end() && it->is_array()) return &*it;
  }
  return nullptr;
}

bool hex_fetch_queue_full() {
  std::lock_guard lock(fetch_mutex);
  return hex_fetch_queue.size() >= hex_fetch_queue_limit;
}

void after_retry(const std::string& txid, std::uint64_t delay_ms) {
  set_retry_time(txid, delay_ms);
  forget_txid(txid);
}

}  // namespace

std::string normalized_txid(const std::string& text) {
  return wallet::is_hex64(text) ? wallet::lowercase(text) : std::string();
}

bool retry_pending(const std::string& txid) {
  std::lock_guard lock(fetch_mutex);
  return retry_pending_locked(txid, tick_ms());
}

void set_retry_time(const std::string& txid, std::uint64_t delay_ms) {
  std::lock_guard lock(fetch_mutex);
  txid_retry_at[txid] = tick_ms() + delay_ms;
}

void set_unreadable_retry_time(const std::string& txid) {
  std::lock_guard lock(fetch_mutex);
  auto found = unreadable_failures.find(txid);
  if (found == unreadable_failures.end()) {
    if (unreadable_failures.size() >= unreadable_failures_limit) unreadable_failures.erase(unreadable_failures.begin());
    found = unreadable_failures.emplace(txid, 0).first;
  }
  const int failures = ++found->second;
  std::uint64_t delay = retry_unreadable_first_ms << std::min(failures - 1, 8);
  txid_retry_at[txid] = tick_ms() + std::min(delay, retry_unreadable_most_ms);
}

void forget_txid(const std::string& txid) {
  std::lock_guard lock(state_mutex);
  forget_id(seen_txids, txid);
}

bool is_new_txid(const std::string& txid) { return !txid.empty() && !retry_pending(txid) && !is_seen(txid); }

std::string history_entry_txid(const json& entry) { return entry_txid_text(entry); }

void run_inbox_pass(const std::string& address) {
  save_if_pending();
  poll_service_inbox(address);
  if (current_call_state() != call_idle || address.empty()) return;
  if (full_history_pending.exchange(false)) poll_full_history(address);
  if (!history_backlog.empty() && backoff_deadline.load() <= tick_ms()) {
    const std::string txid = history_backlog.front();
    history_backlog.pop_front();
    inspect_txid(txid);
  }
  if (idle_passes++ % 2 == 0) poll_unconfirmed_history(address);
}

void poll_service_inbox(const std::string& address) {
  drop_passed_retry_times();
  if (address.empty() || oracle_backoff_until.load() > tick_ms()) return;
  const std::string body = https_get(platform::current_network().service_host,
                                     inbox_query_path(address, inbox_query_limit), inbox_query_timeout_ms,
                                     &oracle_backoff_until, short_backoff_ms);
  if (body.empty()) return;
  const inbox_answer answer = parse_inbox_answer(body);
  if (answer.kind == inbox_answer_kind::error) {
    oracle_backoff_until = tick_ms() + inbox_error_pause_ms;
    return;
  }
  // The new txids of the listing, each as is_new_txid tells it, with each lock taken once for the whole listing
  // rather than twice per txid: the in-call pass asks ten times a second, and mostly for txids it has seen.
  std::vector<std::string> collected;
  collected.reserve(answer.txids.size());
  for (const std::string& listed : answer.txids) {
    std::string txid = normalized_txid(listed);
    if (!txid.empty()) collected.push_back(std::move(txid));
  }
  {
    std::lock_guard lock(fetch_mutex);
    const std::uint64_t now = tick_ms();
    std::erase_if(collected, [now](const std::string& txid) { return retry_pending_locked(txid, now); });
  }
  std::int32_t state = call_idle;
  {
    std::lock_guard lock(state_mutex);
    std::erase_if(collected, [](const std::string& txid) { return holds_id(seen_txids, txid); });
    state = call_state;
  }
  if (state == call_idle) {
    // Idle, every new txid of the listing is looked at in this pass, side by side: under a flood of payments a
    // listed txid falls out of the next listing within a fraction of a second, and one not looked at now may never
    // be listed again.
    if (collected.size() > inbox_take_idle_per_pass) collected.resize(inbox_take_idle_per_pass);
    return inspect_txids(collected);
  }
  std::vector<std::string> taken;
  if (state <= call_ringing) {
    for (std::size_t i = 0; i < collected.size() && taken.size() < inbox_take_per_pass; ++i)
      taken.push_back(collected[i]);
  } else {
    for (auto it = collected.rbegin(); it != collected.rend() && taken.size() < inbox_take_per_pass; ++it)
      taken.push_back(*it);
  }
  // In a call the worker looks txids up; what was listed and not taken waits in its bounded queue behind the
  // taken ones, so that a message among junk is still looked at while the queue has room.
  for (const std::string& txid : taken) queue_call_txid(txid);
  for (const std::string& txid : collected) {
    if (std::find(taken.begin(), taken.end(), txid) == taken.end()) queue_call_txid(txid);
  }
}

namespace {

// One transaction of a batch being looked up.
struct lookup {
  std::string txid;
  bool in_call = false;
  std::optional<json> document;
  std::string payload;
  bool done = false;
};

bool phone_payload(const std::string& payload) { return payload.size() > 7 && contains(payload, phone_word); }

// The service host's document of the transaction. Alone, a look-up takes the kept slot the inbox always used; side
// by side with others it takes a connection of its own, since a slot carries one request at a time.
std::optional<json> service_document(const std::string& txid, bool in_call, bool side_by_side) {
  const std::string path = tx_document_path(txid);
  const std::string& service_host = platform::current_network().service_host;
  const std::uint32_t timeout = in_call ? call_lookup_timeout_ms : idle_lookup_timeout_ms;
  const std::uint32_t backoff = in_call ? short_backoff_ms : long_backoff_ms;
  std::string body;
  if (side_by_side)
    body = https_get_apart(service_host, path, timeout, nullptr, backoff, host_body_cap);
  else if (in_call)
    body = host_session_get(path, timeout, nullptr, backoff, 1);
  else
    body = https_get(service_host, path, timeout, nullptr, backoff);
  return parse_tx_document(body);
}

// What the document of a transaction that carries no phone payload of its own asks for.
void finish_without_phone_payload(const std::string& txid, const json& document, const std::string& payload) {
  const bool raw_wanted = tx_json_truncated(document) || has_data_script(document) ||
                          (payload.size() > 8 && contains(payload, "pmessage1")) ||
                          (payload.size() >= 6 && contains(payload, "vphone"));
  if (raw_wanted) {
    if (!queue_hex_fetch(txid) && hex_fetch_queue_full()) after_retry(txid, retry_short_raw_ms);
    return;
  }
  if (!tx_json_has_script(document)) return after_retry(txid, retry_no_script_ms);
  // An ordinary transaction: it stays seen and is not looked at again.
}

}  // namespace

void inspect_txid(const std::string& listed) { inspect_txids({listed}); }

void inspect_txids(const std::vector<std::string>& listed) {
  std::vector<lookup> batch;
  for (const std::string& text : listed) {
    std::string txid = normalized_txid(text);
    if (txid.empty() || retry_pending(txid)) continue;
    std::lock_guard lock(state_mutex);
    if (!remember_id(seen_txids, txid)) continue;
    batch.push_back({std::move(txid), call_state != call_idle, std::nullopt, {}, false});
  }
  const bool side_by_side = batch.size() > 1;
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(inbox_batch_budget_ms);
  const auto in_time = [&] { return std::chrono::steady_clock::now() < give_up_at; };
  run_in_lanes(batch.size(), inbox_lookup_lanes, [&](std::size_t i) {
    if (!in_time()) return;  // no document: retried later, as one the host did not give
    lookup& l = batch[i];
    l.document = service_document(l.txid, l.in_call, side_by_side);
    l.payload = l.document ? op_return_from_tx_json(*l.document) : std::string();
  });
  // What carries a phone payload is opened before anything else of the batch is asked for: an invite among junk
  // rings after one round trip, not after the junk's second look-ups.
  for (lookup& l : batch) {
    if (l.payload.size() < 8 || !contains(l.payload, phone_word)) continue;
    l.done = true;
    process_phone_payload(l.txid, l.payload);
  }
  std::vector<lookup*> explorer_wanted;
  for (lookup& l : batch) {
    if (l.done) continue;
    if (l.in_call) {
      l.done = true;
      after_retry(l.txid, retry_in_call_ms);
      continue;
    }
    explorer_wanted.push_back(&l);
  }
  run_in_lanes(explorer_wanted.size(), inbox_lookup_lanes, [&](std::size_t i) {
    if (!in_time()) return;
    lookup& l = *explorer_wanted[i];
    l.document = parse_tx_document(explorer_get("/tx/" + l.txid, explorer_document_timeout_ms, nullptr, long_backoff_ms));
    l.payload = l.document ? op_return_from_tx_json(*l.document) : std::string();
  });
  for (lookup* l : explorer_wanted) {
    if (!l->document || !phone_payload(l->payload)) continue;
    l->done = true;
    process_phone_payload(l->txid, l->payload);
  }
  for (lookup* l : explorer_wanted) {
    if (l->done) continue;
    if (!l->document) {
      after_retry(l->txid, retry_no_document_ms);
      continue;
    }
    finish_without_phone_payload(l->txid, *l->document, l->payload);
  }
}

bool queue_hex_fetch(const std::string& listed) {
  const std::string txid = normalized_txid(listed);
  if (txid.empty()) return false;
  {
    std::lock_guard lock(fetch_mutex);
    if (hex_fetch_queue.size() >= hex_fetch_queue_limit) return false;
    if (retry_pending_locked(txid, tick_ms()) || !hex_fetch_set.insert(txid).second) return false;
    hex_fetch_queue.push_back(txid);
  }
  raise_signal(hex_fetch_queued);
  return true;
}

bool hex_fetch_step() {
  std::string txid;
  {
    std::lock_guard lock(fetch_mutex);
    if (hex_fetch_queue.empty()) return false;
    txid = hex_fetch_queue.front();
    hex_fetch_queue.pop_front();
    hex_fetch_set.erase(txid);
  }
  const std::string body = explorer_get("/tx/" + txid + "/hex", raw_tx_timeout_ms, nullptr, long_backoff_ms);
  if (body.size() < 20) {
    after_retry(txid, retry_short_raw_ms);
    return true;
  }
  const std::string payload = op_return_from_raw_tx(body);
  if (payload.size() > 7 && contains(payload, phone_word)) process_phone_payload(txid, payload);
  return true;
}

void hex_fetch_worker() {
  // A queued txid wakes the worker at once; with nothing queued it wakes only to see whether the program ended.
  while (app_running) {
    if (!hex_fetch_step()) sleep_ms_or_signal(hex_fetch_idle_wait_ms, hex_fetch_queued);
  }
}

void queue_call_txid(const std::string& listed) {
  const std::string txid = normalized_txid(listed);
  if (txid.empty()) return;
  {
    std::lock_guard lock(call_txid_mutex);
    if (call_txid_set.count(txid) != 0 || call_txid_queue.size() >= call_txid_queue_limit) return;
    call_txid_set.insert(txid);
    call_txid_queue.push_back(txid);
  }
  note_stage("seen", txid);
  raise_signal(call_txid_queued);
}

bool call_txid_step() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(call_txid_mutex);
    while (!call_txid_queue.empty() && batch.size() < inbox_lookup_lanes) {
      batch.push_back(call_txid_queue.front());
      call_txid_queue.pop_front();
      call_txid_set.erase(batch.back());
    }
  }
  if (batch.empty()) return false;
  inspect_txids(batch);
  return true;
}

void call_txid_worker() {
  while (app_running) {
    // A queued txid wakes the worker at once; the wait only bounds how late it sees the program end, so with nothing
    // queued it sleeps for seconds: every wake-up of an idle program costs CPU.
    if (!call_txid_step()) sleep_ms_or_signal(call_txid_wait_ms, call_txid_queued);
  }
}

void poll_unconfirmed_history(const std::string& address) {
  if (address.empty() || unconfirmed_backoff_until.load() > tick_ms()) return;
  const std::string body = explorer_get("/address/" + address_segment(address) + "/unconfirmed/history",
                                        unconfirmed_history_timeout_ms, &unconfirmed_backoff_until, short_backoff_ms);
  // Everything unconfirmed that paid the address is listed, and anyone can make that list long: it is walked entry
  // by entry rather than parsed whole, twice a second. It is the one complete list of what may still be a call
  // message, so under a flood it catches what fell out of the service's short listing unseen: the first and the
  // last few new txids are looked at together, from both ends, whichever end the explorer puts the newest at.
  std::vector<std::string> front;
  std::deque<std::string> back;
  const bool read = walk_history_entries(body, [&](const std::string& text) {
    std::string txid = normalized_txid(text);
    if (!is_new_txid(txid)) return true;
    if (front.size() < unconfirmed_history_take_per_end) {
      front.push_back(std::move(txid));
      return true;
    }
    back.push_back(std::move(txid));
    if (back.size() > unconfirmed_history_take_per_end) back.pop_front();
    return true;
  });
  if (!read || front.empty()) return;
  if (current_call_state() == call_idle) front.insert(front.end(), back.rbegin(), back.rend());
  else front.resize(1);
  inspect_txids(front);
}

void poll_full_history(const std::string& address) {
  if (address.empty() || backoff_deadline.load() > tick_ms() || history_backlog.size() > history_backlog_fill_limit)
    return;
  const std::string body = explorer_get("/address/" + address_segment(address) + "/history", full_history_timeout_ms,
                                        nullptr, long_backoff_ms);
  std::optional<json> history = platform::parse_json(body);
  if (!history) return;
  scan_history_result(*history, full_history_scan_limit, true);
}

void scan_history_result(const json& history, int limit, bool into_backlog) {
  const json* list = history_list(history);
  if (list == nullptr || list->empty()) return;
  if (into_backlog) return backlog_history_txids(*list, limit);
  std::string front, back;
  for (const json& entry : *list) {
    std::string txid = history_entry_txid(entry);
    if (is_new_txid(txid)) {
      front = std::move(txid);
      break;
    }
  }
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    std::string txid = history_entry_txid(*it);
    if (is_new_txid(txid)) {
      back = std::move(txid);
      break;
    }
  }
  if (!front.empty()) inspect_txid(front);
  if (current_call_state() == call_idle && !back.empty() && back != front) inspect_txid(back);
}

void backlog_history_txids(const json& entries, int limit) {
  if (!entries.is_array()) return;
  int walked = 0;
  for (const json& entry : entries) {
    if (walked++ >= limit) break;
    const std::string txid = entry_txid_text(entry);
    if (txid.empty() || is_seen(txid)) continue;
    if (std::find(history_backlog.begin(), history_backlog.end(), txid) == history_backlog.end())
      history_backlog.push_back(txid);
  }
}

void reset_inbox_for_tests() {
  {
    std::lock_guard lock(fetch_mutex);
    txid_retry_at.clear();
    hex_fetch_queue.clear();
    hex_fetch_set.clear();
    unreadable_failures.clear();
  }
  {
    std::lock_guard lock(call_txid_mutex);
    call_txid_queue.clear();
    call_txid_set.clear();
  }
  history_backlog.clear();
  oracle_backoff_until = 0;
  unconfirmed_backoff_until = 0;
  idle_passes = 0;
}

}  // namespace phone
