#pragma once
// What the phone polls of the bound wallet: its handle (the paymail alias) and its upkeep in the local registries,
// the main address, the members of the wallet file that Keldra may change while the wallet stays loaded, and the
// face file that keeps the last shown balance per wallet:
//   tx_hist/<wallet tag>_face.json   {"address": main address, "sats": balance}   compact, no trailing newline
// A face file is read only for the main address it names, so another wallet's (or an older address's) balance is
// never shown.
//
// The status refresh and the balance (which need the coin caches) live beside this, in their own file.
// Everything here runs on the callers' threads; "caller holds wallet_mutex" is said where it applies, and the
// lock order is wallet_mutex before the wallet registry's lock and the paymail registry's mutex.
#include <cstdint>
#include <string>

namespace identity {

// What a status refresh found; the caller owns it.
struct wallet_status {
  bool has_wallet = false;
  bool is_hd = false;
  bool fetched = false;             // some own address has a valid coin list, or the main address's fetch succeeded
  bool several_addresses = false;   // two or more own addresses
  std::string main_address;
  std::int64_t balance = 0;         // spendable; else the last shown balance (-1: none)
};

// A full refresh: re-reads the wallet file's shared members, keeps the handle up, refreshes the main address's
// coins on a thread of its own with wallet_mutex released, computes the balance and asks the service host for the
// host role. A wallet switched meanwhile leaves fetched false and balance 0. Takes wallet_mutex.
void refresh_wallet_status(wallet_status& out);
// The balance from the coin caches, with no request: the computed one, else the last shown one, else the face
// file's; -1 when none. Takes wallet_mutex.
std::int64_t get_wallet_balance();
// The spendable balance over the coin caches (main address, owned house-oracle addresses, change coins of those),
// each outpoint once in either byte order; -1 when nothing was fetched and nothing counted. Caller holds
// wallet_mutex.
std::int64_t compute_spendable_balance();
// After a payment of `spent`: a fetched balance more than 8000 satoshis below what the payment left stands for
// the shown balance minus the payment (the chain services may not list the change yet). Returns what is stored.
// Caller holds wallet_mutex.
std::int64_t settle_shown_balance(std::int64_t fetched, std::int64_t spent);
// After every successful payment: settle_shown_balance over compute_spendable_balance, except that the face file
// is written at most every 10 s (a call pays several times a second; the next status refresh writes it too).
// Caller holds wallet_mutex.
void emit_balance_event(std::int64_t spent);

inline constexpr const char* face_folder_name = "tx_hist";
inline constexpr const char* face_file_suffix = "_face.json";

// Leading "@", "$" and spaces (in any mix) and trailing spaces, CR and LF removed, cut at the first "@", ASCII
// letters lower-cased.
std::string paymail_alias_from_handle(const std::string& text);

// For a loaded HD wallet with an identity key: normalises paymail_alias (taking the registry's name for the
// identity key when it is empty), claims it in the paymail registry, names the bound wallet's registry entry after
// it, and saves the wallet when the alias came from the registry. The registry files are written only when their
// content changes, since the phone's service loop calls this several times a second. Failures are not reported.
// Caller holds wallet_mutex.
void ensure_paymail_alias();

// After a connect: sync_wallet_metadata, ensure_paymail_alias and the avatar of the identity key in the paymail
// registry. Caller holds wallet_mutex.
void refresh_paymail_event();

// Re-reads what Keldra may change in the loaded wallet's file: the receive counts (only ever raised), "ord_avatar"
// and "paymail". An HD wallet whose main receive count rose derives its keys again. A file that cannot be read
// changes nothing. Caller holds wallet_mutex.
void sync_wallet_metadata();

// The loaded wallet's main address, or empty without a wallet. Takes wallet_mutex.
std::string get_main_address();

// data folder + "/tx_hist/" + wallet_tag() + "_face.json". Caller holds wallet_mutex.
std::string face_balance_path();
// Writes {"address", "sats"} for the main address when sats >= 0 and a main address exists; write failures are
// ignored. Caller holds wallet_mutex.
void save_face_balance(std::int64_t sats);
// The face file's "sats" when it names the current main address; -1 otherwise (no main address, no file, not JSON,
// another address, "sats" missing, not an integer or negative). Caller holds wallet_mutex.
std::int64_t load_face_balance();

}  // namespace identity
