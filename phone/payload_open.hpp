#pragma once
// The one door through which a received call message enters the call engine: checks that a payload is a call
// envelope, opens it with the own identity key, judges its freshness by the envelope's time, hands the record to
// the call engine and does what the engine asks afterwards (try again later, refill the card's lists, ring).
#include <cstdint>
#include <string>

namespace phone {

// Seconds an envelope may lie in the past (and in the future) and still count as fresh.
inline constexpr std::int64_t fresh_past_secs = 90;
inline constexpr std::int64_t fresh_future_secs = 180;

// Fresh when ts is 0 or less, or lies at most 180 s after now and at most 90 s before it.
bool envelope_is_fresh(std::int64_t ts, std::int64_t now);

// Opens the phone payload a transaction carried (txid: 64 hex digits) and dispatches it. Runs on the caller's
// thread; takes no lock across the dispatch.
void process_phone_payload(const std::string& txid, const std::string& payload);

}  // namespace phone
