#pragma once
// The one-shot GETs of handle resolution and of the identity directory: a fresh libcurl handle per request, the
// service host pinned to its configured address, certificate checks always on (with the network's own authority
// when one is configured), https only, at most 5 redirects, bodies capped. No retry, no back-off, no User-Agent.
// Any thread; no lock is held or taken.
#include <string>

#include <nlohmann/json.hpp>

namespace identity {

inline constexpr int paymail_get_timeout_seconds = 12;
inline constexpr int directory_get_timeout_seconds = 15;
inline constexpr const char* paymail_error_not_https = "refused: the address (or a redirect) is not https";
inline constexpr const char* paymail_error_redirects = "refused: more than 5 redirects";

// Success is a completed transfer with a status of 200 to 299; the body is what came. On failure error tells why
// (libcurl's text, "response too large", or "HTTP <status>").
bool paymail_http_get(const std::string& url, std::string& body, std::string& error);
bool paymail_http_get(const std::string& url, std::string& body);

// Success needs status 200 exactly and a non-empty body that parses as JSON (whatever its kind), which becomes the
// result; anything else is failure with a null result and the reason in error.
bool pinned_http_get_json(const std::string& url, nlohmann::json& result, std::string& error);
bool pinned_http_get_json(const std::string& url, nlohmann::json& result);

}  // namespace identity
