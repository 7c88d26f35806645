#include "wallet/http_client.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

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

// What every request of this client sets: the sink with its cap, the agent, https only, certificate checks left
// on with the configured authority, no signals.
void set_common_options(CURL* handle, const std::string& url, std::string& sink) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, curl_write_to_string);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(http_body_cap));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, http_user_agent);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  const std::string& ca_file = platform::current_network().ca_file;
  if (!ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
}

std::string transport_error_text(CURLcode code) {
  // The write callback refuses data only at the cap, so a write error is an oversized reply; name it for what it is.
  if (code == CURLE_FILESIZE_EXCEEDED || code == CURLE_WRITE_ERROR) return http_too_large_text;
  return curl_easy_strerror(code);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The content type is the one header a post adds; the empty "Expect:" entry stops libcurl from adding its own
// "Expect: 100-continue" to large bodies, which would cost a round trip (or a second's wait) per submission.
curl_slist* json_headers() {
  curl_slist* list = curl_slist_append(nullptr, http_json_header);
  if (list == nullptr) return nullptr;
  curl_slist* both = curl_slist_append(list, "Expect:");
  if (both == nullptr) curl_slist_free_all(list);
  return both;
}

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
  auto* text = static_cast<std::string*>(text_sink);
  std::size_t n = size * count;
  if (n > http_body_cap - std::min(text->size(), http_body_cap)) return 0;
  text->append(data, n);
  return n;
}

curl_slist* pin_service_host_resolve(CURL* handle, const std::string& url) {
  const platform::network_settings& net = platform::current_network();
  if (handle == nullptr || net.service_host.empty() || net.service_host_ipv4.empty() ||
      url.find(net.service_host) == std::string::npos)
    return nullptr;
  std::string tail = ":" + std::to_string(net.service_host_port) + ":" + net.service_host_ipv4;
  curl_slist* list = curl_slist_append(nullptr, (net.service_host + tail).c_str());
  if (list == nullptr) return nullptr;
  curl_slist* both = curl_slist_append(list, ("www." + net.service_host + tail).c_str());
  if (both == nullptr) {
    curl_slist_free_all(list);
    return nullptr;
  }
  curl_easy_setopt(handle, CURLOPT_RESOLVE, both);
  curl_easy_setopt(handle, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  return both;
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
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
      error = http_init_failed_text;
      return false;
    }
    set_common_options(handle, url, body);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(std::max(2, timeout_seconds)));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(http_max_redirects));
    curl_slist* resolve = pin_service_host_resolve(handle, url);
    CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(handle);
    curl_slist_free_all(resolve);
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
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
      error = http_init_failed_text;
      return false;
    }
    curl_slist* headers = json_headers();
    set_common_options(handle, url, response);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json_body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(std::max(1, timeout_seconds)));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
    curl_slist* resolve = pin_service_host_resolve(handle, url);
    CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    curl_slist_free_all(resolve);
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
  const long timeout = std::max(1, timeout_seconds);
  curl_slist* headers = json_headers();
  set_common_options(handle, url, response);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json_body.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeout);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  if (session.resolve_list == nullptr) session.resolve_list = pin_service_host_resolve(handle, url);
  CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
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
