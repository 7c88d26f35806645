#pragma once
// Every HTTPS request of the wallet engine: a GET (on a kept handle of platform/curl_transfer.hpp, set up as a new
// one), a one-shot JSON POST and a JSON POST on a kept connection (a session's own handle), the pin of the service
// host to its configured address, and the short error text of an HTTP failure.
// libcurl's global initialisation is the entry point's job, before any thread runs.
#include <cstddef>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "platform/curl_transfer.hpp"

namespace wallet {

inline constexpr const char* http_user_agent = "Veltrio-Keldra/0.1";
inline constexpr const char* http_json_header = platform::json_content_type_header;
inline constexpr const char* http_rate_limited_text =
    "HTTP 429 \xE2\x80\x93 WhatsOnChain is rate-limiting. Wait a few seconds and try again.";
inline constexpr const char* http_init_failed_text = "curl init failed";
// A reply larger than the cap is a failure with this text, never a body silently cut short.
inline constexpr const char* http_too_large_text = "response too large";
inline constexpr std::size_t http_body_cap = 16u << 20;
inline constexpr int http_max_redirects = platform::curl_max_redirects;

// A kept connection for JSON posts to the service host. Empty until its first post; emptied again by a post that
// failed at the transport level for any reason but a time-out. Only used with its mutex held.
struct http_session {
  CURL* handle = nullptr;
  curl_slist* resolve_list = nullptr;  // the pin made for this handle
};

extern http_session submit_session;  // the main broadcaster's (and the fast one's when the spare is busy)
extern std::mutex submit_session_mutex;
extern http_session spare_session;   // the fast broadcaster's, taken with try_lock
extern std::mutex spare_session_mutex;

// libcurl write callback into a std::string. Refuses (so that the transfer fails) once the text would pass
// http_body_cap.
std::size_t curl_write_to_string(char* data, std::size_t size, std::size_t count, void* text_sink);

// When the URL contains the service host's name (case-sensitive, anywhere), resolves that name and "www." + name
// at the configured port to the configured IPv4 address on this handle, IPv4 only, and returns the list (the
// caller frees it once the handle no longer uses it). Otherwise, or without a handle, nothing and null.
curl_slist* pin_service_host_resolve(CURL* handle, const std::string& url);

// The text for a completed request whose status is not accepted: the rate-limit text for 429; "HTTP <status>" for
// an empty or HTML body; else "HTTP <status> – " and the body as printable text (control characters, line ends
// included, shown as spaces, bytes that are not UTF-8 as U+FFFD) with trailing spaces removed, cut to 120 bytes at
// a character boundary.
std::string http_error_text(long status, const std::string& body);

// GET: redirects (https only, at most 5), up to four attempts while the answer is 429 (400, 800, 1600 ms apart).
// Each attempt sets a kept handle up as a new one, so a host asked lately answers over the open connection. True for a status from 200 to 299; else the error text is set and body holds the last attempt's reply.
bool http_get(const std::string& url, std::string& body, std::string& error, int timeout_seconds);

// One-shot JSON POST, no redirects; up to `attempts` tries while the answer is 429. A post that only asks (a batch
// look-up, harmless when libcurl sends it again on a new connection) may use a kept handle (kept_connection) and
// so an open connection; every other post opens its own.
bool http_post_json(const std::string& url, const std::string& json_body, std::string& response, std::string& error,
                    int timeout_seconds, int attempts, bool kept_connection = false);

// JSON POST on the session's kept connection (the lean one for the service host's own URLs, else libcurl's); the
// caller holds the session's mutex. timed_out (when given) tells a transfer time-out, after which the session keeps
// its handle.
bool http_post_json_keepalive(http_session& session, const std::string& url, const std::string& json_body,
                              std::string& response, std::string& error, int timeout_seconds,
                              bool* timed_out = nullptr);

// Frees a session's handle and pin, leaving it empty. The program never closes its sessions; tests do, between
// networks.
void close_http_session(http_session& session);

namespace http_test_hooks {
// When set, the 429 back-off calls it with the milliseconds it would sleep instead of sleeping. Tests only.
extern void (*sleep_ms)(int milliseconds);
}  // namespace http_test_hooks

}  // namespace wallet
