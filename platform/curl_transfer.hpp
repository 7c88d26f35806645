#pragma once
// The libcurl plumbing that every HTTPS client of the program shares (the wallet engine's client and the phone's
// web client): easy-handle setup with certificate checks always on and the configured authority, https only, a
// body sink with a cap, redirects, time-outs in milliseconds, the pin of the service host and the JSON post
// headers. Each client keeps its own rules (attempts, statuses, which cap) on top.
// libcurl's global initialisation is the entry point's job (start_curl), before any thread runs.
#include <cstddef>
#include <memory>
#include <string>

#include <curl/curl.h>

namespace platform {

// libcurl's global start-up, done once for the process whoever calls: the first call starts libcurl, later calls
// return that outcome. The program, the test programs and the stand-ins call it first thing in main, since the
// start-up is not safe beside another thread's transfer. True when libcurl is ready.
bool start_curl();

struct curl_handle_cleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct curl_list_free {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using curl_handle = std::unique_ptr<CURL, curl_handle_cleanup>;
using curl_list = std::unique_ptr<curl_slist, curl_list_free>;

inline constexpr int curl_max_redirects = 5;
inline constexpr const char* json_content_type_header = "Content-Type: application/json";

// How a body sink treats its cap.
enum class cap_rule {
  refuse_past_cap,      // data that would take the body past the cap is refused: the transfer fails whole
  stop_after_crossing,  // the read that takes the body above the cap is kept, then reading stops
  stop_on_reaching,     // the read that takes the body to the cap or beyond is kept, then reading stops
};

struct body_sink {
  std::string* text = nullptr;
  std::size_t cap = 0;
  cap_rule rule = cap_rule::refuse_past_cap;
  bool stopped = false;  // the cap ended the transfer
};

// Appends size x count bytes to the sink's text under its rule; the libcurl write callback of every client.
std::size_t write_to_sink(char* data, std::size_t size, std::size_t count, void* sink);

// Options every request sets: the URL, the sink, no signals, the agent, https only (also for redirects), the
// configured certificate authority when the network settings name one. Certificate and host-name checks stay on.
void set_https_basics(CURL* handle, const std::string& url, body_sink& sink, const char* user_agent);

// Follows redirects (https only, as set above), at most curl_max_redirects.
void follow_redirects(CURL* handle);

// Connect (name resolution, connection and TLS handshake) and whole-transfer time-outs in milliseconds; a value
// below 1 becomes 1, since 0 would mean no limit to libcurl.
void set_timeouts_ms(CURL* handle, long connect_ms, long total_ms);

// Resolves the service host's name, and "www." + name, at the configured port to the configured IPv4 address on
// this handle, IPv4 only. Returns the list (the caller frees it once the handle no longer uses it); null, with
// nothing set, when the settings name no host or no address, or the list cannot be made.
curl_slist* pin_service_host(CURL* handle);

// The headers of a JSON post: the content type, and an empty "Expect:" so that libcurl adds no
// "Expect: 100-continue" of its own to a large body (which costs a round trip per post). Null when out of memory.
curl_slist* json_post_headers();

// Makes the request a POST of body (not copied: it must outlive the transfer) with the given headers.
void set_post_body(CURL* handle, const std::string& body, curl_slist* headers);

// True when the connection the handle used last is still in its cache and has bytes waiting (or its close) that no
// request asked for: a server's "408" before its idle close, or an answer beyond the one asked for. libcurl would
// send the next request on it and take those bytes for its answer, so a client that keeps a handle drops it instead.
bool kept_connection_spoke_unasked(CURL* handle);

// The status of the last response, 0 when none arrived.
long response_status(CURL* handle);

// Kept handles: an easy handle lent for one request from a small pool that the whole process shares, and given
// back with its options reset (curl_easy_reset) but with what libcurl keeps on a handle: its open connections,
// its TLS session ids and its name cache. So a client that opens "its own handle" per request sets it up exactly
// as a new one (every option, time-out, pin and the certificate authority again), yet reaches a host it spoke to
// lately over the open connection instead of a new TCP connection and TLS handshake. libcurl checks a kept
// connection before it uses it, and sends a request again, once, on a new connection when a kept one closes
// before any answer arrived, so a connection the server closed while idle never becomes a failed request.
// A handle is used by one thread at a time; the pool keeps the most recently given back first, at most
// kept_handle_limit of them, and drops them all when the network settings change (another authority or pin).
inline constexpr std::size_t kept_handle_limit = 8;

struct kept_handle {
  kept_handle();   // an idle handle of the pool, or a new one; empty when none can be made
  ~kept_handle();  // gives the handle back
  kept_handle(const kept_handle&) = delete;
  kept_handle& operator=(const kept_handle&) = delete;

  CURL* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives the handle back now: its options are reset, so nothing it pointed at need outlive this.
  void give_back();

 private:
  CURL* handle_ = nullptr;
  std::string network_;  // the network settings it was lent under
};

// Cleans up every idle kept handle, closing their connections. The program never needs it; tests do, to count
// connections from a clean start.
void close_kept_handles();
// Idle handles in the pool now (tests).
std::size_t kept_handle_count();

}  // namespace platform
