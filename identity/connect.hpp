#pragma once
// Connecting this program instance to a wallet of Keldra, and disconnecting it.
//
// Connect asks Keldra through a request file and waits for its reply file (identity/keldra.hpp):
//   connect/<request id>.req.json   {"app", "exe" (left out when unknown), "id", "instance", "ts": Unix seconds}
//                                   indent 2, no trailing line feed; written by this program
//   connect/<request id>.rep.json   {"ok": bool, "wallet_id": id}; written by Keldra
// A request id is "w" and the milliseconds since 1970, made unique: an id whose request or reply file already exists
// (left by an earlier run, or another instance) is never used again, so a reply is only ever read for the request
// this connect wrote. Once answered, or given up, the request and its reply are removed.
//
// Both connect_wallet and disconnect_wallet run on short-lived threads of the user interface; connect_wallet holds
// wallet_mutex only before and after its wait, never during it, and the caller must not hold it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace identity {

// Results of connect_wallet (besides "success").
inline constexpr const char* connect_error_not_app = "error: connect is for apps, not the Keldra vault.";
inline constexpr const char* connect_error_request = "error: could not write connect request.";
inline constexpr const char* connect_error_denied = "error: connect denied in Keldra.";
inline constexpr const char* connect_error_timeout =
    "error: Keldra did not approve in time. Open Keldra.exe and try Connect again.";
inline constexpr const char* connect_error_locked = "error: This wallet is locked. Open it in Keldra.";
inline constexpr const char* connect_error_not_loaded = "error: approved, but the wallet would not load.";
// The phone needs the HD form (identity key, derived addresses); a wallet of a single key loads but cannot serve.
inline constexpr const char* connect_error_not_hd = "error: approved, but the wallet is not an HD wallet.";
inline constexpr const char* connect_success = "success";

// What poll_connect_reply answers.
inline constexpr const char* connect_poll_pending = "pending";
inline constexpr const char* connect_poll_ok = "ok";
inline constexpr const char* connect_poll_denied = "denied";

std::string connect_request_path(const std::string& request_id);
std::string connect_reply_path(const std::string& request_id);

// Writes a new connect request (the connect folder is created) and returns its id; empty when it could not be
// written whole.
std::string write_connect_request();

// Looks for Keldra's reply to the request: "pending" while there is none; "denied" for a refusal, a reply that does
// not parse, is not an object, has an "ok" that is not a boolean or a "wallet_id" that is not a usable id, and for
// an empty or unusable request id; "ok" for an approval, which binds the instance to the reply's wallet (when it
// names one) and wipes the wallet state under one hold of wallet_mutex. An answered request's files are removed.
std::string poll_connect_reply(const std::string& request_id);

// Asks a running Keldra to raise its window (its raise socket, platform/programs.hpp); when none answers, starts
// the keldra program found beside this program's executable or in that folder's parent, with this program's folder
// as working folder. True when Keldra was asked or started.
bool bring_keldra_forward();

// Removes every secret and every value of the loaded wallet from memory; bound_wallet_id stays, so a following
// load_wallet loads the bound wallet afresh. Files on disk are not touched. Caller holds wallet_mutex.
void wipe_wallet_state();

// Ends the binding: deletes this instance's bind file (in app mode), forgets the bound wallet and wipes the wallet
// state. Always "success".
std::string disconnect_wallet();

// Connects: "success" at once when a bound HD wallet loads; otherwise asks Keldra and waits up to 120 x 500 ms
// for its answer, then loads the approved wallet afresh. One of the texts above on failure.
std::string connect_wallet();

namespace test_hooks {
// When set, the connect wait goes through it instead of sleeping on the steady clock. Tests only.
extern std::function<void(std::chrono::milliseconds)> connect_wait;
// When set, request ids are made from its milliseconds instead of the system clock's. Tests only.
extern std::int64_t (*connect_request_clock_ms)();
// When not empty, bring_keldra_forward looks for keldra as if this were this program's executable. Tests only.
extern std::string executable_path;
}  // namespace test_hooks

}  // namespace identity
