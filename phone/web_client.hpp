#pragma once
// The phone's HTTPS client: four request functions that return the raw reply body and report every failure as an
// empty body. Requests to the network's service host go through two kept connections (slots), each behind its own
// mutex; requests to any other host set up a handle of their own, taken from the process's kept handles
// (platform/curl_transfer.hpp), so that the chain explorer, polled every half second, answers over an open
// connection. A 429 or 503 answer moves a back-off deadline that the polling loops respect. Callers parse the body
// themselves.
//
// A host is "name" or "name:port"; the service host is its name alone, exactly as the network settings spell it,
// and is reached at the configured port through the configured address. Paths begin with "/".
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "platform/product_version.hpp"

namespace phone {

inline constexpr const char* web_user_agent = "Quorvane/" QUORVANE_VERSION;
inline constexpr std::size_t host_body_cap = 8'388'608;  // GETs stop after the read that passes it
inline constexpr std::size_t post_body_cap = 262'144;    // posts stop at the read that reaches it
inline constexpr std::size_t update_page_cap = 400'000;  // the update page stops after the read that passes it
inline constexpr const char* update_page_path = "/vphone/";

// One kept connection to the service host: the easy handle (which keeps its connection between requests) and the
// service host's pin made for it. Empty until first use and after a request that failed before any answer. The
// handle keeps the options every request sets alike from the request that set it up, under the network settings
// it was set up for; a request under other settings empties the slot first.
struct host_slot {
  std::mutex mutex;  // held for a whole request on the slot
  CURL* handle = nullptr;
  curl_slist* resolve = nullptr;
  std::string network;                // the settings the handle was set up under
  std::int64_t timeout_ms = -1;       // the time-out the handle holds now; -1 before any
};

// Slot 0 serves every service-host GET of https_get; slot 1 only the in-call transaction look-up.
extern std::array<host_slot, 2> host_session;

// The shared back-off deadline in tick_ms() milliseconds, 0 at start: set by a 429 or 503 answer to a caller that
// passed no deadline of its own. Written by atomic exchange, read without a lock.
extern std::atomic<std::uint64_t> backoff_deadline;

// The four phase time-outs of a request, in milliseconds. libcurl's connect phase covers the name look-up, the
// connection and the TLS handshake and gets the longer of the resolve and connect time-outs; the whole request,
// from the call to the last byte of the answer, gets the longest of the four.
struct phase_timeouts {
  std::uint32_t resolve = 0, connect = 0, send = 0, receive = 0;
  bool operator==(const phase_timeouts&) const = default;
};
phase_timeouts host_session_timeouts(std::uint32_t timeout_ms);  // 800, 800, max(t, 800), max(t, 800)
phase_timeouts other_host_timeouts(std::uint32_t timeout_ms);    // max(t, 1500) for all four
phase_timeouts post_timeouts();                                  // 4000, 4000, 8000, 8000
phase_timeouts update_page_timeouts();                           // 8000, 8000, 15000, 15000

// The deadline a 429 or 503 sets: now plus the back-off, raised to 1000 ms when lower.
std::uint64_t backoff_deadline_after(std::uint64_t now_ms, std::uint32_t backoff_ms);

// GET of path on the service host through slot 1 (slot_number 1) or slot 0 (any other value). deadline null means
// backoff_deadline.
std::string host_session_get(const std::string& path, std::uint32_t timeout_ms, std::atomic<std::uint64_t>* deadline,
                             std::uint32_t backoff_ms, int slot_number);

// GET of path on host; the service host's exact name goes to host_session_get on slot 0.
std::string https_get(const std::string& host, const std::string& path, std::uint32_t timeout_ms,
                      std::atomic<std::uint64_t>* deadline, std::uint32_t backoff_ms);

// GET of path on host on a handle of its own, also for the service host (pinned), so that a slow or stalled answer
// holds no kept slot that other requests wait for; a body that would pass max_body is refused whole (empty).
// A 429 or 503 moves *deadline, or backoff_deadline when deadline is null.
std::string https_get_apart(const std::string& host, const std::string& path, std::uint32_t timeout_ms,
                            std::atomic<std::uint64_t>* deadline, std::uint32_t backoff_ms, std::size_t max_body);

// POST of body as JSON; the reply body whatever the status.
std::string https_post_json(const std::string& host, const std::string& path, const std::string& body);

// GET of the update page on the maker's web host; empty unless the final status is from 200 to 399.
std::string fetch_update_page();

// Empties both slots (their handles and pins). The program never does; tests do, between networks.
void close_host_session();

}  // namespace phone
