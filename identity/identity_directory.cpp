/*
 * Finds a handle's public key by asking the service host, and checks claimed keys against that
 * answer. A look-up reads the shared cache under its mutex, makes any request unlocked, then locks
 * again to store the result. Keys are brought to one compressed hex form before they are stored or
 * compared, so plain string equality decides a match.
 */
#include "identity/identity_directory.hpp"

#include <chrono>

#include "identity/message_signatures.hpp"
#include "identity/paymail_http.hpp"
#include "identity/record_fields.hpp"
#include "wallet/service_host.hpp"

namespace identity {

std::map<std::string, pki_cache_entry> pki_cache;
std::mutex pki_cache_mutex;

namespace test_hooks {
std::int64_t (*pki_clock)() = nullptr;
void clear_pki_cache() {
  std::lock_guard lock(pki_cache_mutex);
  pki_cache.clear();
}
}  // namespace test_hooks

namespace {

std::int64_t now_ns() {
  // The hook is read on each call and must count in nanoseconds too, as ages are differences of
  // these values.
  if (test_hooks::pki_clock != nullptr) return test_hooks::pki_clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void split_paymail(const std::string& text, std::string& alias, std::string& domain) {
  alias.clear();
  domain.clear();
  const std::string t = trim_copy(text);
  const std::size_t at = t.find('@');
  // "@x" and "bob@" leave both parts empty, while "a@b@c" gives "a" and "b@c".
  if (at == std::string::npos || at == 0 || at + 1 >= t.size()) return;
  alias = t.substr(0, at);
  domain = t.substr(at + 1);
}

std::string pki_pubkey(const std::string& handle, const std::string& paymail) {
  const std::string h = lower_copy(normalize_handle_field(handle));
  if (h.empty()) return {};
  const std::string own_domain = lower_copy(wallet::service_host::paymail_domain());
  if (!paymail.empty()) {
    std::string alias;
    std::string domain;
    // A paymail that does not split leaves both parts empty and so cannot trigger the refusal
    // below.
    split_paymail(paymail, alias, domain);
    alias = normalize_handle_field(alias);
    // The handle claimed under a foreign domain is not this network's handle.
    if (!alias.empty() && !domain.empty() && lower_copy(alias) == h && lower_copy(domain) != own_domain) return {};
  }

  const std::string key = h + "@" + own_domain;
  {
    std::lock_guard lock(pki_cache_mutex);
    auto it = pki_cache.find(key);
    // An entry aged exactly 30 minutes is already stale. It stays in the map until a successful
    // request overwrites it, but is not used as a fallback when the request fails.
    if (it != pki_cache.end() && now_ns() - it->second.fetched_at < pki_cache_fresh_ns) return it->second.pubkey;
  }

  nlohmann::json reply;
  if (!pinned_http_get_json(wallet::service_host::identity_url(h), reply)) return {};
  const std::string key_text = string_field(reply, "pubkey", "publicKey");
  if (key_text.empty()) return {};
  wallet::bytes key_bytes;
  if (!from_hex_bytes(key_text, key_bytes)) return {};
  const std::string canonical = compressed_pubkey_hex(key_bytes);
  if (canonical.empty()) return {};

  // Two threads that miss together may both ask; the later store wins.
  std::lock_guard lock(pki_cache_mutex);
  pki_cache[key] = pki_cache_entry{canonical, now_ns()};
  return canonical;
}

bool pubkey_matches_pki(const std::string& handle, const std::string& public_key_text, const std::string& paymail) {
  wallet::bytes key_bytes;
  // The claimed key is parsed first, so a malformed one costs no request.
  if (!from_hex_bytes(public_key_text, key_bytes)) return false;
  const std::string canonical = compressed_pubkey_hex(key_bytes);
  if (canonical.empty()) return false;
  const std::string directory_key = pki_pubkey(handle, paymail);
  return !directory_key.empty() && canonical == directory_key;
}

}  // namespace identity
