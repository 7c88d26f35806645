#pragma once
// Keys of an HD wallet: the mnemonic check and seed (BIP-39, English, 12 words), private derivation along the
// wallet's five-level paths (BIP-32 on secp256k1) with the seed and master key cached in hd_cache, the search from
// an address back to an own key, and ECDSA signatures of 32-byte digests.
//
// Keys travel as lower-case hex: a private key as 64 digits, a public key as the 66 digits of its compressed form;
// hex input is accepted in either case. Operations that read the wallet state or hd_cache expect the caller to
// hold wallet_mutex; pubkey_from_privkey, bip32_derive_child, ecdsa_sign_digest and the text-level helpers touch
// no shared state. Nothing here throws; failures answer false with the outputs empty.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/secret.hpp"
#include "wallet/address.hpp"
#include "wallet/text.hpp"

namespace wallet {

inline constexpr std::uint32_t hardened_index = 0x80000000u;

// m/a/b/c/d/e; an index of hardened_index or more is hardened. Every path the wallet uses has five levels.
using key_path = std::array<std::uint32_t, 5>;

// m/44'/236'/account'/0/index.
constexpr key_path wallet_key_path(std::uint32_t account, std::uint32_t index) {
  return {44 | hardened_index, 236 | hardened_index, account | hardened_index, 0, index};
}

inline constexpr std::uint32_t identity_account = 100;
inline constexpr std::uint32_t greeting_account = 103;

// Searches over receive indices never go beyond this, whatever recv_counts holds.
inline constexpr std::uint32_t max_receive_index = 10000;

// A BIP-32 private extended key; wiped when it goes out of scope.
struct extended_key {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 32> chain{};

  extended_key() = default;
  extended_key(const extended_key&) = default;
  extended_key& operator=(const extended_key&) = default;
  ~extended_key() { wipe(); }
  void wipe() {
    platform::wipe(key.data(), key.size());
    platform::wipe(chain.data(), chain.size());
  }
};

// The compressed public key of a 32-byte private key given as hex. The output is cleared first; false when the
// text is not 64 hex digits or the key is zero.
bool pubkey_from_privkey(std::string_view priv_hex, std::string& pub_hex_out);

// BIP-32 private-to-private derivation of one level. False when the key material is unusable (IL not below the
// curve order, or a zero child key); the caller does not retry with another index.
bool bip32_derive_child(const extended_key& parent, std::uint32_t index, extended_key& child);

// The BIP-32 master key of a seed: HMAC-SHA512 keyed with "Bitcoin seed".
bool bip32_master_from_seed(const std::uint8_t* seed, std::size_t seed_length, extended_key& master);

// The BIP-39 check of a mnemonic text: 12 English list words (compared lower-cased, separated by runs of spaces
// or tabs) whose last 4 bits are the checksum of the 128 entropy bits.
bool mnemonic_text_is_valid(std::string_view text);

// The BIP-39 seed of a mnemonic text exactly as given (no normalisation) and a passphrase; the wallet always
// uses an empty passphrase.
bool bip39_seed(std::string_view text, std::string_view passphrase, std::array<std::uint8_t, 64>& seed_out);

// mnemonic_text_is_valid of the loaded wallet's mnemonic. Caller holds wallet_mutex.
bool mnemonic_is_valid();

// Derives the key at a path from the cached master key, computing seed and master from the mnemonic when they
// are not cached yet. All outputs are cleared first and stay empty on failure; true when an address came out.
// Caller holds wallet_mutex.
bool derive_path_key(const key_path& path, platform::secret_string& priv_hex_out, std::string& pub_hex_out,
                     std::string& address_out);

// The addresses m/44'/236'/account'/0/i for i from `first` to `last` inclusive, appended to the list in index
// order with their hashes: the chain node m/44'/236'/account'/0 comes from hd_cache (derived once per master) and
// each address takes one more level, so a listing costs about a key per address rather than five derivations
// each. An index whose derivation fails gets an empty address. False (nothing appended) when the account is not
// below account_count or the master key or the chain node is not available.
// Caller holds wallet_mutex.
bool derive_receive_addresses(std::uint32_t account, std::uint32_t first, std::uint32_t last,
                              std::vector<std::pair<std::string, hash160_bytes>>& out);

// ECDSA over secp256k1 of a 32-byte digest with a fresh random nonce, brought to low-S form and written in DER.
// The output is cleared first; false when the key is not 32 bytes of hex or signing fails.
bool ecdsa_sign_digest(std::string_view priv_hex, const std::array<std::uint8_t, 32>& digest, bytes& der_out);
// The same signature as r and s, 32 big-endian bytes each.
bool ecdsa_sign_digest_compact(std::string_view priv_hex, const std::array<std::uint8_t, 32>& digest,
                               std::array<std::uint8_t, 64>& r_and_s_out);

// Finds the own key of an address: in an HD wallet along m/44'/236'/a'/0/i for accounts 0 to 5 and i up to
// recv_counts[a], then the identity key; in a single-key wallet only the main key. hash160_out receives the
// address's hash whenever the address decodes, found or not. Every key the search derives goes into an index in
// hd_cache (hash160 to path), so each key of a loaded wallet is derived for the search at most once and later
// searches, found or not, are look-ups; a found key is derived again from its account's cached chain node, one level.
// The index and the chain nodes are wiped with the rest of the cache. Caller holds wallet_mutex.
bool find_key_for_address(const std::string& address, platform::secret_string& priv_hex_out,
                          std::string& pub_hex_out, hash160_bytes& hash160_out);

}  // namespace wallet
