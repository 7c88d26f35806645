/*
 * Turns dialled text into an address by trying local answers under the wallet lock, then two HTTP
 * sources with the lock released. The local step hands the network step its query through
 * lookup_name, which is filled just when no local address was found. An address that fails
 * validation counts as no answer at any stage, so the search moves on. The host role refresh is
 * separate, but likewise copies what it needs under the lock and makes its request without it.
 */
#include "identity/handle_resolution.hpp"

#include "identity/paymail_http.hpp"
#include "identity/paymail_registry.hpp"
#include "platform/json_access.hpp"
#include "platform/network_settings.hpp"
#include "wallet/address.hpp"
#include "wallet/service_host.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_document.hpp"

namespace identity {
namespace {

// Only the verdict of the decoding matters here; the decoded hash is dropped.
bool is_valid_address(const std::string& text) {
  wallet::hash160_bytes hash;
  return !text.empty() && wallet::decode_address(text, hash);
}

// The valid "address" of a reply body, or empty.
std::string address_in_reply(const std::string& body) {
  auto parsed = platform::parse_json(body);
  if (!parsed || !parsed->is_object()) return {};
  auto address = platform::get_string(*parsed, "address");
  if (!address || !is_valid_address(*address)) return {};
  return *address;
}

}  // namespace

std::string resolver_address_url(const std::string& lookup_name) {
  const platform::network_settings& net = platform::current_network();
  // Only the name is encoded; the at sign is added afterwards and so stays literal in the path.
  return "https://" + net.resolver_host + ":" + std::to_string(net.resolver_port) +
         wallet::service_host::address_path + wallet::service_host::encode_path_segment(lookup_name) + "@" +
         wallet::service_host::paymail_domain();
}

std::string resolve_recipient(const std::string& input, std::string& error) {
  error.clear();
  const std::string destination = wallet::normalize_contact_dest(input);
  if (destination.empty()) {
    error = resolve_error_empty;
    return {};
  }
  // Taken after the empty check, so blank input never waits for the wallet.
  auto lock = wallet::lock_wallet();
  if (!wallet::load_wallet()) {
    error = resolve_error_no_wallet;
    return {};
  }
  // normalize_contact_dest drops the service's own domain; what still holds an at sign names another domain,
  // which this phone has no way to ask.
  if (destination.find('@') != std::string::npos) {
    error = resolve_error_foreign;
    return {};
  }
  return resolve_handle_unlocked(lock, destination, error);
}

std::string resolve_handle_unlocked(wallet::wallet_lock& lock, const std::string& destination, std::string& error) {
  (void)lock;  // held by the caller; released below through the engine's one helper for that
  error.clear();
  std::string lookup_name;
  std::string address = resolve_local_recipient(destination, lookup_name);
  if (!address.empty()) return address;
  // Other threads may change the wallet from here until relock, so a caller must not rely on
  // wallet state it read before this call.
  wallet::wallet_unlock_scope unlocked;
  address = resolve_service_handle(lookup_name, error);
  unlocked.relock();
  return address;
}

std::string resolve_local_recipient(const std::string& destination, std::string& lookup_name) {
  lookup_name.clear();
  // At least 26 characters are needed; a shorter or undecodable text starting with 1 is still
  // tried as a name below.
  if (destination.size() > 25 && destination[0] == '1' && is_valid_address(destination)) return destination;
  const std::string registered = registry_address(destination);
  if (is_valid_address(registered)) return registered;
  lookup_name = destination;
  return {};
}

std::string resolve_service_handle(const std::string& lookup_name, std::string& error) {
  error.clear();
  const std::string paymail = lookup_name + "@" + wallet::service_host::paymail_domain();
  const std::string targets[] = {wallet::service_host::address_url(lookup_name), resolver_address_url(lookup_name)};
  for (const std::string& url : targets) {
    std::string body;
    // A failed request and a reply without a valid address both lead to the next target; the error
    // is set only once both have failed.
    if (!paymail_http_get(url, body)) continue;
    std::string address = address_in_reply(body);
    if (!address.empty()) return address;
  }
  error = resolve_error_prefix + paymail;
  return {};
}

void refresh_host_role() {
  std::string key;
  {
    auto lock = wallet::lock_wallet();
    if (!wallet::load_wallet()) return;
    key = wallet::lowercase(wallet::identity_pub);
  }
  if (key.empty()) return;
  std::string body;
  if (!paymail_http_get(wallet::service_host::quota_url(key), body)) return;
  auto parsed = platform::parse_json(body);
  if (!parsed || !parsed->is_object()) return;
  const nlohmann::json* role = platform::member(*parsed, "role");
  // A reply object without a role clears the stored one, while a role that is not a string leaves
  // it as it was.
  if (role == nullptr) {
    set_host_role("");
    return;
  }
  if (!role->is_string()) return;
  set_host_role(role->get<std::string>());
}

}  // namespace identity
