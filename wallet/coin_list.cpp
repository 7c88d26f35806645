/*
 * Converts coins between their text form and a fixed-size binary record, and derives hashable keys
 * from outpoints. Text txids enter through txid_of_text, on which both packing and the text forms
 * of outpoint_of rest, so one rule decides what counts as a txid. A list puts coins that pass into
 * its packed vector and the others into a second one. Insertion order therefore survives only
 * within each of the two groups.
 */
#include "wallet/coin_list.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "wallet/text.hpp"

namespace wallet {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool txid_of_text(const std::string& text, txid_bytes& out) {
  if (text.size() != 64) return false;
  // Filled apart from out, so that a bad digit halfway leaves the caller's value untouched.
  txid_bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The high digit comes first: "a7" gives 10 * 16 + 7 = 167.
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  out = bytes;
  return true;
}

namespace {

outpoint_id id_of(const txid_bytes& txid, std::int32_t vout) {
  txid_bytes reversed = txid;
  std::reverse(reversed.begin(), reversed.end());
  // The minimum of the pair is the same whichever form came in: a txid running from 01 to ff and
  // its reverse both yield the one that starts with 01.
  return {std::min(txid, reversed), vout};
}

}  // namespace

bool pack_coin(const utxo& coin, packed_coin& out) {
  txid_bytes txid{};
  if (!txid_of_text(coin.txid, txid)) return false;
  // Filled by position: packed_coin has height before satoshis and utxo the other way round, so
  // the two change places here and again in unpack_coin.
  out = {txid, coin.vout, coin.height, coin.satoshis};
  return true;
}

utxo unpack_coin(const packed_coin& coin) {
  return {to_hex(coin.txid.data(), coin.txid.size()), coin.vout, coin.satoshis, coin.height};
}

// Every byte counts: the txids come from outside, and a service that listed txids sharing their first bytes must
// not turn the sets into lists.
std::size_t outpoint_id_hash::operator()(const outpoint_id& id) const noexcept {
  // Both fields are laid end to end, 32 + 4 = 36 bytes, so that one string hash covers them.
  char bytes[sizeof id.txid + sizeof id.vout];
  std::memcpy(bytes, id.txid.data(), id.txid.size());
  std::memcpy(bytes + id.txid.size(), &id.vout, sizeof id.vout);
  return std::hash<std::string_view>{}(std::string_view(bytes, sizeof bytes));
}

std::size_t txid_bytes_hash::operator()(const txid_bytes& txid) const noexcept {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(txid.data()), txid.size()));
}

outpoint_id outpoint_of(const packed_coin& coin) { return id_of(coin.txid, coin.vout); }

bool outpoint_of(const std::string& txid, std::int32_t vout, outpoint_id& id) {
  txid_bytes bytes{};
  if (!txid_of_text(txid, bytes)) return false;
  id = id_of(bytes, vout);
  return true;
}

bool outpoint_of(const utxo& coin, outpoint_id& id) { return outpoint_of(coin.txid, coin.vout, id); }

coin_list::coin_list(std::initializer_list<utxo> coins) {
  packed.reserve(coins.size());
  for (const utxo& coin : coins) push_back(coin);
}

coin_list::coin_list(const std::vector<utxo>& coins) {
  packed.reserve(coins.size());
  for (const utxo& coin : coins) push_back(coin);
}

void coin_list::push_back(const utxo& coin) {
  packed_coin packed_one;
  if (pack_coin(coin, packed_one)) {
    packed.push_back(packed_one);
  } else {
    others.push_back(coin);
  }
}

std::vector<utxo> coin_list::unpacked() const {
  std::vector<utxo> coins;
  coins.reserve(size());
  for (const packed_coin& coin : packed) coins.push_back(unpack_coin(coin));
  coins.insert(coins.end(), others.begin(), others.end());
  return coins;
}

}  // namespace wallet
