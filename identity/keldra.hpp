#pragma once
// What this program relies on of Keldra, the sibling wallet program that creates and keeps the wallets. Files in
// the data folder (identity/data_folder.hpp) are the whole interface; besides them this program only raises
// Keldra's window (or starts Keldra) when it asks for a connect (identity/connect.hpp).
//
// Keldra's side of the contract:
//   - it lists its wallets in wallets.json ({"active": id, "wallets": [{"id", "name"}, ...]} plus members of its
//     own, which every writer carries through) and holds the exclusive lock on byte 0 of wallets.lock while it
//     changes the registry;
//   - it keeps each wallet at wallets/<id>/wallet.json, sealed for the user (a "VL-REST1" record), as plain JSON,
//     or locked with a password ("VL-LOCK1", or a ".seal" marker beside the file);
//   - it answers a connect request connect/<request id>.req.json with connect/<request id>.rep.json,
//     {"ok": bool, "wallet_id": id}, made to appear complete under its name.
#include <chrono>

namespace identity {

// The name this program registers itself under as an app of the wallet.
inline constexpr const char* phone_app_name = "Quorvane";

// Keldra's main window (raised through the desktop layer) and its executable, looked for beside this program's
// executable and then in the parent folder.
inline constexpr const char* keldra_window_class = "VeltrioKeldraShell";
inline constexpr const char* keldra_executable_name = "keldra";

// Connect handshake files below connect/.
inline constexpr const char* connect_request_suffix = ".req.json";
inline constexpr const char* connect_reply_suffix = ".rep.json";
// The reply is looked for this often, this many times, before the wait gives up.
inline constexpr std::chrono::milliseconds connect_reply_poll_interval{500};
inline constexpr int connect_reply_poll_reads = 120;

}  // namespace identity
