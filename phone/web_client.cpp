#include "phone/web_client.hpp"

#include <algorithm>
#include <cctype>

#include "phone/clock.hpp"
#include "platform/curl_transfer.hpp"
#include "platform/network_settings.hpp"

namespace phone {

std::array<host_slot, 2> host_session;
std::atomic<std::uint64_t> backoff_deadline{0};

namespace {

constexpr std::uint32_t host_connect_ms = 800;
constexpr std::uint32_t other_host_floor_ms = 1500;
constexpr std::uint32_t shortest_backoff_ms = 1000;

// The client names itself and, on a post, the content type; libcurl's own "Accept: */*" is left out. The list is
// made once and lives as long as the process, so kept handles may point at it.
curl_slist* get_headers() {
  static curl_slist* const headers = curl_slist_append(nullptr, "Accept:");
  return headers;
}

// Each phase's time-out bounds the request on its own rather than adding to the others: the connect phase (name
// look-up, connection and TLS handshake) gets the longer of the resolve and connect time-outs, and the whole request
// the longest phase's, so that an answer that trickles in or never ends is given up when its receive time-out runs
// out, not after the sum of all four.
void apply_timeouts(CURL* handle, const phase_timeouts& t) {
  const long connect = std::max(t.resolve, t.connect);
  const long whole = std::max({t.resolve, t.connect, t.send, t.receive});
  platform::set_timeouts_ms(handle, connect, whole);
}

// Paths and hosts reach the request line and the URL as they are: nothing that could end or reshape either passes.
bool path_is_safe(const std::string& path) {
  return !path.empty() && path[0] == '/' &&
         std::none_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

bool host_is_safe(const std::string& host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
}

bool has_port(const std::string& host) {
  std::size_t colon = host.rfind(':');
  return colon != std::string::npos && host.find(']', colon) == std::string::npos;
}

std::string host_name(const std::string& host) { return has_port(host) ? host.substr(0, host.rfind(':')) : host; }

bool names_service_host(const std::string& host) {
  const std::string& service = platform::current_network().service_host;
  std::string name = host_name(host);
  return !service.empty() && name.size() == service.size() &&
         std::equal(name.begin(), name.end(), service.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The service host under another spelling is still the service host to the network: the configured port and the
// pinned address, on handles of its own.
std::string url_for(const std::string& host, const std::string& path) {
  const platform::network_settings& net = platform::current_network();
  std::string authority = host;
  if (!has_port(host) && names_service_host(host) && net.service_host_port != 443)
    authority += ":" + std::to_string(net.service_host_port);
  return "https://" + authority + path;
}

void store_deadline(std::atomic<std::uint64_t>* deadline, std::uint32_t backoff_ms) {
  std::atomic<std::uint64_t>& target = deadline != nullptr ? *deadline : backoff_deadline;
  target.store(backoff_deadline_after(tick_ms(), backoff_ms));
}

// A GET's body by its status: 429 and 503 ask for a back-off and give nothing; any other status, or none, gives
// what was read.
std::string body_or_backoff(long status, std::string& body, std::atomic<std::uint64_t>* deadline,
                            std::uint32_t backoff_ms) {
  if (status == 429 || status == 503) {
    store_deadline(deadline, backoff_ms);
    return {};
  }
  return std::move(body);
}

platform::body_sink sink_for(std::string& body, std::size_t cap, platform::cap_rule rule) {
  return platform::body_sink{&body, cap, rule};
}

// A transfer that broke before any answer arrived gives nothing; one that broke part-way gives what it read.
bool answered(CURLcode code, long status) { return code == CURLE_OK || status != 0; }

void empty_slot(host_slot& slot) {
  if (slot.handle != nullptr) curl_easy_cleanup(slot.handle);
  curl_slist_free_all(slot.resolve);
  slot.handle = nullptr;
  slot.resolve = nullptr;
  slot.network.clear();
  slot.timeout_ms = -1;
}

// The options a slot's handle keeps from one request to the next are set once, when it is made: the in-call
// inbox poll runs ten times a second, and setting them again each time bought nothing.
bool set_up_slot(host_slot& slot, const std::string& url, platform::body_sink& sink, std::string network) {
  slot.handle = curl_easy_init();
  if (slot.handle == nullptr) return false;
  slot.resolve = platform::pin_service_host(slot.handle);
  platform::set_https_basics(slot.handle, url, sink, web_user_agent);
  platform::follow_redirects(slot.handle);
  curl_easy_setopt(slot.handle, CURLOPT_HTTPHEADER, get_headers());
  curl_easy_setopt(slot.handle, CURLOPT_TCP_KEEPALIVE, 1L);
  slot.network = std::move(network);
  slot.timeout_ms = -1;
  return true;
}

// A GET on a handle of its own, with the service host's pin when the host names it. The handle is a kept one
// (platform::kept_handle), set up as a new one, so that a host polled often is reached over an open connection.
std::string one_shot_get(const std::string& url, bool pin, const phase_timeouts& timeouts, std::size_t cap,
                         long& status, platform::cap_rule rule = platform::cap_rule::stop_after_crossing) {
  status = 0;
  platform::kept_handle handle;
  if (!handle) return {};
  std::string body;
  platform::body_sink sink = sink_for(body, cap, rule);
  platform::set_https_basics(handle.get(), url, sink, web_user_agent);
  platform::follow_redirects(handle.get());
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, get_headers());
  apply_timeouts(handle.get(), timeouts);
  platform::curl_list resolve(pin ? platform::pin_service_host(handle.get()) : nullptr);
  CURLcode code = curl_easy_perform(handle.get());
  status = platform::response_status(handle.get());
  handle.give_back();
  // A body refused for its size is no body at all: a part of it must never pass for the whole.
  if (rule == platform::cap_rule::refuse_past_cap && (sink.stopped || code == CURLE_FILESIZE_EXCEEDED)) {
    status = 0;
    return {};
  }
  if (!answered(code, status)) {
    status = 0;
    return {};
  }
  return body;
}

}  // namespace

phase_timeouts host_session_timeouts(std::uint32_t timeout_ms) {
  std::uint32_t t = std::max(timeout_ms, host_connect_ms);
  return {host_connect_ms, host_connect_ms, t, t};
}

phase_timeouts other_host_timeouts(std::uint32_t timeout_ms) {
  std::uint32_t t = std::max(timeout_ms, other_host_floor_ms);
  return {t, t, t, t};
}

phase_timeouts post_timeouts() { return {4000, 4000, 8000, 8000}; }

phase_timeouts update_page_timeouts() { return {8000, 8000, 15000, 15000}; }

std::uint64_t backoff_deadline_after(std::uint64_t now_ms, std::uint32_t backoff_ms) {
  return now_ms + std::max(backoff_ms, shortest_backoff_ms);
}

std::string host_session_get(const std::string& path, std::uint32_t timeout_ms, std::atomic<std::uint64_t>* deadline,
                             std::uint32_t backoff_ms, int slot_number) {
  host_slot& slot = host_session[slot_number == 1 ? 1 : 0];
  std::lock_guard lock(slot.mutex);
  if (!path_is_safe(path)) return {};
  std::string body;
  platform::body_sink sink = sink_for(body, host_body_cap, platform::cap_rule::stop_after_crossing);
  const std::string url = platform::service_host_url(path);
  std::string network = platform::connection_settings_key();
  if (slot.handle != nullptr && (slot.network != network || platform::kept_connection_spoke_unasked(slot.handle)))
    empty_slot(slot);
  if (slot.handle == nullptr) {
    if (!set_up_slot(slot, url, sink, std::move(network))) {
      empty_slot(slot);
      return {};
    }
  } else {
    curl_easy_setopt(slot.handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(slot.handle, CURLOPT_WRITEDATA, &sink);
  }
  if (slot.timeout_ms != static_cast<std::int64_t>(timeout_ms)) {
    apply_timeouts(slot.handle, host_session_timeouts(timeout_ms));
    slot.timeout_ms = timeout_ms;
  }
  CURLcode code = curl_easy_perform(slot.handle);
  long status = platform::response_status(slot.handle);
  // The handle stays in the slot; it must not point at this call's sink.
  curl_easy_setopt(slot.handle, CURLOPT_WRITEDATA, nullptr);
  if (!answered(code, status)) {
    // The next request on this slot starts over with a new handle and connection.
    empty_slot(slot);
    return {};
  }
  return body_or_backoff(status, body, deadline, backoff_ms);
}

std::string https_get(const std::string& host, const std::string& path, std::uint32_t timeout_ms,
                      std::atomic<std::uint64_t>* deadline, std::uint32_t backoff_ms) {
  if (host == platform::current_network().service_host)
    return host_session_get(path, timeout_ms, deadline, backoff_ms, 0);
  if (!host_is_safe(host) || !path_is_safe(path)) return {};
  long status = 0;
  std::string body =
      one_shot_get(url_for(host, path), names_service_host(host), other_host_timeouts(timeout_ms), host_body_cap, status);
  return body_or_backoff(status, body, deadline, backoff_ms);
}

std::string https_get_apart(const std::string& host, const std::string& path, std::uint32_t timeout_ms,
                            std::atomic<std::uint64_t>* deadline, std::uint32_t backoff_ms, std::size_t max_body) {
  if (!host_is_safe(host) || !path_is_safe(path)) return {};
  long status = 0;
  const phase_timeouts timeouts = names_service_host(host) ? host_session_timeouts(timeout_ms) : other_host_timeouts(timeout_ms);
  std::string body = one_shot_get(url_for(host, path), names_service_host(host), timeouts, max_body, status,
                                  platform::cap_rule::refuse_past_cap);
  return body_or_backoff(status, body, deadline, backoff_ms);
}

std::string https_post_json(const std::string& host, const std::string& path, const std::string& body) {
  if (!host_is_safe(host) || !path_is_safe(path)) return {};
  platform::curl_handle handle(curl_easy_init());
  if (!handle) return {};
  std::string reply;
  platform::body_sink sink = sink_for(reply, post_body_cap, platform::cap_rule::stop_on_reaching);
  platform::curl_list headers(platform::json_post_headers());
  if (!headers || curl_slist_append(headers.get(), "Accept:") == nullptr) return {};
  platform::set_https_basics(handle.get(), url_for(host, path), sink, web_user_agent);
  platform::set_post_body(handle.get(), body, headers.get());
  apply_timeouts(handle.get(), post_timeouts());
  platform::curl_list resolve(names_service_host(host) ? platform::pin_service_host(handle.get()) : nullptr);
  CURLcode code = curl_easy_perform(handle.get());
  long status = platform::response_status(handle.get());
  handle.reset();
  if (!answered(code, status)) return {};
  return reply;
}

std::string fetch_update_page() {
  long status = 0;
  std::string body = one_shot_get(platform::current_network().maker_base_url + update_page_path, false,
                                  update_page_timeouts(), update_page_cap, status);
  if (status < 200 || status > 399) return {};
  return body;
}

void close_host_session() {
  for (host_slot& slot : host_session) {
    std::lock_guard lock(slot.mutex);
    empty_slot(slot);
  }
}

}  // namespace phone
