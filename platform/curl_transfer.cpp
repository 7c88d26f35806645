/*
 * Lends libcurl easy handles from one process-wide stack and supplies the option setters that turn
 * a lent handle into a request. A client constructs a kept_handle, applies set_https_basics and
 * whichever other setters it needs, then runs the transfer, during which libcurl hands the body to
 * write_to_sink. Destruction or give_back resets the handle and stacks it for the next request.
 * The pool's mutex guards the stack alone: handles are created and cleaned up outside it.
 */
#include "platform/curl_transfer.hpp"

#include <algorithm>
#include <mutex>

#include <poll.h>
#include <utility>
#include <vector>

#include "platform/network_settings.hpp"

namespace platform {
namespace {

struct idle_handle {
  // Owned by the pool while it is idle here; lending it moves the ownership to a kept_handle.
  CURL* handle = nullptr;
  std::string network;
};

struct handle_pool {
  std::mutex mutex;
  std::vector<idle_handle> idle;  // the most recently given back last
};

handle_pool& pool() {
  static handle_pool* const kept = new handle_pool;  // never destroyed: threads may give handles back at exit
  return *kept;
}

}  // namespace

bool start_curl() {
  static const bool ready = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  return ready;
}

// Pops from the back until an entry carries the current settings key. With idle keys A, B, B (last
// on top) and current key A, both B handles are set aside for closing and A is lent. Entries below
// a match stay in the pool unexamined.
kept_handle::kept_handle() : network_(connection_settings_key()) {
  std::vector<CURL*> stale;
  {
    handle_pool& p = pool();
    std::lock_guard lock(p.mutex);
    while (!p.idle.empty()) {
      idle_handle last = std::move(p.idle.back());
      p.idle.pop_back();
      if (last.network == network_) {
        handle_ = last.handle;
        break;
      }
      stale.push_back(last.handle);
    }
  }
  // Cleaning up a handle may close network connections, so it waits until the lock is gone and
  // other threads are not held up.
  for (CURL* old : stale) curl_easy_cleanup(old);
  if (handle_ == nullptr) handle_ = curl_easy_init();
}

kept_handle::~kept_handle() { give_back(); }

void kept_handle::give_back() {
  if (handle_ == nullptr) return;
  // Emptying handle_ first makes a second give_back, or the destructor after an early one, return
  // at once.
  CURL* handle = std::exchange(handle_, nullptr);
  // Must come before the push: once in the pool, the handle can be taken by another thread.
  curl_easy_reset(handle);
  {
    handle_pool& p = pool();
    std::lock_guard lock(p.mutex);
    if (p.idle.size() < kept_handle_limit) {
      // The key stored is the one from construction, so a handle whose settings changed during its
      // request no longer matches at the next lending.
      p.idle.push_back({handle, std::move(network_)});
      return;
    }
  }
  curl_easy_cleanup(handle);
}

void close_kept_handles() {
  std::vector<idle_handle> idle;
  {
    handle_pool& p = pool();
    std::lock_guard lock(p.mutex);
    // Empties the pool in one step; handles out on loan are untouched and may still come back
    // later.
    idle.swap(p.idle);
  }
  for (idle_handle& entry : idle) curl_easy_cleanup(entry.handle);
}

std::size_t kept_handle_count() {
  handle_pool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.idle.size();
}

std::size_t write_to_sink(char* data, std::size_t size, std::size_t count, void* sink_pointer) {
  auto* sink = static_cast<body_sink*>(sink_pointer);
  std::string& text = *sink->text;
  std::size_t n = size * count;
  switch (sink->rule) {
    case cap_rule::refuse_past_cap:
      // Compares with the room left, so no sum can overflow: with cap 100 and 90 bytes held, 10
      // more are taken and 11 refused. The min makes the room 0 when the text is already longer
      // than the cap.
      if (n > sink->cap - std::min(text.size(), sink->cap)) {
        sink->stopped = true;
        return 0;
      }
      text.append(data, n);
      return n;
    case cap_rule::stop_after_crossing:
      // With cap 100, a text of exactly 100 bytes still accepts a read, while stop_on_reaching
      // ends there.
      if (text.size() > sink->cap) break;
      text.append(data, n);
      if (text.size() > sink->cap) break;
      return n;
    case cap_rule::stop_on_reaching:
      if (text.size() >= sink->cap) break;
      text.append(data, n);
      if (text.size() >= sink->cap) break;
      return n;
  }
  // Returning less than was given ends the transfer; the body read so far stays.
  sink->stopped = true;
  return 0;
}

void set_https_basics(CURL* handle, const std::string& url, body_sink& sink, const char* user_agent) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_to_sink);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  // Lets libcurl fail early when the server announces too large a body. The other two rules keep a
  // partial body, so they must not set it.
  if (sink.rule == cap_rule::refuse_past_cap)
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.cap));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  const std::string& ca_file = current_network().ca_file;
  if (!ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
}

void follow_redirects(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(curl_max_redirects));
}

void set_timeouts_ms(CURL* handle, long connect_ms, long total_ms) {
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, connect_ms));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, std::max(1L, total_ms));
}

curl_slist* pin_service_host(CURL* handle) {
  const network_settings& net = current_network();
  if (handle == nullptr || net.service_host.empty() || net.service_host_ipv4.empty()) return nullptr;
  // For port 443 the entries read host:443:address, the form CURLOPT_RESOLVE takes.
  std::string tail = ":" + std::to_string(net.service_host_port) + ":" + net.service_host_ipv4;
  curl_list list(curl_slist_append(nullptr, (net.service_host + tail).c_str()));
  if (!list) return nullptr;
  // A failed append leaves the first list intact, so list keeps owning it until both entries
  // exist.
  curl_slist* both = curl_slist_append(list.get(), ("www." + net.service_host + tail).c_str());
  if (both == nullptr) return nullptr;
  list.release();
  curl_easy_setopt(handle, CURLOPT_RESOLVE, both);
  curl_easy_setopt(handle, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  return both;
}

curl_slist* json_post_headers() {
  curl_list list(curl_slist_append(nullptr, json_content_type_header));
  if (!list) return nullptr;
  curl_slist* both = curl_slist_append(list.get(), "Expect:");
  if (both != nullptr) list.release();
  return both;
}

void set_post_body(CURL* handle, const std::string& body, curl_slist* headers) {
  // libcurl stores only the pointer, so the headers must outlive the transfer too.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  // The explicit size lets a body with zero bytes go out whole instead of ending at the first one.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
}

bool kept_connection_spoke_unasked(CURL* handle) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (handle == nullptr || curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD)
    return false;
  pollfd waiting{socket, POLLIN, 0};
  // A zero time-out only looks and never waits; a poll error counts as nothing waiting.
  return ::poll(&waiting, 1, 0) > 0;
}

long response_status(CURL* handle) {
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status;
}

}  // namespace platform
