#pragma once
// Raw transactions: the records of a transaction under construction, the serialiser with its sizing mode, the
// txid and fee rules, the signature hash of the network (the BIP-143 layout with SIGHASH_FORKID) and the signer
// of one pay-to-public-key-hash input; plus a parser and writer for raw transactions in general.
// Pure functions of their arguments; any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.hpp"
#include "wallet/address.hpp"
#include "wallet/text.hpp"

namespace wallet {

inline constexpr std::uint32_t sighash_all_forkid = 0x41;

// One coin being spent.
struct tx_input {
  std::string txid;  // 64 hex digits in display order
  std::int32_t vout = 0;
  std::int64_t satoshis = 0;
  std::int32_t height = 0;  // 0 unconfirmed; -1 not given by the API (counts as confirmed)
  bytes script_sig;         // empty until sign_input fills it
  bytes prev_script;        // empty means the pay-to-public-key-hash script of hash160
  platform::secret_string priv;
  std::string pub;
  hash160_bytes hash160{};
};

struct tx_output {
  std::int64_t satoshis = 0;  // never negative in a valid output; written as an unsigned 64-bit value
  bytes script;
};

// Sizes the builders rely on.
inline constexpr std::size_t p2pkh_output_size = 34;
inline constexpr std::size_t sizing_input_size = 148;
inline constexpr std::size_t tx_frame_size = 10;

// The raw transaction (version 1, sequence ff ff ff ff, lock time 0). In sizing mode every unlocking script is
// replaced by a placeholder of the size a low-S signature and a compressed key give. Empty when any input's txid
// is not 64 hex digits.
bytes serialize_tx(const std::vector<tx_input>& inputs, const std::vector<tx_output>& outputs, bool sizing);

// Lower-case hex of the byte-reversed double SHA-256.
std::string txid_of(const bytes& raw);

// 1 when size is below 1, else size x rate / 1000 rounded up (rate in satoshis per 1000 bytes).
std::int64_t fee_for_size(std::int64_t size, std::int64_t rate);

// Signs `input` (an element of `inputs`) with SIGHASH_ALL|FORKID over its amount and writes its unlocking script
// (signature with type byte, then the public key). False, leaving the input unchanged, when the txids, the key or
// the public key (66 hex digits) are unusable or signing fails.
bool sign_input(tx_input& input, const std::vector<tx_input>& inputs, const std::vector<tx_output>& outputs,
                const hash160_bytes& hash160, std::string_view priv_hex, const std::string& pub_hex);

// A raw transaction as it stands on the wire.
struct raw_tx_input {
  std::array<std::uint8_t, 32> prev_hash{};  // the funding txid as serialised (byte-reversed display order)
  std::uint32_t prev_index = 0;
  bytes script;
  std::uint32_t sequence = 0xffffffff;
};

struct raw_tx_output {
  std::uint64_t value = 0;
  bytes script;
};

struct raw_tx {
  std::uint32_t version = 1;
  std::vector<raw_tx_input> inputs;
  std::vector<raw_tx_output> outputs;
  std::uint32_t lock_time = 0;
};

// Reads a whole raw transaction; false on truncation, trailing bytes or a non-minimal count.
bool parse_tx(const std::uint8_t* data, std::size_t length, raw_tx& out);
bool parse_tx(const bytes& raw, raw_tx& out);
bytes write_tx(const raw_tx& tx);

// The txid in display order (64 hex digits) of a serialised prev_hash, and back; false for a malformed txid.
std::string txid_from_prev_hash(const std::array<std::uint8_t, 32>& prev_hash);
bool prev_hash_from_txid(const std::string& txid, std::array<std::uint8_t, 32>& out);

// The digest to sign for input `index` under the FORKID scheme, hashing every input and output as SIGHASH_ALL
// does; hash_type is written into the preimage as given. False when index is out of range.
bool forkid_signature_hash(const raw_tx& tx, std::size_t index, const bytes& script_code, std::int64_t amount,
                           std::uint32_t hash_type, std::array<std::uint8_t, 32>& digest_out);

}  // namespace wallet
