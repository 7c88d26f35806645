#pragma once
// Signing the phone's own records and deciding whether a received record is genuine. A record is a JSON object
// whose signing string (identity/signing_strings.hpp) is signed with its author's identity key; the identity
// directory ties that key to the record's "actor" (to its "handle" for the web sign-in types). For the chat types
// the handle must also name the actor. Neither operation throws.
#include <string>

#include <nlohmann/json.hpp>

namespace identity {

inline constexpr const char* record_error_connect = "Connect Keldra";
inline constexpr const char* record_error_not_object = "a record is a JSON object";
inline constexpr const char* record_error_self_check_prefix = "identity signature did not verify against ";
inline constexpr const char* record_error_self_check_suffix = " PKI";

// Completes a record of the phone ("actor", "paymail" when the wallet has one, "ts" unless it is a number, "pubkey",
// "sig") and checks it as a receiver would. On false the error text says why; the record may then hold some of the
// fields and is to be dropped. Called with no lock held (it asks the directory).
bool sign_record(nlohmann::json& record, std::string& error);

// True when the signature is valid over the record's signing string under the record's own key and that key is the
// directory's key of its signer. The record is not changed.
bool verify_record(const nlohmann::json& record);

// The general rules without the directory check.
bool verify_generic(const nlohmann::json& record);

// 1 to 32 bytes of letters, digits, "_" and "-", and, lower-cased, none of the built-in app ids.
bool is_custom_app_id(const std::string& text);

}  // namespace identity
