/*
 * Turns coins and payments into a raw signed transaction: build_signed serialises the shared
 * parts, hashes one preimage per input, has the coin's key sign it and then assembles the whole.
 * The small byte helpers append to a buffer, so the order of the calls is the order on the wire.
 * Txids are held as text in display order and reversed on their way into bytes. A failure to
 * derive a public key or to sign aborts the program.
 */
#pragma once
// Builds and signs pay-to-public-key-hash transactions without the code under test: its own serialisation, its own
// replay-protected signature hash and libsecp256k1 directly. What the local network accepts from this path it
// accepts on the strength of the public rules, not of sharing a mistake with its checker.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <secp256k1.h>

namespace signer {

using bytes = std::vector<std::uint8_t>;

inline bytes digest(const EVP_MD* md, const bytes& data) {
  // The digest sets the size: 32 bytes for SHA-256, 20 for RIPEMD-160.
  bytes out(EVP_MD_get_size(md));
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
  return out;
}
inline bytes sha256(const bytes& d) { return digest(EVP_sha256(), d); }
inline bytes sha256d(const bytes& d) { return sha256(sha256(d)); }
inline bytes hash160(const bytes& d) { return digest(EVP_ripemd160(), sha256(d)); }

// Appends the low n bytes of v, lowest first: 500 (0x1f4) over 8 bytes gives f4 01 and six zeros.
inline void le(bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// A count below 253 takes one byte; larger ones take the marker fd and two bytes, so 300 becomes
// fd 2c 01. Callers keep to counts of at most 65535.
inline void var(bytes& out, std::uint64_t v) {
  if (v < 0xfd) {
    le(out, v, 1);
  } else {
    out.push_back(0xfd);
    le(out, v, 2);
  }
}
inline void append(bytes& out, const bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

inline std::string hex(const bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

inline bytes unhex(const std::string& s) {
  bytes out;
  // Comparing i + 1 with the size keeps to whole pairs and handles an empty string, where size() -
  // 1 would wrap around. stoi throws when a pair does not start with a hex digit.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// A txid in display order to the byte order transactions carry.
inline bytes txid_bytes(const std::string& txid) {
  bytes b = unhex(txid);
  return bytes(b.rbegin(), b.rend());
}

inline std::string txid_of(const bytes& raw) {
  bytes h = sha256d(raw);
  return hex(bytes(h.rbegin(), h.rend()));
}

// An OP_FALSE OP_RETURN script carrying data in one push, as payments with a data output have it.
inline bytes data_output(const std::string& data) {
  bytes out{0x00, 0x6a};
  // Up to 75 bytes the length itself is the push opcode. From 76 to 255 it follows 4c in one byte,
  // and beyond that it follows 4d in two, low byte first: 300 bytes start with 4d 2c 01.
  if (data.size() <= 75) {
    out.push_back(static_cast<std::uint8_t>(data.size()));
  } else if (data.size() <= 0xff) {
    out.push_back(0x4c);
    out.push_back(static_cast<std::uint8_t>(data.size()));
  } else {
    out.push_back(0x4d);
    out.push_back(static_cast<std::uint8_t>(data.size() & 0xff));
    out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline bytes p2pkh(const bytes& h160) {
  // The 0x14 announces exactly 20 bytes, so h160 must be a hash160 result.
  bytes s{0x76, 0xa9, 0x14};
  append(s, h160);
  s.push_back(0x88);
  s.push_back(0xac);
  return s;
}

struct key {
  std::array<std::uint8_t, 32> secret{};
  bytes pubkey;  // compressed

  static key random() {
    key k;
    // Draws again until the number is a valid secret, that is, neither zero nor at or above the
    // curve order.
    do {
      RAND_bytes(k.secret.data(), 32);
    } while (secp256k1_ec_seckey_verify(secp256k1_context_static, k.secret.data()) != 1);
    secp256k1_pubkey pub;
    // The static context can verify and serialise, but making a public key or a signature needs a
    // created one.
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (secp256k1_ec_pubkey_create(ctx, &pub, k.secret.data()) != 1) std::abort();
    secp256k1_context_destroy(ctx);
    k.pubkey.resize(33);
    std::size_t n = 33;
    secp256k1_ec_pubkey_serialize(secp256k1_context_static, k.pubkey.data(), &n, &pub, SECP256K1_EC_COMPRESSED);
    return k;
  }
  bytes h160() const { return hash160(pubkey); }

  // DER signature (low S, as libsecp256k1 makes them) of a 32-byte digest.
  bytes sign(const bytes& digest32) const {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_ecdsa_signature sig;
    // With no nonce function given, the library derives the nonce from key and digest, so the same
    // input gives the same signature.
    if (secp256k1_ecdsa_sign(ctx, &sig, digest32.data(), secret.data(), nullptr, nullptr) != 1) std::abort();
    secp256k1_context_destroy(ctx);
    // 72 bytes is the longest DER form; n goes in as the room and comes back as the length used.
    bytes der(72);
    std::size_t n = der.size();
    secp256k1_ecdsa_signature_serialize_der(secp256k1_context_static, der.data(), &n, &sig);
    der.resize(n);
    return der;
  }

  // r||s Base64 over the Bitcoin Signed Message digest, the form a wallet publishes records with.
  std::string sign_message(const std::string& message) const {
    // 24 is the length of the magic text with its line feed; the message then gets its own length
    // prefix.
    bytes pre{24};
    const char* magic = "Bitcoin Signed Message:\n";
    pre.insert(pre.end(), magic, magic + 24);
    var(pre, message.size());
    pre.insert(pre.end(), message.begin(), message.end());
    bytes d = sha256d(pre);
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_ecdsa_signature sig;
    if (secp256k1_ecdsa_sign(ctx, &sig, d.data(), secret.data(), nullptr, nullptr) != 1) std::abort();
    secp256k1_context_destroy(ctx);
    std::uint8_t rs[64];
    secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, rs, &sig);
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // 64 bytes are 21 groups of three and one byte over, so the last group ends in two padding
    // signs and the text has 88 characters.
    for (int i = 0; i < 64; i += 3) {
      std::uint32_t v = rs[i] << 16 | (i + 1 < 64 ? rs[i + 1] << 8 : 0) | (i + 2 < 64 ? rs[i + 2] : 0);
      out.push_back(b64[v >> 18 & 63]);
      out.push_back(b64[v >> 12 & 63]);
      out.push_back(i + 1 < 64 ? b64[v >> 6 & 63] : '=');
      out.push_back(i + 2 < 64 ? b64[v & 63] : '=');
    }
    return out;
  }
};

struct coin {
  std::string txid;
  std::uint32_t vout = 0;
  std::uint64_t satoshis = 0;
  key owner;
};

struct payment {
  bytes script;
  std::uint64_t satoshis = 0;
};

// Spends the coins to the payments, every input signed with SIGHASH_ALL|FORKID (0x41) over the amount it spends.
inline bytes build_signed(const std::vector<coin>& coins, const std::vector<payment>& payments,
                          std::uint32_t hash_type = 0x41) {
  // These cover all inputs and outputs and go hashed into each preimage, so changing one payment
  // invalidates every signature.
  bytes prevouts, sequences, outputs;
  for (const auto& c : coins) {
    append(prevouts, txid_bytes(c.txid));
    le(prevouts, c.vout, 4);
    le(sequences, 0xffffffff, 4);
  }
  for (const auto& p : payments) {
    le(outputs, p.satoshis, 8);
    var(outputs, p.script.size());
    append(outputs, p.script);
  }
  std::vector<bytes> script_sigs;
  for (const auto& c : coins) {
    bytes pre;
    le(pre, 1, 4);
    append(pre, sha256d(prevouts));
    append(pre, sha256d(sequences));
    append(pre, txid_bytes(c.txid));
    le(pre, c.vout, 4);
    bytes code = p2pkh(c.owner.h160());
    var(pre, code.size());
    append(pre, code);
    // The amount is signed although the transaction does not carry it, so a coin with the wrong
    // satoshis yields a signature the network rejects.
    le(pre, c.satoshis, 8);
    le(pre, 0xffffffff, 4);
    append(pre, sha256d(outputs));
    le(pre, 0, 4);
    le(pre, hash_type, 4);
    bytes sig = c.owner.sign(sha256d(pre));
    // The preimage holds the hash type in four bytes, the signature only its low byte: 41 00 00 00
    // there, 41 here.
    sig.push_back(static_cast<std::uint8_t>(hash_type));
    bytes ss;
    // Signature with type byte (at most 73) and public key (33) both stay within 75, so a plain
    // length byte is the push.
    ss.push_back(static_cast<std::uint8_t>(sig.size()));
    append(ss, sig);
    ss.push_back(static_cast<std::uint8_t>(c.owner.pubkey.size()));
    append(ss, c.owner.pubkey);
    script_sigs.push_back(ss);
  }
  bytes tx;
  le(tx, 1, 4);
  var(tx, coins.size());
  // Inputs must keep the order of coins, which is the order the hashed outpoints and script_sigs
  // were built in.
  for (std::size_t i = 0; i < coins.size(); ++i) {
    append(tx, txid_bytes(coins[i].txid));
    le(tx, coins[i].vout, 4);
    var(tx, script_sigs[i].size());
    append(tx, script_sigs[i]);
    le(tx, 0xffffffff, 4);
  }
  var(tx, payments.size());
  // Reuses the very bytes that were hashed, so the outputs sent match the outputs signed.
  append(tx, outputs);
  le(tx, 0, 4);
  return tx;
}

}  // namespace signer
