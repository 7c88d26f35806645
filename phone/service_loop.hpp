#pragma once
// The phone's heartbeat: one long-lived thread that notices when the wallet connection comes or goes, keeps the
// signed-in handle and the phone's address in step with the wallet (signing the store in to a changed handle),
// drives the inbox polls, keeps the identity line (handle and balance) fresh and keeps enough small coins ready for
// paying calls. Also the text of an amount, which the windows use too.
#include <atomic>
#include <cstdint>
#include <string>

namespace phone {

inline constexpr const char* status_preparing_coins = "Preparing coins. A long call can start after the next block.";
inline constexpr std::uint64_t pass_sleep_in_call_ms = 100;
inline constexpr std::uint64_t pass_sleep_idle_ms = 250;
inline constexpr int idle_coin_passes = 40;      // about every 10 seconds
inline constexpr int idle_balance_passes = 16;   // about every 4 seconds
inline constexpr int view_refresh_passes = 4;    // the windows' copy of the contacts, about every second
inline constexpr int in_call_coin_passes = 20;   // about every 2 seconds
inline constexpr int in_call_look_passes = 10;   // about every second
inline constexpr int idle_coin_target = 120;
inline constexpr int in_call_coin_floor = 20;

// The balance last written into identity_line and whether it was fetched since the connection was last seen; under
// state_mutex. Written by the service loop and the connect flow, read by the card's display switch.
extern std::int64_t balance_sats;
extern bool balance_known;
// A coin preparation started by the service loop runs.
extern std::atomic<bool> coin_prepare_busy;

// The text of an amount: "2500 sats", or with display_bsv "1.5 bsv", "0.000001 bsv", "-0.000025 bsv".
std::string format_amount(std::int64_t sats);
// The identity line: the alias, three spaces and the amount; only the amount without an alias. A balance of -1
// (none fetched) shows no amount: the alias alone.
std::string identity_line_text(const std::string& alias, std::int64_t balance);

// Thread bodies: a coin preparation started by the service loop (it clears coin_prepare_busy when done) and one
// started by a dial (which does not count).
void coin_prepare_thread();
void coin_prepare_thread_b();

// What the loop keeps between passes. The connection seen last is shared with nothing else.
struct service_loop_state {
  bool wallet_seen = false;
  bool wallet_was_connected = false;
  std::int32_t pass = 0;  // connected passes that reached the cadence step
  // In a call: the inbox address of the last look at the wallet and handle, and the passes since that look.
  std::string inbox_address;
  std::int32_t passes_since_look = 0;
};

// One pass of the loop, its sleep first (100 ms in a call, 250 ms otherwise).
void service_loop_pass(service_loop_state& loop);

// Thread body: starts the in-call txid worker, then runs passes until app_running is cleared.
void phone_service_worker();

}  // namespace phone
