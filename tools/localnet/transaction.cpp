/*
 * Converts transactions between wire bytes and fields, hashes them for ids and signatures, and
 * builds, recognises and prints scripts. Parsing and script walking go through reader, a
 * bounds-checked cursor whose failure sticks, so callers can read several fields and test ok once.
 * The write functions append the matching little-endian encodings, and both serialize_transaction
 * and the signature digest are assembled from them. No state is kept between calls.
 */
#include "transaction.hpp"

#include <limits>

namespace localnet {

namespace {

// data is a reference, so the buffer must outlive the reader. pos must not pass data.size(), or
// left() would wrap round to a huge number; code that advances pos directly checks left() first.
struct reader {
  const bytes& data;
  std::size_t pos = 0;
  bool ok = true;

  std::size_t left() const { return data.size() - pos; }
  // Once ok is false it stays false, even for a request of zero bytes.
  bool need(std::size_t n) {
    if (!ok || left() < n) ok = false;
    return ok;
  }
  // The bytes 34 12 with n = 2 give 0x34 | 0x12 << 8 = 0x1234. n may be at most 8, and the cast
  // comes before the shift so that the upper bytes are not shifted out of an int.
  std::uint64_t little(std::size_t n) {
    if (!need(n)) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(data[pos + i]) << (8 * i);
    pos += n;
    return v;
  }
  // A first byte below 0xfd is the value itself; 0xfd, 0xfe and 0xff announce 2, 4 or 8 more
  // bytes, so fd 00 01 gives 256. Longer forms than needed are accepted, so serializing a parsed
  // transaction need not give back the same bytes.
  std::uint64_t varint() {
    if (!need(1)) return 0;
    std::uint8_t first = data[pos++];
    if (first < 0xfd) return first;
    if (first == 0xfd) return little(2);
    if (first == 0xfe) return little(4);
    return little(8);
  }
  // n is compared in 64 bits before any narrowing or iterator arithmetic, so a huge length read
  // from the data fails here instead of wrapping or allocating.
  bytes take(std::uint64_t n) {
    if (!ok || n > left()) {
      ok = false;
      return {};
    }
    bytes out(data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += static_cast<std::size_t>(n);
    return out;
  }
};

// Null means no name is listed. script_asm deals with data pushes and the small integers itself
// before or instead of asking here.
const char* opcode_name(std::uint8_t op) {
  switch (op) {
    case 0x00: return "0";
    case 0x4f: return "-1";
    case 0x61: return "OP_NOP";
    case 0x63: return "OP_IF";
    case 0x64: return "OP_NOTIF";
    case 0x67: return "OP_ELSE";
    case 0x68: return "OP_ENDIF";
    case 0x69: return "OP_VERIFY";
    case 0x6a: return "OP_RETURN";
    case 0x75: return "OP_DROP";
    case 0x76: return "OP_DUP";
    case 0x7e: return "OP_CAT";
    case 0x87: return "OP_EQUAL";
    case 0x88: return "OP_EQUALVERIFY";
    case 0xa9: return "OP_HASH160";
    case 0xaa: return "OP_HASH256";
    case 0xab: return "OP_CODESEPARATOR";
    case 0xac: return "OP_CHECKSIG";
    case 0xad: return "OP_CHECKSIGVERIFY";
    case 0xae: return "OP_CHECKMULTISIG";
    default: return nullptr;
  }
}

}  // namespace

// tx is cleared first; on false it may be partly filled.
bool parse_transaction(const bytes& raw, transaction& tx) {
  tx = transaction{};
  reader r{raw};
  tx.version = static_cast<std::uint32_t>(r.little(4));
  std::uint64_t n_in = r.varint();
  // Every input takes at least 41 bytes and every output 9, so a count beyond what is left is a lie.
  if (!r.ok || n_in > r.left() / 41) return false;
  tx.inputs.resize(static_cast<std::size_t>(n_in));
  for (auto& in : tx.inputs) {
    bytes h = r.take(32);
    if (!r.ok) return false;
    std::copy(h.begin(), h.end(), in.prev_hash.begin());
    in.prev_index = static_cast<std::uint32_t>(r.little(4));
    // If the length cannot be read, varint returns 0 and clears ok, so take returns nothing and
    // the single test at the end of the round catches it.
    in.script = r.take(r.varint());
    in.sequence = static_cast<std::uint32_t>(r.little(4));
    if (!r.ok) return false;
  }
  std::uint64_t n_out = r.varint();
  if (!r.ok || n_out > r.left() / 9) return false;
  tx.outputs.resize(static_cast<std::size_t>(n_out));
  for (auto& out : tx.outputs) {
    out.value = r.little(8);
    out.script = r.take(r.varint());
    if (!r.ok) return false;
  }
  tx.locktime = static_cast<std::uint32_t>(r.little(4));
  // Bytes left over after the locktime make the whole input invalid.
  return r.ok && r.left() == 0;
}

void write_u32(bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void write_u64(bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Picks the shortest form: 252 becomes fc, 253 becomes fd fd 00, and 65536 becomes fe 00 00 01 00.
void write_varint(bytes& out, std::uint64_t v) {
  if (v < 0xfd) {
    out.push_back(static_cast<std::uint8_t>(v));
  } else if (v <= 0xffff) {
    out.push_back(0xfd);
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  } else if (v <= 0xffffffffULL) {
    out.push_back(0xfe);
    write_u32(out, static_cast<std::uint32_t>(v));
  } else {
    out.push_back(0xff);
    write_u64(out, v);
  }
}

// Up to 75 bytes the length is itself the opcode; beyond that 0x4c, 0x4d or 0x4e precedes a length
// of 1, 2 or 4 bytes, so 76 bytes start with 4c 4c and 256 with 4d 00 01. Empty data becomes a
// single 00, which split_pushes reads back as an empty push.
void write_push(bytes& out, const bytes& data) {
  std::size_t n = data.size();
  if (n < 0x4c) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xff) {
    out.push_back(0x4c);
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xffff) {
    out.push_back(0x4d);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
  } else {
    out.push_back(0x4e);
    write_u32(out, static_cast<std::uint32_t>(n));
  }
  out.insert(out.end(), data.begin(), data.end());
}

// The field order and widths must mirror parse_transaction.
bytes serialize_transaction(const transaction& tx) {
  bytes out;
  write_u32(out, tx.version);
  write_varint(out, tx.inputs.size());
  for (const auto& in : tx.inputs) {
    out.insert(out.end(), in.prev_hash.begin(), in.prev_hash.end());
    write_u32(out, in.prev_index);
    write_varint(out, in.script.size());
    out.insert(out.end(), in.script.begin(), in.script.end());
    write_u32(out, in.sequence);
  }
  write_varint(out, tx.outputs.size());
  for (const auto& o : tx.outputs) {
    write_u64(out, o.value);
    write_varint(out, o.script.size());
    out.insert(out.end(), o.script.begin(), o.script.end());
  }
  write_u32(out, tx.locktime);
  return out;
}

// Hashes the bytes as received rather than a fresh serialization, so the id belongs to that exact
// encoding.
std::string txid_of(const bytes& raw) { return display_hex(sha256d(raw.data(), raw.size())); }

bool is_coinbase(const transaction& tx) {
  if (tx.inputs.size() != 1) return false;
  const auto& in = tx.inputs[0];
  for (auto b : in.prev_hash)
    if (b != 0) return false;
  return in.prev_index == 0xffffffff;
}

// A part the hash type leaves out enters the digest as 32 zero bytes, so it can change without
// breaking the signature. Order and width of the fields are fixed by the scheme; altering either
// gives digests that other implementations do not share.
hash256 sighash_forkid_digest(const transaction& tx, std::size_t input_index, const bytes& script_code,
                              std::uint64_t amount, std::uint32_t hash_type) {
  // The low five bits select the base type and the flags are tested apart: 0x41 gives base 1, and
  // 0xc3 gives base 3 with anyone_can_pay set.
  const std::uint32_t base = hash_type & 0x1f;
  const bool anyone_can_pay = (hash_type & sighash_anyonecanpay) != 0;

  hash256 prevouts{}, sequences{}, outputs{};
  if (!anyone_can_pay) {
    bytes buf;
    for (const auto& in : tx.inputs) {
      buf.insert(buf.end(), in.prev_hash.begin(), in.prev_hash.end());
      write_u32(buf, in.prev_index);
    }
    prevouts = sha256d(buf.data(), buf.size());
  }
  if (!anyone_can_pay && base != sighash_single && base != sighash_none) {
    bytes buf;
    for (const auto& in : tx.inputs) write_u32(buf, in.sequence);
    sequences = sha256d(buf.data(), buf.size());
  }
  // Normally all outputs are hashed together. The single type covers only the output at the
  // input's own index; with no such output, or with none, the hash stays zero.
  if (base != sighash_single && base != sighash_none) {
    bytes buf;
    for (const auto& o : tx.outputs) {
      write_u64(buf, o.value);
      write_varint(buf, o.script.size());
      buf.insert(buf.end(), o.script.begin(), o.script.end());
    }
    outputs = sha256d(buf.data(), buf.size());
  } else if (base == sighash_single && input_index < tx.outputs.size()) {
    bytes buf;
    const auto& o = tx.outputs[input_index];
    write_u64(buf, o.value);
    write_varint(buf, o.script.size());
    buf.insert(buf.end(), o.script.begin(), o.script.end());
    outputs = sha256d(buf.data(), buf.size());
  }

  // at() throws std::out_of_range when input_index names no input.
  const auto& in = tx.inputs.at(input_index);
  bytes pre;
  // The fixed fields take 156 bytes, which leaves 4 for the script length; a longer one merely
  // costs a reallocation.
  pre.reserve(160 + script_code.size());
  write_u32(pre, tx.version);
  pre.insert(pre.end(), prevouts.begin(), prevouts.end());
  pre.insert(pre.end(), sequences.begin(), sequences.end());
  pre.insert(pre.end(), in.prev_hash.begin(), in.prev_hash.end());
  write_u32(pre, in.prev_index);
  write_varint(pre, script_code.size());
  pre.insert(pre.end(), script_code.begin(), script_code.end());
  write_u64(pre, amount);
  write_u32(pre, in.sequence);
  pre.insert(pre.end(), outputs.begin(), outputs.end());
  write_u32(pre, tx.locktime);
  write_u32(pre, hash_type);
  return sha256d(pre.data(), pre.size());
}

// The 25 bytes are three leading bytes, the 20-byte hash (0x14 is its push length) and two closing
// opcodes. p2pkh_hash tests for this same layout.
bytes p2pkh_script(const hash160& hash) {
  bytes s(25);
  s[0] = 0x76;
  s[1] = 0xa9;
  s[2] = 0x14;
  std::copy(hash.begin(), hash.end(), s.begin() + 3);
  s[23] = 0x88;
  s[24] = 0xac;
  return s;
}

// The size is tested first so that the fixed indexes exist. out is left alone on false.
bool p2pkh_hash(const bytes& script, hash160& out) {
  if (script.size() != 25 || script[0] != 0x76 || script[1] != 0xa9 || script[2] != 0x14 || script[23] != 0x88 ||
      script[24] != 0xac)
    return false;
  std::copy(script.begin() + 3, script.begin() + 23, out.begin());
  return true;
}

bool is_data_script(const bytes& script) {
  return (!script.empty() && script[0] == 0x6a) || (script.size() >= 2 && script[0] == 0x00 && script[1] == 0x6a);
}

// The script 02 aa bb 00 gives two pushes, aabb and an empty one; an empty script gives none and
// succeeds. On false, pushes may hold what was split before the failure.
bool split_pushes(const bytes& script, std::vector<bytes>& pushes) {
  pushes.clear();
  reader r{script};
  while (r.ok && r.left() > 0) {
    std::uint8_t op = script[r.pos++];
    std::uint64_t n = 0;
    if (op <= 0x4b) n = op;  // 0x00 pushes nothing
    else if (op == 0x4c) n = r.little(1);
    else if (op == 0x4d) n = r.little(2);
    else if (op == 0x4e) n = r.little(4);
    else return false;
    pushes.push_back(r.take(n));
  }
  return r.ok;
}

std::string script_asm(const bytes& script) {
  std::string out;
  reader r{script};
  while (r.ok && r.left() > 0) {
    std::uint8_t op = script[r.pos++];
    if (!out.empty()) out.push_back(' ');
    std::uint64_t n = 0;
    bool push = true;
    // 0x00 is left out here so that it prints as "0" instead of as an empty hex string.
    if (op >= 0x01 && op <= 0x4b) n = op;
    else if (op == 0x4c) n = r.little(1);
    else if (op == 0x4d) n = r.little(2);
    else if (op == 0x4e) n = r.little(4);
    else push = false;
    if (push) {
      // A push that runs past the end prints "[error]" and ends the loop, because ok is then
      // false. This happens when a script was cut in the middle of a push.
      bytes data = r.take(n);
      out += r.ok ? to_hex(data) : "[error]";
      continue;
    }
    // The small integers are spelled as numbers: 0x51 gives 1 and 0x60 gives 16.
    if (op >= 0x51 && op <= 0x60) {
      out += std::to_string(op - 0x50);
    } else if (const char* name = opcode_name(op)) {
      out += name;
    } else {
      out += "OP_UNKNOWN" + std::to_string(op);
    }
  }
  return out;
}

}  // namespace localnet
