#include "wallet/http_client.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/curl_transfer.hpp"
#include "platform/network_settings.hpp"

namespace wallet {

http_session submit_session;
std::mutex submit_session_mutex;
http_session spare_session;
std::mutex spare_session_mutex;

namespace http_test_hooks {
void (*sleep_ms)(int milliseconds) = nullptr;
}

namespace {

constexpr long connect_timeout_seconds = 8;
constexpr std::size_t error_body_bytes = 120;

void back_off(int attempt) {
  int ms = 400 << attempt;
  if (http_test_hooks::sleep_ms != nullptr) http_test_hooks::sleep_ms(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// This client's replies are whole or a failure: its sink refuses a reply past the cap.
platform::body_sink capped_sink(std::string& text) {
  return platform::body_sink{&text, http_body_cap, platform::cap_rule::refuse_past_cap};
}

std::string transport_error_text(CURLcode code) {
  // The write callback refuses data only at the cap, so a write error is an oversized reply; name it for what it is.
  if (code == CURLE_FILESIZE_EXCEEDED || code == CURLE_WRITE_ERROR) return http_too_large_text;
  return curl_easy_strerror(code);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::size_t curl_write_to_string(char* data, std::size_t size, std::size_t count, void* text_sink) {
  platform::body_sink sink = capped_sink(*static_cast<std::string*>(text_sink));
  return platform::write_to_sink(data, size, count, &sink);
}

curl_slist* pin_service_host_resolve(CURL* handle, const std::string& url) {
  const std::string& name = platform::current_network().service_host;
  if (handle == nullptr || name.empty() || url.find(name) == std::string::npos) return nullptr;
  return platform::pin_service_host(handle);
}

std::string http_error_text(long status, const std::string& body) {
  if (status == 429) return http_rate_limited_text;
  std::string head = "HTTP " + std::to_string(status);
  if (body.empty() || body.find("<html") != std::string::npos || body.find("<HTML") != std::string::npos ||
      body.find("<!DOCTYPE") != std::string::npos)
    return head;
  std::size_t end = body.size();
  while (end > 0 && (body[end - 1] == '\n' || body[end - 1] == '\r' || body[end - 1] == ' ')) --end;
  if (end > error_body_bytes) {
    end = error_body_bytes;
    // The text reaches the status line: never leave half a character at the cut.
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  }
  return head + " \xE2\x80\x93 " + body.substr(0, end);
}

bool http_get(const std::string& url, std::string& body, std::string& error, int timeout_seconds) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    body.clear();
    error.clear();
    platform::curl_handle handle(curl_easy_init());
    if (!handle) {
      error = http_init_failed_text;
      return false;
    }
    platform::body_sink sink = capped_sink(body);
    platform::set_https_basics(handle.get(), url, sink, http_user_agent);
    platform::set_timeouts_ms(handle.get(), connect_timeout_seconds * 1000, std::max(2, timeout_seconds) * 1000L);
    platform::follow_redirects(handle.get());
    platform::curl_list resolve(pin_service_host_resolve(handle.get(), url));
    CURLcode code = curl_easy_perform(handle.get());
    long status = platform::response_status(handle.get());
    handle.reset();
    if (code != CURLE_OK) {
      error = transport_error_text(code);
      return false;
    }
    if (is_success(status)) return true;
    if (status == 429 && attempt < 3) {
      back_off(attempt);
      continue;
    }
    error = http_error_text(status, body);
    return false;
  }
  return false;  // not reached: the fourth attempt always returns
}

bool http_post_json(const std::string& url, const std::string& json_body, std::string& response, std::string& error,
                    int timeout_seconds, int attempts) {
  attempts = std::max(1, attempts);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    response.clear();
    error.clear();
    platform::curl_handle handle(curl_easy_init());
    if (!handle) {
      error = http_init_failed_text;
      return false;
    }
    platform::curl_list headers(platform::json_post_headers());
    platform::body_sink sink = capped_sink(response);
    platform::set_https_basics(handle.get(), url, sink, http_user_agent);
    platform::set_post_body(handle.get(), json_body, headers.get());
    platform::set_timeouts_ms(handle.get(), connect_timeout_seconds * 1000, std::max(1, timeout_seconds) * 1000L);
    platform::curl_list resolve(pin_service_host_resolve(handle.get(), url));
    CURLcode code = curl_easy_perform(handle.get());
    long status = platform::response_status(handle.get());
    handle.reset();
    if (code != CURLE_OK) {
      error = transport_error_text(code);
      return false;
    }
    if (status == 429) {
      if (attempt + 1 < attempts) {
        back_off(attempt);
        continue;
      }
      error = http_rate_limited_text;
      return false;
    }
    if (is_success(status)) return true;
    error = http_error_text(status, response);
    return false;
  }
  return false;
}

bool http_post_json_keepalive(http_session& session, const std::string& url, const std::string& json_body,
                              std::string& response, std::string& error, int timeout_seconds, bool* timed_out) {
  if (timed_out != nullptr) *timed_out = false;
  response.clear();
  error.clear();
  if (session.handle == nullptr) {
    session.handle = curl_easy_init();
    if (session.handle == nullptr) {
      error = http_init_failed_text;
      return false;
    }
  }
  CURL* handle = session.handle;
  const long timeout_ms = std::max(1, timeout_seconds) * 1000L;
  platform::curl_list headers(platform::json_post_headers());
  platform::body_sink sink = capped_sink(response);
  platform::set_https_basics(handle, url, sink, http_user_agent);
  platform::set_post_body(handle, json_body, headers.get());
  platform::set_timeouts_ms(handle, timeout_ms, timeout_ms);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  if (session.resolve_list == nullptr) session.resolve_list = pin_service_host_resolve(handle, url);
  CURLcode code = curl_easy_perform(handle);
  long status = platform::response_status(handle);
  // The handle outlives this call; it must not keep pointing at the headers or the caller's texts.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  if (code == CURLE_OK) {
    if (is_success(status)) return true;
    error = http_error_text(status, response);
    return false;
  }
  bool was_timeout = code == CURLE_OPERATION_TIMEDOUT;
  if (timed_out != nullptr) *timed_out = was_timeout;
  error = transport_error_text(code);
  if (!was_timeout) close_http_session(session);
  return false;
}

void close_http_session(http_session& session) {
  if (session.handle != nullptr) curl_easy_cleanup(session.handle);
  curl_slist_free_all(session.resolve_list);
  session.handle = nullptr;
  session.resolve_list = nullptr;
}

}  // namespace wallet
