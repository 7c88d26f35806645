#include "wallet/hd_keys.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "wallet/ec_keys.hpp"
#include "wallet/wallet_state.hpp"

namespace wallet {
namespace {

using hmac512 = std::array<std::uint8_t, 64>;

struct wipe_hmac {
  hmac512& value;
  ~wipe_hmac() { platform::wipe(value.data(), value.size()); }
};

bool hmac_sha512(const std::uint8_t* key, std::size_t key_length, const std::uint8_t* data, std::size_t length,
                 hmac512& out) {
  static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (hmac == nullptr) return false;
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(hmac), &EVP_MAC_CTX_free);
  if (!ctx) return false;
  char digest_name[] = "SHA512";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  std::size_t written = 0;
  if (EVP_MAC_init(ctx.get(), key, key_length, params) != 1 || EVP_MAC_update(ctx.get(), data, length) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != out.size()) {
    platform::wipe(out.data(), out.size());
    return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Private keys are decoded straight into fixed storage so that no growing buffer leaves copies behind.
bool decode_private_key(std::string_view hex, ec::scalar& out) {
  out.fill(0);
  if (hex.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(hex[2 * i]);
    const int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      platform::wipe(out.data(), out.size());
      return false;
    }
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

void encode_private_key(const ec::scalar& key, platform::secret_string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  out.wipe_now();
  out.reserve(key.size() * 2);
  for (const std::uint8_t b : key) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
}

struct wipe_scalar {
  ec::scalar& value;
  ~wipe_scalar() { platform::wipe(value.data(), value.size()); }
};

// One level of private derivation; parent_pub may hold the parent's public key when the caller already has it
// (a search over many siblings computes it once).
bool derive_child(const extended_key& parent, const ec::compressed_point* parent_pub, std::uint32_t index,
                  extended_key& child) {
  child.wipe();
  std::array<std::uint8_t, 37> data{};
  struct wipe_data {
    std::array<std::uint8_t, 37>& d;
    ~wipe_data() { platform::wipe(d.data(), d.size()); }
  } wipe_data_on_exit{data};
  if (index >= hardened_index) {
    data[0] = 0;
    std::copy(parent.key.begin(), parent.key.end(), data.begin() + 1);
  } else if (parent_pub != nullptr) {
    std::copy(parent_pub->begin(), parent_pub->end(), data.begin());
  } else {
    ec::compressed_point pub;
    if (!ec::public_key(parent.key, pub)) return false;
    std::copy(pub.begin(), pub.end(), data.begin());
  }
  data[33] = static_cast<std::uint8_t>(index >> 24);
  data[34] = static_cast<std::uint8_t>(index >> 16);
  data[35] = static_cast<std::uint8_t>(index >> 8);
  data[36] = static_cast<std::uint8_t>(index);

  hmac512 i{};
  wipe_hmac wipe_i{i};
  if (!hmac_sha512(parent.chain.data(), parent.chain.size(), data.data(), data.size(), i)) return false;
  ec::scalar il{};
  wipe_scalar wipe_il{il};
  std::copy(i.begin(), i.begin() + 32, il.begin());
  if (!ec::add_tweak(il, parent.key, child.key)) {
    child.wipe();
    return false;
  }
  std::copy(i.begin() + 32, i.end(), child.chain.begin());
  return true;
}

// The cached master key, computed from the mnemonic on first use.
bool ensure_master() {
  if (hd_cache.master_valid) return true;
  if (mnemonic.empty()) return false;
  if (!hd_cache.seed_valid) {
    // A failed seed leaves seed_valid clear so that the next call tries again.
    if (!bip39_seed(mnemonic.view(), "", hd_cache.seed)) return false;
    hd_cache.seed_valid = true;
  }
  extended_key master;
  if (!bip32_master_from_seed(hd_cache.seed.data(), hd_cache.seed.size(), master)) {
    wipe_hd_cache();
    return false;
  }
  hd_cache.master_key = master.key;
  hd_cache.master_chain = master.chain;
  hd_cache.master_valid = true;
  return true;
}

// Follows path[0..levels) from the cached master. The caller has made sure the master is valid.
bool derive_from_master(const std::uint32_t* path, std::size_t levels, extended_key& out) {
  out.key = hd_cache.master_key;
  out.chain = hd_cache.master_chain;
  for (std::size_t level = 0; level < levels; ++level) {
    extended_key child;
    if (!derive_child(out, nullptr, path[level], child)) {
      out.wipe();
      return false;
    }
    out = child;
  }
  return true;
}

// The chain node of an account (m/44'/236'/a'/0) and its public key, from the cache or derived into it. The caller
// has made sure the master is valid and the account is below account_count.
bool account_chain_node(std::uint32_t account, extended_key& node, ec::compressed_point& node_pub) {
  if (!hd_cache.chain_node_valid[account]) {
    const key_path chain_path = wallet_key_path(account, 0);
    extended_key derived;
    ec::compressed_point derived_pub;
    if (!derive_from_master(chain_path.data(), chain_path.size() - 1, derived) ||
        !ec::public_key(derived.key, derived_pub)) {
      return false;
    }
    hd_cache.chain_node_key[account] = derived.key;
    hd_cache.chain_node_chain[account] = derived.chain;
    hd_cache.chain_node_pub[account] = derived_pub;
    hd_cache.chain_node_valid[account] = true;
  }
  node.key = hd_cache.chain_node_key[account];
  node.chain = hd_cache.chain_node_chain[account];
  node_pub = hd_cache.chain_node_pub[account];
  return true;
}

bool key_strings(const ec::scalar& key, platform::secret_string& priv_hex, std::string& pub_hex,
                 std::string& address) {
  ec::compressed_point pub;
  if (!ec::public_key(key, pub)) return false;
  std::string pub_text = to_hex(pub.data(), pub.size());
  std::string address_text = address_from_pubkey(pub_text);
  if (address_text.empty()) return false;
  encode_private_key(key, priv_hex);
  pub_hex = std::move(pub_text);
  address = std::move(address_text);
  return true;
}

std::string index_key(const hash160_bytes& hash) {
  return std::string(reinterpret_cast<const char*>(hash.data()), hash.size());
}

// The highest receive index searched in an account.
std::uint32_t last_searched_index(std::uint32_t account) {
  return std::min(recv_counts[account], max_receive_index);
}

// The location the index holds for a hash, when it lies within what a search covers now (the receive counts
// may have been set lower since it was indexed).
std::optional<key_location> indexed_location(const std::string& key) {
  const auto it = hd_cache.address_index.find(key);
  if (it == hd_cache.address_index.end()) return std::nullopt;
  const key_location where = it->second;
  if (where.account == identity_account) return where;
  if (where.account >= account_count || where.index > last_searched_index(where.account)) return std::nullopt;
  return where;
}

// Derives, in search order (accounts 0 to 5, each up to its receive count, then the identity key), the keys not
// indexed yet, adding each to the index, until the wanted hash turns up. Every key is derived at most once per
// cached master, so later searches, hits and misses alike, are look-ups. The caller has made sure the master is
// valid.
std::optional<key_location> extend_address_index(const std::string& wanted) {
  for (std::uint32_t account = 0; account < account_count; ++account) {
    std::uint32_t& next = hd_cache.indexed_counts[account];
    const std::uint32_t last = last_searched_index(account);
    if (next > last) continue;
    // Keys of an account share m/44'/236'/a'/0: only the last level is derived per index.
    extended_key parent;
    ec::compressed_point parent_pub;
    if (!account_chain_node(account, parent, parent_pub)) continue;
    while (next <= last) {
      const std::uint32_t index = next++;
      extended_key child;
      if (!derive_child(parent, &parent_pub, index, child)) continue;
      ec::compressed_point pub;
      hash160_bytes hash{};
      if (!ec::public_key(child.key, pub) || !hash160(pub.data(), pub.size(), hash)) continue;
      const std::string key = index_key(hash);
      hd_cache.address_index.emplace(key, key_location{account, index});
      if (key == wanted) return key_location{account, index};
    }
  }
  if (!hd_cache.identity_indexed) {
    hd_cache.identity_indexed = true;
    const key_path path = wallet_key_path(identity_account, 0);
    extended_key identity;
    ec::compressed_point pub;
    hash160_bytes hash{};
    if (derive_from_master(path.data(), path.size(), identity) && ec::public_key(identity.key, pub) &&
        hash160(pub.data(), pub.size(), hash)) {
      const std::string key = index_key(hash);
      hd_cache.address_index.emplace(key, key_location{identity_account, 0});
      if (key == wanted) return key_location{identity_account, 0};
    }
  }
  return std::nullopt;
}

}  // namespace

bool pubkey_from_privkey(std::string_view priv_hex, std::string& pub_hex_out) {
  pub_hex_out.clear();
  ec::scalar key{};
  wipe_scalar wipe_key{key};
  if (!decode_private_key(priv_hex, key)) return false;
  ec::compressed_point pub;
  if (!ec::public_key(key, pub)) return false;
  pub_hex_out = to_hex(pub.data(), pub.size());
  return true;
}

bool bip32_derive_child(const extended_key& parent, std::uint32_t index, extended_key& child) {
  return derive_child(parent, nullptr, index, child);
}

bool bip32_master_from_seed(const std::uint8_t* seed, std::size_t seed_length, extended_key& master) {
  master.wipe();
  static constexpr std::uint8_t hmac_key[] = {'B', 'i', 't', 'c', 'o', 'i', 'n', ' ', 's', 'e', 'e', 'd'};
  hmac512 i{};
  wipe_hmac wipe_i{i};
  if (!hmac_sha512(hmac_key, sizeof hmac_key, seed, seed_length, i)) return false;
  // The master key is taken as it comes, without a test against the order, so every wallet keeps its keys.
  std::copy(i.begin(), i.begin() + 32, master.key.begin());
  std::copy(i.begin() + 32, i.end(), master.chain.begin());
  return true;
}

bool derive_path_key(const key_path& path, platform::secret_string& priv_hex_out, std::string& pub_hex_out,
                     std::string& address_out) {
  priv_hex_out.wipe_now();
  pub_hex_out.clear();
  address_out.clear();
  if (!ensure_master()) return false;
  extended_key key;
  if (!derive_from_master(path.data(), path.size(), key)) return false;
  return key_strings(key.key, priv_hex_out, pub_hex_out, address_out);
}

bool derive_receive_addresses(std::uint32_t account, std::uint32_t first, std::uint32_t last,
                              std::vector<std::pair<std::string, hash160_bytes>>& out) {
  if (first > last || account >= account_count || !ensure_master()) return false;
  extended_key parent;
  ec::compressed_point parent_pub;
  if (!account_chain_node(account, parent, parent_pub)) return false;
  for (std::uint32_t index = first;; ++index) {
    extended_key child;
    ec::compressed_point pub;
    hash160_bytes hash{};
    if (derive_child(parent, &parent_pub, index, child) && ec::public_key(child.key, pub) &&
        hash160(pub.data(), pub.size(), hash)) {
      out.emplace_back(address_from_hash160(hash), hash);
    } else {
      out.emplace_back(std::string(), hash160_bytes{});
    }
    if (index == last) break;
  }
  return true;
}

bool ecdsa_sign_digest(std::string_view priv_hex, const std::array<std::uint8_t, 32>& digest, bytes& der_out) {
  der_out.clear();
  ec::scalar key{};
  wipe_scalar wipe_key{key};
  if (!decode_private_key(priv_hex, key)) return false;
  return ec::sign_digest(key, digest, der_out);
}

bool ecdsa_sign_digest_compact(std::string_view priv_hex, const std::array<std::uint8_t, 32>& digest,
                               std::array<std::uint8_t, 64>& r_and_s_out) {
  r_and_s_out.fill(0);
  ec::scalar key{};
  wipe_scalar wipe_key{key};
  if (!decode_private_key(priv_hex, key)) return false;
  return ec::sign_digest_compact(key, digest, r_and_s_out);
}

bool find_key_for_address(const std::string& address, platform::secret_string& priv_hex_out,
                          std::string& pub_hex_out, hash160_bytes& hash160_out) {
  priv_hex_out.wipe_now();
  pub_hex_out.clear();
  hash160_bytes wanted{};
  if (!decode_address(address, wanted)) return false;
  hash160_out = wanted;

  if (!wallet_is_hd) {
    if (main_address.empty() || address != main_address) return false;
    priv_hex_out = main_priv;
    pub_hex_out = main_pub;
    return true;
  }

  if (!ensure_master()) return false;
  const std::string wanted_key = index_key(wanted);
  std::optional<key_location> found = indexed_location(wanted_key);
  if (!found) found = extend_address_index(wanted_key);
  if (!found) return false;
  // The index only says where to look; the key itself is derived again (below its account's cached chain node)
  // and its address compared as text.
  platform::secret_string priv;
  std::string pub_text;
  std::string address_text;
  if (found->account < account_count) {
    extended_key parent;
    ec::compressed_point parent_pub;
    extended_key child;
    if (!account_chain_node(found->account, parent, parent_pub) ||
        !derive_child(parent, &parent_pub, found->index, child) ||
        !key_strings(child.key, priv, pub_text, address_text)) {
      return false;
    }
  } else if (!derive_path_key(wallet_key_path(found->account, found->index), priv, pub_text, address_text)) {
    return false;
  }
  if (address_text != address) return false;
  priv_hex_out = std::move(priv);
  pub_hex_out = std::move(pub_text);
  return true;
}

}  // namespace wallet
