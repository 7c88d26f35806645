#pragma once
// The identity directory: which public key belongs to a handle of the service's paymail domain, as the service
// host's "/api/bsvalias/id/" answers it. Answers are cached for the life of the process, each for 30 minutes;
// failures are never cached, so a handle the directory does not know is asked again on every call.
//
// pki_cache_mutex guards the cache; it is held only to read or store an entry, never during a request, and no
// other lock is taken inside it.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace identity {

struct pki_cache_entry {
  std::string pubkey;           // compressed, 66 lower-case hex digits
  std::int64_t fetched_at = 0;  // steady clock, nanoseconds
};

// By the normalised handle lower-cased, "@" and the paymail domain lower-cased.
extern std::map<std::string, pki_cache_entry> pki_cache;
extern std::mutex pki_cache_mutex;

inline constexpr std::int64_t pki_cache_fresh_ns = 1'800'000'000'000;

// The directory's key for the handle (66 lower-case hex digits), from the cache while fresh, else asked afresh;
// empty when none is known. A paymail naming the same handle at another domain gives empty without a request; any
// other paymail plays no part (the look-up is always made at the service's own domain).
std::string pki_pubkey(const std::string& handle, const std::string& paymail);

// The key (any case, optional 0x, compressed or not) is the directory's key of the handle.
bool pubkey_matches_pki(const std::string& handle, const std::string& public_key_text, const std::string& paymail);

// "alias@domain" split at its first "@" (trimmed first); both empty unless the alias and the domain are non-empty.
void split_paymail(const std::string& text, std::string& alias, std::string& domain);

namespace test_hooks {
// When set, the cache reads the time from it instead of the steady clock. Tests only.
extern std::int64_t (*pki_clock)();
// Empties the cache. Tests only.
void clear_pki_cache();
}  // namespace test_hooks

}  // namespace identity
