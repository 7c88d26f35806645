#pragma once
// The data a transaction carries, found in either of the two shapes the inbox and the greeting fetch get: a decoded
// transaction document (JSON) or the raw transaction in hex. Each gives the longest data push of the transaction.
// Pure functions: no state, no locks, nothing reported, nothing thrown; an unusable input gives an empty payload
// or false.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>


namespace phone {

// Inputs and outputs beyond this count mean the hex is not a transaction worth reading.
inline constexpr std::uint64_t raw_tx_count_limit = 10'000;

// The longest payload of the document's outputs: an "opReturn" "text", the joined string "parts", or the push at
// the start of a data script's "hex"; among equal lengths the first found wins. Empty when none.
std::string op_return_from_tx_json(const nlohmann::json& document);
// Some output's script is shown cut short ("isTruncated" true; any other value counts as false).
bool tx_json_truncated(const nlohmann::json& document);
// Some output shows a script at all: a "hex" of more than 3 characters or an "asm" of more than 1.
bool tx_json_has_script(const nlohmann::json& document);
// The longest data push of a raw transaction in hex (characters other than hex digits are dropped first); empty
// when there is none or the hex does not read as a transaction up to its outputs.
std::string op_return_from_raw_tx(std::string_view raw_hex);

// The cursor op_return_from_raw_tx reads with: a failed read clears ok and gives 0.
struct hex_byte_reader {
  bool ok = true;
  std::size_t position = 0;  // in characters of text
  std::string_view text;

  std::uint8_t byte();
  // The bytes still to read; a shortfall clears ok.
  bool require(std::uint64_t count);
  void skip(std::uint64_t count);
  std::uint64_t compact_size();
  std::size_t remaining() const { return (text.size() - position) / 2; }
};

// The push at offset of script (one length byte, or OP_PUSHDATA1/2/4 with its little-endian length) when the
// script holds all of it; false otherwise.
bool read_data_push(std::string_view script, std::size_t offset, std::string& out);

}  // namespace phone
