#pragma once
// The service host's side of the network: handles with their identity keys and payment addresses (as the network
// registers them when a wallet publishes a handle), the phone records published under them, and profile pictures.
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace localnet {

struct handle_entry {
  std::string handle;           // lower case, without the domain
  std::string identity_pubkey;  // compressed, 66 lower-case hex digits
  std::string address;          // payment address the handle resolves to
  std::string role;             // answered by the quota request; may be empty
  bool on_host = true;          // the service host resolves it
  bool on_resolver = false;     // the loopback resolver resolves it
  bool has_phone_record = false;
  int phone_fee = 1;
  std::string greet_address;
  std::int64_t record_ts = 0;
  std::string avatar;           // picture bytes; empty when the profile has none
  std::string avatar_type;      // its media type
  std::string avatar_url;       // when set, the profile's "avatar" as it is (any text), instead of the host's own
};

struct directory {
  std::map<std::string, handle_entry> handles;  // by lower-case handle
};

std::string lower_ascii(std::string s);

// The handle part of "handle@domain" when the domain is the one served (any case); empty otherwise.
std::string handle_in_domain(const std::string& paymail, const std::string& domain);

handle_entry* find_handle(directory& d, const std::string& handle);

// The "VL-PAYMAIL-PHONE|..." text a phone record's signature covers.
std::string phone_record_text(const std::string& alias, const std::string& pubkey, const std::string& greet_address,
                              std::int64_t fee, std::int64_t ts);

// Checks and stores a published phone record; false with a reason when it is refused.
bool publish_phone_record(directory& d, const nlohmann::json& record, std::int64_t now, std::string& reason);

nlohmann::json directory_to_json(const directory& d);
bool directory_from_json(const nlohmann::json& j, directory& d, std::string& error);

}  // namespace localnet
