/*
 * Builds, signs, parses and writes transactions around one wire form, raw_tx. Builder records pass
 * through to_raw, after which write_tx serialises them or signature_hash_with hashes them;
 * parse_tx makes the same raw_tx from bytes through a bounds-checked reader. Txids are
 * display-order hex in builder records and reversed bytes in raw_tx. Inputs and outputs must be
 * final before sign_input runs, because its digest covers every outpoint, sequence and output.
 */
#include "wallet/transaction.hpp"

#include <algorithm>
#include <limits>

#include "wallet/hd_keys.hpp"

namespace wallet {
namespace {

constexpr std::uint32_t tx_version = 1;
constexpr std::uint32_t final_sequence = 0xffffffff;
constexpr std::uint8_t sizing_script_length = 0x6b;  // 1 + 72 (DER + type byte) + 1 + 33 (compressed key)

void push_bytes(bytes& out, const std::uint8_t* data, std::size_t length) { out.insert(out.end(), data, data + length); }

void push_var_bytes(bytes& out, const bytes& data) {
  push_varint(out, data.size());
  push_bytes(out, data.data(), data.size());
}

// The inputs as they will stand on the wire; scripts are left out unless asked for.
bool to_raw(const std::vector<tx_input>& inputs, const std::vector<tx_output>& outputs, bool with_scripts,
            bool sizing, raw_tx& out) {
  // Whatever out held before is replaced. A malformed txid returns false with out partly filled,
  // so callers drop it then.
  out.version = tx_version;
  out.lock_time = 0;
  out.inputs.clear();
  out.outputs.clear();
  out.inputs.reserve(inputs.size());
  for (const tx_input& in : inputs) {
    raw_tx_input raw;
    if (!prev_hash_from_txid(in.txid, raw.prev_hash)) return false;
    raw.prev_index = static_cast<std::uint32_t>(in.vout);
    raw.sequence = final_sequence;
    if (sizing) {
      // With this script an input takes 32 + 4 + 1 + 107 + 4 = 148 bytes, which is
      // sizing_input_size; a change to one constant needs the other.
      raw.script.assign(sizing_script_length, 0);
    } else if (with_scripts) {
      raw.script = in.script_sig;
    }
    out.inputs.push_back(std::move(raw));
  }
  out.outputs.reserve(outputs.size());
  for (const tx_output& o : outputs) {
    // Without scripts or sizing the outputs stay out of the raw form altogether. sign_input
    // depends on that mode and hashes the builder's outputs directly, which saves copying their
    // scripts.
    if (with_scripts || sizing) {
      out.outputs.push_back({static_cast<std::uint64_t>(o.satoshis), o.script});
    }
  }
  return true;
}

// Value and length-prefixed script of every output, joined and hashed once. The overload for
// raw_tx_output must write the same bytes, or sign_input and forkid_signature_hash would disagree
// about the same transaction.
std::array<std::uint8_t, 32> hash_outputs(const std::vector<tx_output>& outputs) {
  bytes data;
  for (const tx_output& o : outputs) {
    push_u64_le(data, static_cast<std::uint64_t>(o.satoshis));
    push_var_bytes(data, o.script);
  }
  return sha256d(data.data(), data.size());
}

std::array<std::uint8_t, 32> hash_outputs(const std::vector<raw_tx_output>& outputs) {
  bytes data;
  for (const raw_tx_output& o : outputs) {
    push_u64_le(data, o.value);
    push_var_bytes(data, o.script);
  }
  return sha256d(data.data(), data.size());
}

// The preimage names the signed input by its own outpoint and sequence, not by its position.
std::array<std::uint8_t, 32> signature_hash_with(const raw_tx& tx, const std::array<std::uint8_t, 32>& outputs_hash,
                                                 const raw_tx_input& in, const bytes& script_code,
                                                 std::int64_t amount, std::uint32_t hash_type) {
  // An outpoint is 36 bytes, the 32-byte hash and the 4-byte index. Both lists follow the order of
  // tx.inputs, so reordering inputs after signing breaks the signatures.
  bytes prevouts;
  bytes sequences;
  prevouts.reserve(tx.inputs.size() * 36);
  sequences.reserve(tx.inputs.size() * 4);
  for (const raw_tx_input& each : tx.inputs) {
    push_bytes(prevouts, each.prev_hash.data(), each.prev_hash.size());
    push_u32_le(prevouts, each.prev_index);
    push_u32_le(sequences, each.sequence);
  }
  const auto prevouts_hash = sha256d(prevouts.data(), prevouts.size());
  const auto sequences_hash = sha256d(sequences.data(), sequences.size());

  // The order and widths of these fields are fixed by the BIP-143 layout, and a change to either
  // makes signatures invalid on the network. The 9 in the reservation is the longest length prefix
  // a script can have.
  bytes preimage;
  preimage.reserve(4 + 32 + 32 + 36 + 9 + script_code.size() + 8 + 4 + 32 + 4 + 4);
  push_u32_le(preimage, tx.version);
  push_bytes(preimage, prevouts_hash.data(), prevouts_hash.size());
  push_bytes(preimage, sequences_hash.data(), sequences_hash.size());
  push_bytes(preimage, in.prev_hash.data(), in.prev_hash.size());
  push_u32_le(preimage, in.prev_index);
  push_var_bytes(preimage, script_code);
  // The amount is part of what is signed, so a wrong value for the coin yields a signature that
  // nodes reject.
  push_u64_le(preimage, static_cast<std::uint64_t>(amount));
  push_u32_le(preimage, in.sequence);
  push_bytes(preimage, outputs_hash.data(), outputs_hash.size());
  push_u32_le(preimage, tx.lock_time);
  push_u32_le(preimage, hash_type);
  return sha256d(preimage.data(), preimage.size());
}

// A cursor over memory it does not own, which must outlive it. Reads compare the wanted size with
// left_ before touching data_, so a truncated transaction ends in false and not in a read past the
// end. A failed read may have consumed bytes already; the caller gives up the whole parse then.
struct reader {
  reader(const std::uint8_t* data, std::size_t length) : data_(data), left_(length) {}

  bool take(std::uint8_t* out, std::size_t n) {
    if (n > left_) return false;
    std::copy(data_, data_ + n, out);
    data_ += n;
    left_ -= n;
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint8_t b[4];
    if (!take(b, 4)) return false;
    v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return true;
  }
  bool u64(std::uint64_t& v) {
    // The low half comes first on the wire, as the format is little-endian.
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (!u32(low) || !u32(high)) return false;
    v = static_cast<std::uint64_t>(high) << 32 | low;
    return true;
  }
  // CompactSize, minimal encodings only (as the network's nodes require).
  bool varint(std::uint64_t& v) {
    std::uint8_t first = 0;
    if (!take(&first, 1)) return false;
    if (first < 0xfd) {
      v = first;
      return true;
    }
    std::uint8_t b[8] = {};
    const std::size_t n = first == 0xfd ? 2 : first == 0xfe ? 4 : 8;
    if (!take(b, n)) return false;
    v = 0;
    // Starts at the last byte, the most significant one. The bytes fd fd 00 give 0x00fd = 253,
    // which is accepted; fd fc 00 give 252, which fits in a single byte and is refused by the
    // comparison below.
    for (std::size_t i = n; i-- > 0;) v = v << 8 | b[i];
    const std::uint64_t smallest = n == 2 ? 0xfd : n == 4 ? 0x10000 : 0x100000000ULL;
    return v >= smallest;
  }
  bool var_bytes(bytes& out) {
    std::uint64_t n = 0;
    // The length is compared as a 64-bit number before anything is allocated, so a claimed size of
    // many gigabytes in a short input costs nothing.
    if (!varint(n) || n > left_) return false;
    out.assign(data_, data_ + n);
    data_ += n;
    left_ -= n;
    return true;
  }
  std::size_t left() const { return left_; }

  const std::uint8_t* data_;
  std::size_t left_;
};

}  // namespace

// Both letter cases are accepted. Text that is not hex decodes to nothing and 62 digits to 31
// bytes, so both fail the size check and leave out all zero.
bool prev_hash_from_txid(const std::string& txid, std::array<std::uint8_t, 32>& out) {
  out.fill(0);
  const bytes decoded = from_hex(txid);
  if (decoded.size() != out.size()) return false;
  std::reverse_copy(decoded.begin(), decoded.end(), out.begin());
  return true;
}

std::string txid_from_prev_hash(const std::array<std::uint8_t, 32>& prev_hash) {
  bytes reversed(prev_hash.rbegin(), prev_hash.rend());
  return to_hex(reversed);
}

bytes write_tx(const raw_tx& tx) {
  bytes out;
  // An upper bound that counts each count and length prefix at its 9-byte maximum, so the buffer
  // need not grow while writing: 4 for the version, 9 for each of the two counts and 4 for the
  // lock time.
  std::size_t size = 4 + 9 + 9 + 4;
  for (const auto& in : tx.inputs) size += 32 + 4 + 9 + in.script.size() + 4;
  for (const auto& o : tx.outputs) size += 8 + 9 + o.script.size();
  out.reserve(size);
  push_u32_le(out, tx.version);
  push_varint(out, tx.inputs.size());
  for (const raw_tx_input& in : tx.inputs) {
    push_bytes(out, in.prev_hash.data(), in.prev_hash.size());
    push_u32_le(out, in.prev_index);
    push_var_bytes(out, in.script);
    push_u32_le(out, in.sequence);
  }
  push_varint(out, tx.outputs.size());
  for (const raw_tx_output& o : tx.outputs) {
    push_u64_le(out, o.value);
    push_var_bytes(out, o.script);
  }
  push_u32_le(out, tx.lock_time);
  return out;
}

bool parse_tx(const std::uint8_t* data, std::size_t length, raw_tx& out) {
  // The result is built in a separate tx and moved out only after the last check, so a failed
  // parse leaves out as an empty default transaction and never half read.
  out = raw_tx{};
  reader r(data, length);
  raw_tx tx;
  std::uint64_t count = 0;
  if (!r.u32(tx.version) || !r.varint(count)) return false;
  // Every input takes at least 41 bytes and every output 9, which bounds the counts before anything is reserved.
  if (count > r.left() / 41) return false;
  tx.inputs.resize(static_cast<std::size_t>(count));
  for (raw_tx_input& in : tx.inputs) {
    if (!r.take(in.prev_hash.data(), in.prev_hash.size()) || !r.u32(in.prev_index) || !r.var_bytes(in.script) ||
        !r.u32(in.sequence)) {
      return false;
    }
  }
  if (!r.varint(count) || count > r.left() / 9) return false;
  tx.outputs.resize(static_cast<std::size_t>(count));
  for (raw_tx_output& o : tx.outputs) {
    if (!r.u64(o.value) || !r.var_bytes(o.script)) return false;
  }
  if (!r.u32(tx.lock_time) || r.left() != 0) return false;
  out = std::move(tx);
  return true;
}

bool parse_tx(const bytes& raw, raw_tx& out) { return parse_tx(raw.data(), raw.size(), out); }

bytes serialize_tx(const std::vector<tx_input>& inputs, const std::vector<tx_output>& outputs, bool sizing) {
  raw_tx tx;
  // Scripts are asked for here, so an input not yet signed is written with an empty one. Sizing
  // takes precedence over scripts already present.
  if (!to_raw(inputs, outputs, true, sizing, tx)) return {};
  return write_tx(tx);
}

std::string txid_of(const bytes& raw) {
  const auto digest = sha256d(raw.data(), raw.size());
  return to_hex(bytes(digest.rbegin(), digest.rend()));
}

// Adding 999 before dividing rounds up: 226 bytes at rate 50 give 11300, and 12299 / 1000 = 12. A
// size of 1 or more at rate 0 costs 0, while a size below 1 costs 1 whatever the rate.
std::int64_t fee_for_size(std::int64_t size, std::int64_t rate) {
  if (size < 1) return 1;
  // Wide arithmetic keeps an absurd size or rate from overflowing; the result saturates instead.
  const __int128 fee = (static_cast<__int128>(size) * rate + 999) / 1000;
  if (fee > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(fee);
}

bool forkid_signature_hash(const raw_tx& tx, std::size_t index, const bytes& script_code, std::int64_t amount,
                           std::uint32_t hash_type, std::array<std::uint8_t, 32>& digest_out) {
  // Zeroed first so that an index out of range does not leave an earlier digest behind.
  digest_out.fill(0);
  if (index >= tx.inputs.size()) return false;
  digest_out = signature_hash_with(tx, hash_outputs(tx.outputs), tx.inputs[index], script_code, amount, hash_type);
  return true;
}

bool sign_input(tx_input& input, const std::vector<tx_input>& inputs, const std::vector<tx_output>& outputs,
                const hash160_bytes& hash160, std::string_view priv_hex, const std::string& pub_hex) {
  // The key pair comes from the arguments; the priv, pub and hash160 stored in the input are not
  // consulted. 33 bytes is the compressed form that the sizing placeholder allows for.
  const bytes pub = from_hex(pub_hex);
  if (pub.size() != 33) return false;

  // Unlocking scripts are not part of the digest, so inputs can be signed in any order and signing
  // one leaves the others' signatures valid.
  raw_tx tx;
  raw_tx_input signed_input;
  if (!to_raw(inputs, outputs, false, false, tx) || !prev_hash_from_txid(input.txid, signed_input.prev_hash)) {
    return false;
  }
  signed_input.prev_index = static_cast<std::uint32_t>(input.vout);
  signed_input.sequence = final_sequence;
  // A stored prev_script wins over the hash160 argument. It must be the script of the coin being
  // spent, since it goes into the digest.
  const bytes script_code = input.prev_script.empty() ? p2pkh_script(hash160) : input.prev_script;
  const auto digest =
      signature_hash_with(tx, hash_outputs(outputs), signed_input, script_code, input.satoshis, sighash_all_forkid);
  bytes signature;
  if (!ecdsa_sign_digest(priv_hex, digest, signature)) return false;
  // The type byte follows the signature inside the same push and must match the hash_type in the
  // digest.
  signature.push_back(static_cast<std::uint8_t>(sighash_all_forkid));
  // Cleared only after signing has succeeded, so signing again replaces the old script and a
  // failure keeps it.
  input.script_sig.clear();
  push_script_data(input.script_sig, signature);
  push_script_data(input.script_sig, pub);
  return true;
}

}  // namespace wallet
