#include "wallet/own_addresses.hpp"

#include <algorithm>
#include <unordered_set>

#include "platform/network_settings.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/wallet_state.hpp"

namespace wallet {
namespace {

bool matches(const std::string& address, const hash160_bytes& hash) {
  hash160_bytes decoded{};
  return !address.empty() && decode_address(address, decoded) && decoded == hash;
}

std::string receive_address(std::uint32_t index) {
  platform::secret_string priv;
  std::string pub;
  std::string address;
  if (!derive_path_key(wallet_key_path(receive_account, index), priv, pub, address)) return {};
  return address;
}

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

void list_own_addresses(std::vector<std::string>& out) {
  out.clear();
  std::unordered_set<std::string> listed;
  auto add = [&](const std::string& address) {
    if (!address.empty() && listed.insert(address).second) out.push_back(address);
  };
  if (wallet_is_hd) {
    const std::uint32_t last = std::min(recv_counts[receive_account], max_receive_index);
    if (!mnemonic.empty()) {
      for (std::uint32_t index = 0; index <= last; ++index) add(receive_address(index));
    }
    add(identity_address);
  } else {
    add(main_address);
  }
  for (const auto& row : house_oracle_table()) {
    for (const std::string* address : {&row[2], &row[0], &row[1]}) {
      if (address->empty() || listed.count(*address) != 0) continue;
      platform::secret_string priv;
      std::string pub;
      hash160_bytes hash{};
      if (find_key_for_address(*address, priv, pub, hash)) add(*address);
    }
  }
}

std::string address_for_hash160(const hash160_bytes& hash) {
  if (matches(main_address, hash)) return main_address;
  if (wallet_is_hd) {
    const std::uint32_t last = std::min(recv_counts[receive_account], max_receive_index);
    for (std::uint32_t index = 0; index <= last && !mnemonic.empty(); ++index) {
      std::string address = receive_address(index);
      if (matches(address, hash)) return address;
    }
    if (matches(identity_address, hash)) return identity_address;
  }
  for (const address_utxo_entry& entry : address_utxo_cache) {
    if (matches(entry.address, hash)) return entry.address;
  }
  return {};
}

}  // namespace wallet
