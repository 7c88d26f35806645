#include "wallet/http_client.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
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

// The kept post's headers are made once and live as long as the process: a broadcast in a call is one of many a
// second, and the session's handle may keep pointing at them between posts.
curl_slist* kept_post_headers() {
  static curl_slist* const headers = platform::json_post_headers();
  return headers;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The length of the valid UTF-8 sequence at the start of text (1 to 4) and its code point; 0 when it is not one
// (a stray continuation byte, a cut sequence, an overlong form, a surrogate, or a value past U+10FFFF).
std::size_t utf8_sequence(std::string_view text, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    minimum = 0x80;
    code_point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    minimum = 0x800;
    code_point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    minimum = 0x10000;
    code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 0;
  return length;
}

// A server's bytes made fit for the status line: control characters (C0 with tab, CR and LF, DEL, C1, and the line
// and paragraph separators), which a terminal or a text view would act on rather than show, become spaces; bytes
// that are not UTF-8 become U+FFFD, so that the result is always valid UTF-8.
std::string printable_text(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  while (!body.empty()) {
    char32_t code_point = 0;
    const std::size_t length = utf8_sequence(body, code_point);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      body.remove_prefix(1);
      continue;
    }
    const bool control = code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == 0x2028 ||
                         code_point == 0x2029;
    if (control) out += ' ';
    else out.append(body.substr(0, length));
    body.remove_prefix(length);
  }
  return out;
}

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
  // Line ends became spaces with the other control characters; trailing ones go as before.
  const std::string shown = printable_text(body);
  std::size_t end = shown.size();
  while (end > 0 && shown[end - 1] == ' ') --end;
  if (end > error_body_bytes) {
    end = error_body_bytes;
    // The text reaches the status line: never leave half a character at the cut.
    while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) --end;
  }
  return head + " \xE2\x80\x93 " + shown.substr(0, end);
}

bool http_get(const std::string& url, std::string& body, std::string& error, int timeout_seconds) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    body.clear();
    error.clear();
    // A kept handle, set up as a new one: a chain host polled every few seconds answers over an open connection.
    platform::kept_handle handle;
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
    handle.give_back();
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
                    int timeout_seconds, int attempts, bool kept_connection) {
  attempts = std::max(1, attempts);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    response.clear();
    error.clear();
    std::optional<platform::kept_handle> kept;
    platform::curl_handle own;
    if (kept_connection) kept.emplace();
    else own.reset(curl_easy_init());
    CURL* const handle = kept ? kept->get() : own.get();
    if (handle == nullptr) {
      error = http_init_failed_text;
      return false;
    }
    platform::curl_list headers(platform::json_post_headers());
    platform::body_sink sink = capped_sink(response);
    platform::set_https_basics(handle, url, sink, http_user_agent);
    platform::set_post_body(handle, json_body, headers.get());
    platform::set_timeouts_ms(handle, connect_timeout_seconds * 1000, std::max(1, timeout_seconds) * 1000L);
    platform::curl_list resolve(pin_service_host_resolve(handle, url));
    CURLcode code = curl_easy_perform(handle);
    long status = platform::response_status(handle);
    if (kept) kept->give_back();
    own.reset();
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
  if (platform::kept_connection_spoke_unasked(session.handle)) close_http_session(session);
  if (session.handle == nullptr) {
    session.handle = curl_easy_init();
    if (session.handle == nullptr) {
      error = http_init_failed_text;
      return false;
    }
  }
  CURL* handle = session.handle;
  const long timeout_ms = std::max(1, timeout_seconds) * 1000L;
  curl_slist* const headers = kept_post_headers();
  if (headers == nullptr) {
    error = http_init_failed_text;
    return false;
  }
  platform::body_sink sink = capped_sink(response);
  platform::set_https_basics(handle, url, sink, http_user_agent);
  platform::set_post_body(handle, json_body, headers);
  platform::set_timeouts_ms(handle, timeout_ms, timeout_ms);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  if (session.resolve_list == nullptr) session.resolve_list = pin_service_host_resolve(handle, url);
  CURLcode code = curl_easy_perform(handle);
  long status = platform::response_status(handle);
  // The handle outlives this call; it must not keep pointing at the caller's texts.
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
