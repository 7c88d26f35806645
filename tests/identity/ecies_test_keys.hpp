#pragma once
// Keys and hand-built sealed messages for the sealing tests. Key pairs and shared points come from libsecp256k1
// and the symmetric steps from OpenSSL's EVP interface, so that the code under test is checked against an
// independent construction rather than against itself.
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

namespace ecies_test {

using bytes = std::vector<std::uint8_t>;

inline std::string hex(const bytes& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline const secp256k1_context* context() {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

struct key_pair {
  bytes priv;          // 32 bytes
  bytes pub;           // 33 bytes, compressed
  bytes pub_full;      // 65 bytes, uncompressed
  std::string priv_hex() const { return hex(priv); }
  std::string pub_hex() const { return hex(pub); }
};

inline key_pair key_from_private(const bytes& priv) {
  key_pair k;
  k.priv = priv;
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(context(), &pub, priv.data())) throw std::runtime_error("bad test key");
  k.pub.resize(33);
  k.pub_full.resize(65);
  std::size_t length = 33;
  secp256k1_ec_pubkey_serialize(context(), k.pub.data(), &length, &pub, SECP256K1_EC_COMPRESSED);
  length = 65;
  secp256k1_ec_pubkey_serialize(context(), k.pub_full.data(), &length, &pub, SECP256K1_EC_UNCOMPRESSED);
  return k;
}

inline bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
  bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

inline key_pair random_key(std::mt19937_64& rng) {
  for (;;) {
    bytes priv = random_bytes(rng, 32);
    if (secp256k1_ec_seckey_verify(context(), priv.data())) return key_from_private(priv);
  }
}

// The shared point, compressed, as libsecp256k1 computes it.
inline bytes shared_point(const bytes& priv, const bytes& pub) {
  secp256k1_pubkey point;
  if (!secp256k1_ec_pubkey_parse(context(), &point, pub.data(), pub.size())) throw std::runtime_error("bad point");
  auto compressed = [](unsigned char* out, const unsigned char* x, const unsigned char* y, void*) -> int {
    out[0] = static_cast<unsigned char>(0x02 | (y[31] & 1));
    for (int i = 0; i < 32; ++i) out[1 + i] = x[i];
    return 1;
  };
  bytes out(33);
  if (!secp256k1_ecdh(context(), out.data(), &point, priv.data(), compressed, nullptr)) {
    throw std::runtime_error("ecdh failed");
  }
  return out;
}

// SHA-512 of the shared point: IV (0..15), AES key (16..31), HMAC key (32..63).
inline bytes message_keys(const bytes& ephemeral_priv, const bytes& receiver_pub) {
  const bytes point = shared_point(ephemeral_priv, receiver_pub);
  bytes digest(64);
  unsigned int length = 0;
  EVP_Digest(point.data(), point.size(), digest.data(), &length, EVP_sha512(), nullptr);
  return digest;
}

// AES-128-CBC over whole blocks with no padding added: the caller chooses the padding bytes.
inline bytes encrypt_blocks(const bytes& keys, const bytes& blocks) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex2(ctx, EVP_aes_128_cbc(), keys.data() + 16, keys.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  bytes out(blocks.size() + 16);
  int first = 0;
  int last = 0;
  EVP_EncryptUpdate(ctx, out.data(), &first, blocks.data(), static_cast<int>(blocks.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + first, &last);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(first + last));
  return out;
}

// "BIE1", the given 33 bytes in the key's place, the ciphertext, and the MAC under the given keys.
inline bytes assemble(const bytes& keys, const bytes& embedded_point, const bytes& ciphertext) {
  // Sized up front: appending to a four-byte vector trips a false bounds warning of g++ 12 at -O3.
  const std::size_t body = 4 + embedded_point.size() + ciphertext.size();
  bytes out(body + 32);
  const std::uint8_t magic[4] = {0x42, 0x49, 0x45, 0x31};
  std::memcpy(out.data(), magic, 4);
  std::memcpy(out.data() + 4, embedded_point.data(), embedded_point.size());
  if (!ciphertext.empty()) std::memcpy(out.data() + 4 + embedded_point.size(), ciphertext.data(), ciphertext.size());
  std::size_t mac_length = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, keys.data() + 32, 32, out.data(), body, out.data() + body,
            32, &mac_length);
  return out;
}

inline bytes pkcs7(bytes data) {
  const std::size_t pad = 16 - data.size() % 16;
  data.insert(data.end(), pad, static_cast<std::uint8_t>(pad));
  return data;
}

}  // namespace ecies_test
