#pragma once
// The transaction inbox: finds the transactions that paid this phone's address, looks each new one up as a
// transaction document (the service host first, the chain explorer when idle), takes its data payload and hands a
// phone payload to the opener (payload_open.hpp). A set of txids already taken up (seen_txids, call_messages.hpp),
// a map of retry times and three queues keep the work small; in a call the look-ups favour the newest txids, use
// the second service-host slot and never wait for the explorer.
//
// Three threads run here: the phone service loop, which makes the polls (run_inbox_pass); call_txid_worker, which
// inspects txids found during a call; and hex_fetch_worker, which fetches raw transactions. Look-ups of several
// txids at once are made side by side on a few short-lived helper threads of the one that asked (parallel_lanes).
//
// Every txid that reaches a request path or a set here is 64 hex digits, lower-cased: replies of other hosts are
// never trusted to give one.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "phone/clock.hpp"

namespace phone {

// Time-outs (ms) of the inbox's requests, and the back-offs a 429 or 503 answer sets.
inline constexpr std::uint32_t inbox_query_timeout_ms = 2500;
inline constexpr std::uint32_t idle_lookup_timeout_ms = 2500;
inline constexpr std::uint32_t call_lookup_timeout_ms = 8000;
inline constexpr std::uint32_t explorer_document_timeout_ms = 3000;
inline constexpr std::uint32_t raw_tx_timeout_ms = 20000;
inline constexpr std::uint32_t unconfirmed_history_timeout_ms = 2500;
inline constexpr std::uint32_t full_history_timeout_ms = 8000;
inline constexpr std::uint32_t short_backoff_ms = 2000;
inline constexpr std::uint32_t long_backoff_ms = 8000;
inline constexpr std::uint64_t inbox_error_pause_ms = 30000;

// Retry delays, each set together with forget_txid.
inline constexpr std::uint64_t retry_in_call_ms = 400;         // in a call, no phone payload at the service
inline constexpr std::uint64_t retry_deferred_ms = 2000;       // the call engine deferred the message
inline constexpr std::uint64_t retry_no_document_ms = 3000;    // idle, no usable document from either source
inline constexpr std::uint64_t retry_short_raw_ms = 4000;      // the raw-hex reply was too short
inline constexpr std::uint64_t retry_no_script_ms = 8000;      // the document shows no script at all
// A payload that never reads as an envelope waits longer each time: 5 s, 10 s, 20 s ... up to 10 minutes.
inline constexpr std::uint64_t retry_unreadable_first_ms = 5000;
inline constexpr std::uint64_t retry_unreadable_most_ms = 600000;

// The longest wait of call_txid_worker for a txid to be queued; a queued txid ends it.
inline constexpr std::uint64_t call_txid_wait_ms = 10000;
// The longest wait of hex_fetch_worker with nothing queued; a queued txid ends it.
inline constexpr std::uint64_t hex_fetch_idle_wait_ms = 10000;

inline constexpr std::size_t inbox_take_per_pass = 4;          // in a call
inline constexpr std::size_t inbox_take_idle_per_pass = 20;    // idle: the whole listing asked for
// Look-ups made side by side: the idle listing, the in-call worker's batch and the unconfirmed history's new txids.
inline constexpr std::size_t inbox_lookup_lanes = 8;
// New txids of the unconfirmed history looked at per poll from each end of its list (idle).
inline constexpr std::size_t unconfirmed_history_take_per_end = 128;
// No look-up of a batch starts once the batch has run this long: with a host that stalls, each look-up waits out its
// time-out, and a long batch would keep the service loop from its next poll for minutes. What was not asked about is
// forgotten with a retry time and taken up by a later pass.
inline constexpr std::uint64_t inbox_batch_budget_ms = 6000;
inline constexpr std::size_t call_txid_queue_limit = 24;
// Raw fetches wait in a queue of at most this many: data outputs cost a payer nothing to add, and a txid that finds
// the queue full is forgotten with a retry time, so that a later poll takes it up again.
inline constexpr std::size_t hex_fetch_queue_limit = 256;
inline constexpr std::size_t history_backlog_fill_limit = 80;
inline constexpr int full_history_scan_limit = 80;
inline constexpr int unconfirmed_history_scan_limit = 8;

// fetch_mutex guards txid_retry_at, hex_fetch_queue and hex_fetch_set (and the unreadable-payload counts);
// call_txid_mutex guards call_txid_queue and call_txid_set. Neither is held with the other or with state_mutex.
extern std::mutex fetch_mutex;
extern std::map<std::string, std::uint64_t> txid_retry_at;  // tick_ms time before which a txid is skipped
extern std::deque<std::string> hex_fetch_queue;
extern std::set<std::string> hex_fetch_set;
extern std::mutex call_txid_mutex;
extern std::deque<std::string> call_txid_queue;
extern std::set<std::string> call_txid_set;
// New txids of the full address history, one inspected per idle pass; the phone service loop's thread only.
extern std::deque<std::string> history_backlog;
// Raised by queue_call_txid and queue_hex_fetch, so that call_txid_worker and hex_fetch_worker take a txid up at
// once.
extern wake_signal call_txid_queued;
extern wake_signal hex_fetch_queued;
extern std::atomic<std::uint64_t> oracle_backoff_until;
extern std::atomic<std::uint64_t> unconfirmed_backoff_until;

// The txid as 64 lower-case hex digits; empty when it is not 64 hex digits.
std::string normalized_txid(const std::string& text);

// One pass of the phone service loop: the service inbox query, and when idle the full history once per sign-in,
// one backlog txid, and the unconfirmed history on every second idle pass.
void run_inbox_pass(const std::string& address);

void poll_service_inbox(const std::string& address);
void poll_unconfirmed_history(const std::string& address);
void poll_full_history(const std::string& address);
void scan_history_result(const nlohmann::json& history, int limit, bool into_backlog);
void backlog_history_txids(const nlohmann::json& entries, int limit);
std::string history_entry_txid(const nlohmann::json& entry);
bool is_new_txid(const std::string& txid);
void inspect_txid(const std::string& txid);
// Inspects the txids as inspect_txid does each, with the look-ups made side by side (inbox_lookup_lanes at once)
// and every transaction whose document carries a phone payload opened before the others' further look-ups.
void inspect_txids(const std::vector<std::string>& txids);
void queue_call_txid(const std::string& txid);
bool queue_hex_fetch(const std::string& txid);
// Removes the txid from seen_txids (under state_mutex), so that a later poll takes it up again.
void forget_txid(const std::string& txid);

// The txid's retry time lies in the future. An entry whose time has passed is dropped. Takes fetch_mutex.
bool retry_pending(const std::string& txid);
// Sets the txid's retry time to now plus delay_ms. Takes fetch_mutex.
void set_retry_time(const std::string& txid, std::uint64_t delay_ms);
// A payload of the txid did not read as an envelope: a retry time that doubles with every failure of the txid.
void set_unreadable_retry_time(const std::string& txid);

// One step of each worker: true when it had a txid to work on.
bool call_txid_step();
bool hex_fetch_step();
// Thread bodies; loop while app_running.
void call_txid_worker();
void hex_fetch_worker();

// Empties every list and clock of the inbox (tests).
void reset_inbox_for_tests();

}  // namespace phone
