#pragma once
// The phone record every callable user publishes on the service host: the price per second callers pay and the
// address whose transactions carry the user's greeting, signed with the identity key so that the host can tell
// the handle's owner wrote it. Built, signed and posted here; read back for a callee (its price and greeting
// address); kept in step with the local settings after each sign-in and republished after a fee change or a
// withdrawn greeting.
#include <cstdint>
#include <string>

#include "phone/host_requests.hpp"

namespace phone {

inline constexpr std::int32_t lowest_phone_fee = 1;
inline constexpr std::int32_t highest_phone_fee = 100;
inline constexpr std::size_t phone_record_key_length = 66;  // compressed public key in hex
inline constexpr const char* phone_record_text_prefix = "VL-PAYMAIL-PHONE|";
inline constexpr std::uint32_t lookup_timeout_ms = 4000;
inline constexpr std::uint32_t lookup_backoff_ms = 8000;

inline constexpr const char* status_greeting_published = "Greeting published.";
inline constexpr const char* status_fee_not_taken = "The paymail host has not taken the fee yet.";
// "Callers pay " + fee + " sat/s."
std::string callers_pay_text(std::int32_t fee);

// A fee per second as the record carries it: below 1 is 1, above 100 is 100.
std::int32_t clamp_phone_fee(std::int32_t fee);

// The text the identity key signs: "VL-PAYMAIL-PHONE|" + alias + "|" + pubkey + "|" + greeting address + "|" +
// fee + "|" + ts, the numbers in plain decimal.
std::string phone_record_signed_text(const std::string& alias, const std::string& pubkey,
                                     const std::string& greet_address, std::int32_t fee, std::int64_t ts);

// The compact JSON body of a publication, signed, from the wallet and the settings of this moment; withdraw empties
// the greeting address and adds "clearGreet". False, with body empty, when the wallet has no handle, its key is not
// 66 hex digits, the identity signature fails or was made by another key than the record names. May wait for the
// wallet; never for the network.
bool build_phone_record(bool withdraw, std::string& body);

// Builds the record and posts it to the service host; true only when the host answered that it took it.
bool publish_phone_record(bool withdraw);

// The phone record of a handle's local part, from its identity record on the service host; fee 1 and no greeting
// address whenever the look-up fails in any way.
phone_record lookup_phone_record(const std::string& handle);

// Thread bodies, each run detached. After a sign-in: publishes the record unless the host's copy already matches
// the local fee and greeting address. After a fee change: publishes and shows the result. After the greeting was
// deleted: publishes with the greeting withdrawn and shows nothing.
void sync_phone_record_worker();
void fee_publish_thread();
void greeting_clear_thread();

// Makes every sign-in of the store start sync_phone_record_worker. The program calls it once at start.
void install_phone_record_sync();

}  // namespace phone
