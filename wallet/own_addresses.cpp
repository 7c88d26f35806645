/*
 * Derives the HD wallet's addresses on demand into one in-memory table and answers listing,
 * ownership and hash searches from it. The four-argument own_address_at is the one place that
 * fills or resets the table; the searches walk the indexes through it, so the first walk pays for
 * the derivation and later ones only read. A single-key wallet skips the table and uses its main
 * address.
 */
#include "wallet/own_addresses.hpp"

#include <algorithm>
#include <unordered_set>

#include "platform/network_settings.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/wallet_state.hpp"

namespace wallet {
namespace {

// The decoding must succeed before the hashes are compared, so a text that is no address matches
// nothing.
bool matches(const std::string& address, const hash160_bytes& hash) {
  hash160_bytes decoded{};
  return !address.empty() && decode_address(address, decoded) && decoded == hash;
}

// The position in its account's list is the index, so entries are never skipped; an empty address
// marks an index that could not be derived.
struct derived_address {
  std::string address;
  hash160_bytes hash{};
};

// Addresses derived for the wallet of one generation, per account in index order. Guarded by wallet_mutex.
struct derived_addresses {
  std::uint64_t generation = 0;
  // Tells a table never filled from one filled for generation 0.
  bool used = false;
  std::array<std::vector<derived_address>, account_count> accounts;
};
derived_addresses derived;

// The count is itself a valid index: a count of 5 gives indexes 0 to 5, six addresses. The account
// must be below account_count, as it is not checked here.
std::uint32_t last_index(std::uint32_t account) { return std::min(recv_counts[account], max_receive_index); }

// At most this many addresses are derived ahead of the one asked for, up to the account's receive count.
constexpr std::uint32_t derive_batch = 256;

}  // namespace

const std::array<std::array<std::string, 3>, 3>& house_oracle_table() {
  return platform::current_network().house_oracle_table;
}

bool is_house_oracle_address(const std::string& address) {
  if (address.empty()) return false;
  for (const auto& row : house_oracle_table()) {
    if (address == row[0] || address == row[2]) return true;
  }
  return false;
}

// On false the address is empty but the hash keeps what the caller had in it, so test the result
// before using the hash.
bool own_address_at(std::uint32_t account, std::uint32_t index, std::string& address, hash160_bytes& hash) {
  address.clear();
  if (account >= account_count || !wallet_is_hd || mnemonic.empty()) return false;
  const std::uint64_t generation = wallet_generation.load();
  if (!derived.used || derived.generation != generation) {
    derived = {};
    derived.generation = generation;
    derived.used = true;
  }
  auto& list = derived.accounts[account];
  // The missing stretch at once from the chain node (a listing asks for every index in turn); an index whose
  // derivation fails keeps an empty address (the mnemonic is set, so it would fail again).
  if (list.size() <= index) {
    const auto first = static_cast<std::uint32_t>(list.size());
    // With a count of 1000 and an empty list, asking for index 0 derives 0 to 255, and asking for
    // 256 later derives 256 to 511. An index past the count is still reached: count 3 and index 10
    // give 0 to 10.
    const std::uint32_t last = std::max(index, std::min(last_index(account), first + derive_batch - 1));
    std::vector<std::pair<std::string, hash160_bytes>> fresh;
    if (derive_receive_addresses(account, first, last, fresh)) {
      for (auto& [text, hash] : fresh) list.push_back({std::move(text), hash});
    }
  }
  // Takes over when the batch failed or fell short, one path at a time. A failed index is pushed
  // as an empty entry, which keeps the later ones at their right positions.
  while (list.size() <= index) {
    derived_address next;
    platform::secret_string priv;
    std::string pub;
    if (!derive_path_key(wallet_key_path(account, static_cast<std::uint32_t>(list.size())), priv, pub,
                         next.address) ||
        !decode_address(next.address, next.hash)) {
      next = {};
    }
    list.push_back(std::move(next));
  }
  if (list[index].address.empty()) return false;
  address = list[index].address;
  hash = list[index].hash;
  return true;
}

std::string own_address_at(std::uint32_t account, std::uint32_t index) {
  std::string address;
  hash160_bytes hash{};
  own_address_at(account, index, address, hash);
  return address;
}

bool address_has_own_key(const std::string& address) {
  if (address.empty()) return false;
  if (!wallet_is_hd) return address == main_address;
  std::string candidate;
  hash160_bytes hash{};
  for (std::uint32_t account = 0; account < account_count; ++account) {
    // A foreign address costs a walk through every account, so callers test cheaper things first
    // where they can.
    for (std::uint32_t index = 0; index <= last_index(account); ++index) {
      if (own_address_at(account, index, candidate, hash) && candidate == address) return true;
    }
  }
  return address == identity_address;
}

void list_own_addresses(std::vector<std::string>& out) {
  out.clear();
  std::unordered_set<std::string> listed;
  auto add = [&](const std::string& address) {
    if (!address.empty() && listed.insert(address).second) out.push_back(address);
  };
  if (wallet_is_hd) {
    if (!mnemonic.empty()) {
      for (std::uint32_t index = 0; index <= last_index(receive_account); ++index) {
        add(own_address_at(receive_account, index));
      }
    }
    add(identity_address);
  } else {
    add(main_address);
  }
  for (const auto& row : house_oracle_table()) {
    for (const std::string* address : {&row[2], &row[0], &row[1]}) {
      // The lookup in the listed set comes before the ownership test, which may walk all accounts.
      if (!address->empty() && listed.count(*address) == 0 && address_has_own_key(*address)) add(*address);
    }
  }
}

std::string address_for_hash160(const hash160_bytes& hash) {
  if (matches(main_address, hash)) return main_address;
  if (wallet_is_hd) {
    std::string address;
    hash160_bytes derived_hash{};
    for (std::uint32_t index = 0; index <= last_index(receive_account); ++index) {
      if (own_address_at(receive_account, index, address, derived_hash) && derived_hash == hash) return address;
    }
    if (matches(identity_address, hash)) return identity_address;
  }
  // Of the derived accounts only the receive account was searched above; an address of another one
  // is found here if the coin cache has an entry for it.
  for (const address_utxo_entry& entry : address_utxo_cache) {
    if (matches(entry.address, hash)) return entry.address;
  }
  return {};
}

}  // namespace wallet
