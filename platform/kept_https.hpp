#pragma once
// One kept HTTPS connection to the network's service host, spoken over plainly with OpenSSL: the requests that run
// many times a second in a call (the inbox poll, the in-call look-up, the broadcasts) cost a fraction of a libcurl
// transfer this way, since each is a write and a read or two with nothing else around them.
//
// The connection goes to the configured address and port (never DNS), checks the certificate against the
// configured authority (else the system store) and the service host's name, and speaks HTTP/1.1. Every wait is
// bounded by the request's time-outs. A kept connection that turns out closed before any byte of the answer is
// replaced and the request sent again, once, as libcurl does. The record is used by one thread at a time, under
// the caller's own mutex.
//
// Redirects and proxies are left to the libcurl path: callers send a 3xx with a Location, and everything while a
// proxy is configured (service_host_proxied), through libcurl as before.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/curl_transfer.hpp"

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

namespace platform {

struct kept_https {
  ssl_ctx_st* context = nullptr;  // made for the network settings in `network`; rebuilt when they change
  std::string network;
  ssl_st* tls = nullptr;          // the open connection; null when none
  int socket = -1;
  ssl_session_st* resume = nullptr;  // the last connection's TLS session, offered to the next one
  std::chrono::steady_clock::time_point last_used{};  // when the open connection's last answer ended
  // A connection idle this long is looked at before it is used: one the server closed, or wrote to unasked (a
  // "408" before its idle close), is replaced rather than sent a request whose answer would be that. The hot
  // requests come more often than this, so they pay nothing for it.
  std::chrono::milliseconds idle_check{1000};
};

// Why a request failed. Each maps onto one libcurl failure, so that callers keep their error texts.
enum class https_failure {
  none,
  setup,        // out of memory or no usable settings
  connect,      // the TCP connection was refused or failed
  timeout,      // a phase's time ran out
  tls,          // the TLS handshake failed
  certificate,  // the server's certificate was refused
  send,         // the request could not be written
  nothing,      // the connection closed before any byte of the answer
  receive,      // reading failed
  partial,      // the connection closed before the whole body
  bad_reply,    // not an HTTP/1.x answer, or its head is too large
  too_large,    // refused by a sink whose cap refuses past it (cap_rule::refuse_past_cap)
  cap_reached,  // the sink's cap stopped reading (the other cap rules); the body read so far stays
};

struct https_request {
  std::string_view method;         // "GET" or "POST"
  std::string_view path;           // begins with "/", no spaces or control characters
  std::string_view extra_headers;  // whole lines, each ending in "\r\n", after Host and User-Agent
  const std::string* body = nullptr;  // a POST's body; sent with its Content-Length
  std::string_view user_agent;
  long connect_ms = 0;  // TCP connection and TLS handshake of a new connection
  long total_ms = 0;    // the whole request, from the call
};

struct https_answer {
  long status = 0;       // of the final answer (1xx skipped); 0 when none arrived
  https_failure failure = https_failure::none;
  std::string location;  // the answer's Location header, when it has one
};

// Sends the request on the kept connection (a new one when none is open or the settings changed) and writes the
// answer's body into sink under its cap rule. The connection stays open when the answer allows it (HTTP/1.1, no
// "Connection: close", the body read whole); otherwise it is closed before the call returns.
https_answer kept_https_request(kept_https& link, const https_request& request, body_sink& sink);

// Closes the connection and forgets the TLS set-up and session: the record is as new.
void close_kept_https(kept_https& link);

// True when libcurl would send the path exactly as given: it begins with "/" and holds only printable ASCII, with
// no "#" (libcurl drops a fragment) and no "/." (libcurl removes dot segments). Other paths take the libcurl path.
bool sent_as_given(std::string_view path);

// True when libcurl would send a request to the service host through a proxy named in the environment
// (https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY), the host not being exempted by no_proxy / NO_PROXY.
bool service_host_proxied();

}  // namespace platform
