#pragma once
// From what the user typed in the dial box to a payment address, and the host role the service host gives the
// wallet's identity key. An address is sought in this order, and the first valid one wins: the text itself when it
// is a 1-address, the local paymail name registry, the service host's "/api/bsvalias/address/", and the same path
// on the resolver on this machine. Only names of the service's own paymail domain are resolved. Nothing is cached:
// every dial resolves anew.
#include <string>

#include "wallet/wallet_state.hpp"

namespace identity {

inline constexpr const char* resolve_error_empty = "enter a handle, paymail, or 1-address.";
inline constexpr const char* resolve_error_no_wallet = "no Keldra wallet. Create first.";
inline constexpr const char* resolve_error_prefix = "could not resolve ";
inline constexpr const char* resolve_error_foreign = "could not resolve that paymail";

// Takes wallet_mutex; releases it for the network step only. Returns the address, or empty with the error text.
std::string resolve_recipient(const std::string& input, std::string& error);

// The caller holds wallet_mutex exactly once through lock; it is released around the network step and held again
// on return.
std::string resolve_handle_unlocked(wallet::wallet_lock& lock, const std::string& destination, std::string& error);

// The 1-address itself or the registry's valid address; else empty with lookup_name set for an online look-up.
// Caller holds wallet_mutex; no network.
std::string resolve_local_recipient(const std::string& destination, std::string& lookup_name);

// Asks the service host, then the local resolver. Called with no lock held.
std::string resolve_service_handle(const std::string& lookup_name, std::string& error);

// The local resolver's URL for a name: https, resolver host and port, the address path, the encoded name, "@" and
// the paymail domain.
std::string resolver_address_url(const std::string& lookup_name);

// Asks the quota endpoint for the wallet's identity key and stores the role it gives in the paymail registry;
// reports nothing, and a failed request changes nothing. Takes wallet_mutex briefly.
void refresh_host_role();

}  // namespace identity
