#pragma once
// Coin lists held compactly. Anyone can pay an address any number of one-satoshi coins, and every one is a real coin
// of the wallet that the caches must hold; as text and strings a coin takes about three times the 48 bytes it takes
// here. A txid is kept as the 32 bytes its 64 hex digits spell, in the order written (not reversed), and read back
// in lower case: every test of outpoints ignores case (same_outpoint, the outpoint keys), and an input names its
// previous transaction by those 32 bytes, so nothing that matters about the text is lost.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "wallet/utxo.hpp"

namespace wallet {

using txid_bytes = std::array<std::uint8_t, 32>;

struct packed_coin {
  txid_bytes txid{};
  std::int32_t vout = 0;
  std::int32_t height = 0;
  std::int64_t satoshis = 0;
};

// False, leaving out unchanged, unless the text is 64 hex digits (either case).
bool txid_of_text(const std::string& text, txid_bytes& out);
// False, leaving out unchanged, unless the txid is 64 hex digits.
bool pack_coin(const utxo& coin, packed_coin& out);
utxo unpack_coin(const packed_coin& coin);

// An outpoint as same_outpoint tells them apart: a txid and its byte-reversed form are one outpoint, so the key
// holds the smaller of the two.
struct outpoint_id {
  txid_bytes txid{};
  std::int32_t vout = 0;
  bool operator==(const outpoint_id&) const = default;
};
struct outpoint_id_hash {
  std::size_t operator()(const outpoint_id& id) const noexcept;
};
struct txid_bytes_hash {
  std::size_t operator()(const txid_bytes& txid) const noexcept;
};
outpoint_id outpoint_of(const packed_coin& coin);
// False when the txid is not 64 hex digits.
bool outpoint_of(const std::string& txid, std::int32_t vout, outpoint_id& id);
bool outpoint_of(const utxo& coin, outpoint_id& id);

// The coins of one address, read as utxo values (made on each read, so a reference to one lives only as long as the
// expression or loop that read it). A coin whose txid is not 64 hex digits (no chain service lists one, and no
// input could name it) is kept as it stands, after the packed ones.
struct coin_list {
  std::vector<packed_coin> packed;
  std::vector<utxo> others;

  coin_list() = default;
  coin_list(std::initializer_list<utxo> coins);
  explicit coin_list(const std::vector<utxo>& coins);

  struct iterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = utxo;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = utxo;
    const coin_list* list = nullptr;
    std::size_t index = 0;
    utxo operator*() const { return (*list)[index]; }
    iterator& operator++() {
      ++index;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++index;
      return before;
    }
    bool operator==(const iterator&) const = default;
  };

  std::size_t size() const { return packed.size() + others.size(); }
  bool empty() const { return packed.empty() && others.empty(); }
  utxo operator[](std::size_t index) const {
    return index < packed.size() ? unpack_coin(packed[index]) : others[index - packed.size()];
  }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }
  void push_back(const utxo& coin);
  void clear() {
    packed.clear();
    others.clear();
  }
  std::vector<utxo> unpacked() const;
};

}  // namespace wallet
