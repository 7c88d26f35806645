#pragma once
// What a dial pays besides its call messages: the callee's toll, ten seconds of the callee's price at a time, and
// once per dial the phone service's fee, worth one penny at the rate the maker's web host publishes. Every payment
// goes through the wallet engine's send_to_address.
#include <cstdint>
#include <string>

namespace phone {

// The data of every toll transaction's OP_FALSE OP_RETURN output; it marks the payment as a phone toll.
inline constexpr const char* toll_memo = R"({"protocol":"VL-Phone","type":"toll"})";
inline constexpr std::int64_t toll_seconds = 10;

// Satoshis of one toll: ten seconds at the price, the price first held to 1 to 100 satoshis per second.
std::int64_t toll_amount(std::int32_t price);

// Pays one toll to address for price satoshis per second. True only when the wallet's reply begins "success:";
// an empty address pays nothing and is false.
bool pay_toll(const std::string& address, std::int32_t price);

// What a dial hands to its toll worker: the callee's price (satoshis per second), payment address and the call.
struct toll_job {
  std::int32_t price = 1;
  std::string address;
  std::string call_id;
};
// The worker looks at the call once a second: only whether a toll is paid matters, and that is decided by a look
// just before each payment, so looking more often would only wake the thread ten times a second for the whole call.
inline constexpr std::uint64_t toll_wait_step_ms = 1000;
inline constexpr int toll_wait_steps = 10;  // ten seconds between tolls

// Thread body, started detached by a dial right after its invite went out: pays one more toll every ten seconds
// (due by the clock from the start, not after each payment) for as long as the job's call rings out, is connected
// or leaves a message; the call is looked at every second and once more just before each payment. A toll that
// fails shows "Their fee did not send." and hangs up that call (only that one).
void toll_worker(const toll_job& job);

inline constexpr const char* rate_file_name = "/v-rate.json";
inline constexpr std::uint32_t rate_file_timeout_ms = 4000;
inline constexpr std::uint32_t rate_file_backoff_ms = 8000;
inline constexpr std::int64_t largest_service_fee = 100'000'000;

// The rate file's body from the maker's web host (empty when it did not come, or 429/503 moved the shared
// back-off deadline).
std::string fetch_rate_file();

// Satoshis of the service fee the rate file asks for: one penny at its "gbp" (pounds per coin), rounded, when
// "ok" is the boolean true and "gbp" a number above 0. 0 (pay nothing) for any other file, or a fee outside 1 to
// 100,000,000 satoshis. A fee above cap is cut to cap: no rate file makes a dial pay more than the setting allows.
std::int64_t service_fee_from_rate_file(const std::string& body, std::int64_t cap);

// Thread body, run detached once per dial: fetches the rate file and pays the fee it gives (capped by the
// network settings' service_fee_cap) to the service-fee address. Shows nothing; a fee that cannot be worked out
// is not paid, and the call goes on.
void service_fee_worker();

}  // namespace phone
