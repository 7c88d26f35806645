/*
 * Runs single https GETs through libcurl and reports the outcome as a bool with an error text.
 * one_get does the transfer for both public functions and fails only when it did not complete; an
 * HTTP error status still counts as completed. The callers then judge the status by their own
 * rules, and pinned_http_get_json also parses the body.
 */
#include "identity/paymail_http.hpp"

#include <curl/curl.h>

#include "platform/curl_transfer.hpp"
#include "platform/json_access.hpp"
#include "platform/network_settings.hpp"
#include "wallet/http_client.hpp"

namespace identity {
namespace {

// One GET with its own handle; status is 0 when the transfer did not complete.
bool one_get(const std::string& url, int timeout_seconds, std::string& body, long& status, std::string& error) {
  body.clear();
  error.clear();
  status = 0;
  // A kept handle, set up as a new one: the service host's quota answer is asked every few seconds.
  platform::kept_handle kept;
  CURL* handle = kept.get();
  if (handle == nullptr) {
    error = wallet::http_init_failed_text;
    return false;
  }
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, wallet::curl_write_to_string);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  // Refuses a reply whose announced length is over the cap; one that announces none is stopped by
  // the write callback.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(wallet::http_body_cap));
  // Keeps libcurl from using signals for timeouts, which do not mix with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The limit covers the whole transfer, redirects included.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeout_seconds));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(wallet::http_max_redirects));
  // A redirect to plain http (or anything else) is refused rather than followed.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  const std::string& ca_file = platform::current_network().ca_file;
  // The configured file takes the place of libcurl's default authorities; without one the default
  // stays.
  if (!ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
  // libcurl does not copy this list, so it has to live until the transfer is over and is freed
  // only after that.
  curl_slist* resolve = wallet::pin_service_host_resolve(handle, url);
  const CURLcode code = curl_easy_perform(handle);
  // The status is read before the handle is given back, since another request may use it
  // afterwards.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  kept.give_back();
  curl_slist_free_all(resolve);
  if (code != CURLE_OK) {
    // The write callback refuses data only at the cap.
    if (code == CURLE_FILESIZE_EXCEEDED || code == CURLE_WRITE_ERROR) error = wallet::http_too_large_text;
    else if (code == CURLE_UNSUPPORTED_PROTOCOL) error = paymail_error_not_https;
    else if (code == CURLE_TOO_MANY_REDIRECTS) error = paymail_error_redirects;
    else error = curl_easy_strerror(code);
    // A transfer can break off after a 200 has arrived, so the status and the partial body are
    // both reset.
    status = 0;
    body.clear();
    return false;
  }
  return true;
}

}  // namespace

// With a status outside 200 to 299 the body keeps what the server sent, and error reads like "HTTP
// 404".
bool paymail_http_get(const std::string& url, std::string& body, std::string& error) {
  long status = 0;
  if (!one_get(url, paymail_get_timeout_seconds, body, status, error)) return false;
  if (status >= 200 && status <= 299) return true;
  error = "HTTP " + std::to_string(status);
  return false;
}

bool paymail_http_get(const std::string& url, std::string& body) {
  std::string error;
  return paymail_http_get(url, body, error);
}

bool pinned_http_get_json(const std::string& url, nlohmann::json& result, std::string& error) {
  // Set first, so each failure below leaves a null result. A body of "null" also gives null but
  // succeeds, so callers must go by the return value.
  result = nullptr;
  std::string body;
  long status = 0;
  if (!one_get(url, directory_get_timeout_seconds, body, status, error)) return false;
  if (status != 200) {
    error = "HTTP " + std::to_string(status);
    return false;
  }
  if (body.empty()) {
    error = "empty reply";
    return false;
  }
  auto parsed = platform::parse_json(body);
  if (!parsed) {
    error = "reply is not JSON";
    return false;
  }
  result = std::move(*parsed);
  return true;
}

bool pinned_http_get_json(const std::string& url, nlohmann::json& result) {
  std::string error;
  return pinned_http_get_json(url, result, error);
}

}  // namespace identity
