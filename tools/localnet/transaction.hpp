#pragma once
// Transactions as the network sees them: the wire format, ids, the FORKID signature hash and the few script
// shapes the local network understands (pay-to-public-key-hash and data outputs).
#include <cstdint>
#include <string>
#include <vector>

#include "crypto.hpp"

namespace localnet {

struct tx_input {
  hash256 prev_hash{};  // internal byte order
  std::uint32_t prev_index = 0;
  bytes script;
  std::uint32_t sequence = 0xffffffff;
};

struct tx_output {
  std::uint64_t value = 0;
  bytes script;
};

struct transaction {
  std::uint32_t version = 1;
  std::vector<tx_input> inputs;
  std::vector<tx_output> outputs;
  std::uint32_t locktime = 0;
};

// The whole buffer must be exactly one transaction; counts and lengths are checked against what is left.
bool parse_transaction(const bytes& raw, transaction& tx);
bytes serialize_transaction(const transaction& tx);
std::string txid_of(const bytes& raw);
bool is_coinbase(const transaction& tx);

void write_u32(bytes& out, std::uint32_t v);
void write_u64(bytes& out, std::uint64_t v);
void write_varint(bytes& out, std::uint64_t v);
void write_push(bytes& out, const bytes& data);

inline constexpr std::uint32_t sighash_all = 0x01;
inline constexpr std::uint32_t sighash_none = 0x02;
inline constexpr std::uint32_t sighash_single = 0x03;
inline constexpr std::uint32_t sighash_forkid = 0x40;
inline constexpr std::uint32_t sighash_anyonecanpay = 0x80;

// The replay-protected signature hash (the BIP-143 digest with the amount spent), for any base type.
hash256 sighash_forkid_digest(const transaction& tx, std::size_t input_index, const bytes& script_code,
                              std::uint64_t amount, std::uint32_t hash_type);

// Script shapes.
bytes p2pkh_script(const hash160& hash);
bool p2pkh_hash(const bytes& script, hash160& out);
// OP_FALSE OP_RETURN ... or OP_RETURN ...
bool is_data_script(const bytes& script);
// Splits a script made only of data pushes; false for any other opcode or a push that runs past the end.
bool split_pushes(const bytes& script, std::vector<bytes>& pushes);
// The script in the usual assembler notation ("OP_DUP OP_HASH160 <hex> ...").
std::string script_asm(const bytes& script);

}  // namespace localnet
