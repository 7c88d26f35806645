#pragma once
// The wallet's own addresses: the receive chain, the identity address and the house-oracle addresses whose keys
// the wallet holds, and the own address of a hash. Everything here runs with wallet_mutex held by the caller.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "wallet/address.hpp"

namespace wallet {

// Receive addresses are m/44'/236'/1'/0/i.
inline constexpr std::uint32_t receive_account = 1;

// The house-oracle table of the network settings: 3 rows of three addresses.
const std::array<std::array<std::string, 3>, 3>& house_oracle_table();

// The address is the first or the third of a table row; false for an empty address.
bool is_house_oracle_address(const std::string& address);

// Fills the list (cleared first), each address once, in this order: for an HD wallet the receive addresses 0 to
// recv_counts[1] (at most max_receive_index) and the identity address, for a single-key wallet the main address;
// then each table row's third, first and second address whose key the wallet holds.
void list_own_addresses(std::vector<std::string>& out);

// The address at m/44'/236'/account'/0/index of the loaded HD wallet, and its hash; empty (false) when it cannot
// be derived. Derived addresses are kept for as long as the same wallet stays loaded (wallet_generation), since a
// listing, an ownership test or a search walks every receive address, and a wallet may have thousands.
std::string own_address_at(std::uint32_t account, std::uint32_t index);
bool own_address_at(std::uint32_t account, std::uint32_t index, std::string& address, hash160_bytes& hash);

// What find_key_for_address would find a key for, from the addresses above: in an HD wallet the addresses of
// accounts 0 to 5 up to their receive counts and the identity address, in a single-key wallet the main address.
bool address_has_own_key(const std::string& address);

// The own address of a hash: the main address, the receive addresses and the identity address (HD), then the
// addresses of the coin cache; empty when none matches.
std::string address_for_hash160(const hash160_bytes& hash);

}  // namespace wallet
