/*
 * Passes the chain clients' requests on to the HTTP client, with each time-out going through
 * timeout_for, and turns JSON numbers into range-checked int64 values. json_number_truncated
 * converts floating-point numbers itself and leaves the rest to json_integer_in.
 */
#include "wallet/chain_http.hpp"

#include <cmath>

#include "wallet/http_client.hpp"

namespace wallet {

namespace chain_test_hooks {
int (*timeout_seconds)(int requested) = nullptr;
}  // namespace chain_test_hooks

namespace {

int timeout_for(int requested) {
  return chain_test_hooks::timeout_seconds != nullptr ? chain_test_hooks::timeout_seconds(requested) : requested;
}

}  // namespace

std::optional<std::int64_t> json_number_truncated(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_float()) {
    // Truncated before the range test, so 12.9 gives 12, and -0.5 becomes zero and passes a low of
    // 0.
    const double number = std::trunc(value.get<double>());
    // Compared as doubles before any conversion; the bounds used here are exact in a double.
    if (!std::isfinite(number) || number < static_cast<double>(low) || number > static_cast<double>(high)) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return json_integer_in(value, low, high);
}

std::optional<std::int64_t> json_integer_in(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
  // Unsigned is tested first because is_number_integer is true for unsigned values too, and one
  // above the int64 range would change its value when read as signed.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // A negative high would turn into a huge number in the cast and let everything through, so it
    // is refused beforehand.
    if (high < 0 || number > static_cast<std::uint64_t>(high)) return std::nullopt;
    const auto signed_number = static_cast<std::int64_t>(number);
    if (signed_number < low) return std::nullopt;
    return signed_number;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < low || number > high) return std::nullopt;
    return number;
  }
  return std::nullopt;
}

bool chain_get(const std::string& url, std::string& body, std::string& error, int timeout_seconds) {
  return http_get(url, body, error, timeout_for(timeout_seconds));
}

bool chain_post_json(const std::string& url, const std::string& json_body, std::string& response,
                     std::string& error, int timeout_seconds, int attempts, bool kept_connection) {
  return http_post_json(url, json_body, response, error, timeout_for(timeout_seconds), attempts, kept_connection);
}

}  // namespace wallet
