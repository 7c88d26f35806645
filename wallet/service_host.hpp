#pragma once
// The four requests the engine makes of the network's service host. The host's name (also the paymail domain),
// its pinned address and port are network settings (platform/network_settings.hpp).
#include <string>

namespace wallet::service_host {

inline constexpr const char* submit_path = "/oi/submit";                      // POST {"txhex": ...}
inline constexpr const char* identity_path = "/api/bsvalias/id/";             // + handle@domain
inline constexpr const char* address_path = "/api/bsvalias/address/";         // + name@domain
inline constexpr const char* quota_path = "/api/paymail/quota/";              // + identity public key hex

// Percent-encodes text for a path segment: RFC 3986 unreserved characters stay, every other byte is %XX.
std::string encode_path_segment(const std::string& segment);

// Full URLs of the requests above, for the network in force.
std::string submit_url();
std::string identity_url(const std::string& handle);   // encoded handle + "@" + domain
std::string address_url(const std::string& name);      // encoded name + "@" + domain
std::string quota_url(const std::string& identity_pubkey_hex);

// The paymail domain (the service host's name) of the network in force.
std::string paymail_domain();

}  // namespace wallet::service_host
