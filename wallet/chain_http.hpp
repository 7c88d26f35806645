#pragma once
// The requests of the chain clients (WhatsOnChain, the ordinals API, ARC, transaction imports): the HTTP client's
// GET and JSON POST with each lookup's own time-out, and the bounds every amount read from a reply must keep.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace wallet {

// No coin, balance or amount can exceed the whole money supply (21 million coins of 10^8 satoshis); a reply that
// says otherwise is malformed, and refusing it keeps every later sum of amounts inside int64.
inline constexpr std::int64_t max_money_satoshis = 2'100'000'000'000'000;

// A number of a reply as an integer inside [low, high]: an integer as written, or (truncated) the integer part of
// a number written with a fraction or exponent. nullopt for anything else, so that no double outside the target's
// range is ever converted.
std::optional<std::int64_t> json_number_truncated(const nlohmann::json& value, std::int64_t low, std::int64_t high);
// The same for a number written as an integer only; a fraction or exponent gives nullopt.
std::optional<std::int64_t> json_integer_in(const nlohmann::json& value, std::int64_t low, std::int64_t high);

bool chain_get(const std::string& url, std::string& body, std::string& error, int timeout_seconds);
// kept_connection: a post that only asks (see http_post_json).
bool chain_post_json(const std::string& url, const std::string& json_body, std::string& response,
                     std::string& error, int timeout_seconds, int attempts, bool kept_connection = false);

namespace chain_test_hooks {
// When set, every chain request asks it for the time-out to use, passing the one the lookup gives; tests record
// the time-outs and shorten them so that a stalled service costs them seconds, not minutes. Tests only.
extern int (*timeout_seconds)(int requested);
}  // namespace chain_test_hooks

}  // namespace wallet
