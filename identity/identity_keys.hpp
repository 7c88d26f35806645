#pragma once
// What the rest of the program needs of the bound wallet's identity: the identity key (m/44'/236'/100'/0/0) to open
// sealed messages and to make Bitcoin Signed Message signatures, the own paymail, and the greeting address
// (m/44'/236'/103'/0/0). Each operation takes wallet_mutex for its whole work on the wallet and loads the bound
// wallet first; the key operations need an HD wallet. Private keys never leave the mutex's scope except the result
// of identity_private_key, which the caller wipes; the identity key held for signing lives in the wallet state,
// guarded by the mutex and wiped with it.
#include <string>
#include <string_view>

#include "platform/secret.hpp"

namespace identity {

inline constexpr const char* identity_error_not_connected = "Keldra HD wallet not connected";
inline constexpr const char* identity_error_derive = "could not derive Keldra identity key";
inline constexpr const char* identity_error_sign = "Keldra identity sign failed";

// The identity private key as 64 lower-case hex digits.
bool identity_private_key(platform::secret_string& private_key_out, std::string& error);

// The wallet's alias, "@" and the paymail domain; empty without a wallet or an alias. Runs ensure_paymail_alias.
std::string own_paymail();

// Signs the message with the identity key as a Bitcoin Signed Message: the public key comes out as 66 lower-case
// hex digits, the signature as standard Base64 of r and s (64 bytes, 88 characters), low S. The key is derived once
// and held (wallet::held_identity_key) until forget_identity_key, another wallet or the end of the binding.
bool sign_with_identity(std::string_view message, std::string& public_key_out, std::string& signature_out,
                        std::string& error);

// Wipes the held identity key; the phone calls it when a call ends. Cheap when no key is held.
void forget_identity_key();

// The address of the greeting key, or empty.
std::string greet_address();

}  // namespace identity
