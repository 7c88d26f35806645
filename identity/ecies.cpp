#include "identity/ecies.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "platform/random.hpp"
#include "wallet/ec_keys.hpp"

namespace identity {
namespace {

constexpr std::array<std::uint8_t, 4> sealed_magic{0x42, 0x49, 0x45, 0x31};  // "BIE1"
constexpr std::size_t magic_size = 4;
constexpr std::size_t point_size = 33;
constexpr std::size_t mac_size = 32;
constexpr std::size_t block_size = 16;
constexpr std::size_t ciphertext_offset = magic_size + point_size;
// The sealed form of an empty plaintext: magic, point, one padding block, MAC.
constexpr std::size_t smallest_sealed = ciphertext_offset + block_size + mac_size;
constexpr int max_ephemeral_draws = 8;
// EVP lengths are int; anything near that is no call message.
constexpr std::size_t max_plaintext = std::size_t{1} << 30;

struct cipher_ctx_free {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct mac_free {
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct mac_ctx_free {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
using cipher_ctx_ptr = std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_free>;
using mac_ptr = std::unique_ptr<EVP_MAC, mac_free>;
using mac_ctx_ptr = std::unique_ptr<EVP_MAC_CTX, mac_ctx_free>;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One pair as `stream >> std::hex >> unsigned` reads it: an optional sign, then hex digits up to the first other
// character. A lone "0x" is taken as a radix prefix with no digits after it, which the stream refuses.
bool read_pair(char first, char second, std::uint8_t& out) {
  const int a = hex_digit(first);
  const int b = hex_digit(second);
  if (a >= 0) {
    if (b >= 0) {
      out = static_cast<std::uint8_t>(a * 16 + b);
      return true;
    }
    if (first == '0' && second == 'x') return false;
    out = static_cast<std::uint8_t>(a);
    return true;
  }
  if ((first == '+' || first == '-') && b >= 0) {
    // An unsigned read of "-n" wraps to the negation of n.
    out = static_cast<std::uint8_t>(first == '-' ? (256 - b) & 0xff : b);
    return true;
  }
  return false;
}

// Works straight on the caller's text (no lower-cased copy), so a private key leaves no stray copy behind.
template <class Bytes>
bool lenient_decode(std::string_view text, Bytes& out) {
  out.clear();
  std::size_t count = 0;
  char first = 0;
  char second = 0;
  for (char c : text) {
    if (is_space(c)) continue;
    if (count == 0) first = lower_ascii(c);
    if (count == 1) second = lower_ascii(c);
    ++count;
  }
  std::size_t skip = (count >= 2 && first == '0' && second == 'x') ? 2 : 0;
  if ((count - skip) % 2 != 0) return false;
  out.reserve((count - skip) / 2);
  char pending = 0;
  bool have_pending = false;
  for (char c : text) {
    if (is_space(c)) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    c = lower_ascii(c);
    if (!have_pending) {
      pending = c;
      have_pending = true;
      continue;
    }
    std::uint8_t value = 0;
    if (!read_pair(pending, c, value)) {
      pending = 0;
      out.clear();
      return false;
    }
    out.push_back(value);
    have_pending = false;
  }
  pending = 0;
  return true;
}

// A 32-byte scalar in fixed storage that is wiped when it goes.
struct secret_scalar {
  wallet::ec::scalar value{};
  explicit secret_scalar(std::span<const std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), value.begin());
  }
  ~secret_scalar() { platform::wipe(value.data(), value.size()); }
  secret_scalar(const secret_scalar&) = delete;
  secret_scalar& operator=(const secret_scalar&) = delete;
};

// The generator times the scalar, compressed. The scalar is not range-checked first: it counts modulo the group
// order, so a draw equal to the order lands on infinity and fails like any other bad key.
bool public_point_of(std::span<const std::uint8_t> scalar, std::array<std::uint8_t, point_size>& out) {
  if (scalar.size() != 32) return false;
  const secret_scalar k(scalar);
  return wallet::ec::public_key(k.value, out);
}

struct message_keys {
  platform::secret_bytes digest;  // SHA-512 of the shared point: IV, AES key, HMAC key
  const std::uint8_t* iv() const { return digest.data(); }
  const std::uint8_t* aes_key() const { return digest.data() + 16; }
  const std::uint8_t* mac_key() const { return digest.data() + 32; }
};

// The algorithms, looked up in OpenSSL's providers once for the process rather than on every use: a call seals
// a message several times a second. They stay for the life of the process (nothing but the lookup's result) and
// are only read after, from any thread; a null one fails its use as a failed lookup would.
struct sealing_algorithms {
  EVP_MD* sha512 = nullptr;
  EVP_CIPHER* aes_128_cbc = nullptr;
  EVP_MAC_CTX* hmac_sha256 = nullptr;  // HMAC with its digest set and no key: each MAC starts from a copy
};

const sealing_algorithms& algorithms() {
  static const sealing_algorithms fetched = [] {
    sealing_algorithms out;
    out.sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    out.aes_128_cbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    mac_ptr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    mac_ctx_ptr ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                                 OSSL_PARAM_construct_end()};
    if (ctx && EVP_MAC_CTX_set_params(ctx.get(), params) == 1) out.hmac_sha256 = ctx.release();
    return out;
  }();
  return fetched;
}

bool derive_keys(const platform::secret_bytes& shared_point, message_keys& keys) {
  keys.digest.assign(64, 0);
  unsigned int length = 0;
  const EVP_MD* sha512 = algorithms().sha512;
  if (sha512 == nullptr ||
      EVP_Digest(shared_point.data(), shared_point.size(), keys.digest.data(), &length, sha512, nullptr) != 1 ||
      length != 64) {
    keys.digest.wipe_now();
    return false;
  }
  return true;
}

bool hmac_sha256(const std::uint8_t* key, const std::uint8_t* data, std::size_t length,
                 std::array<std::uint8_t, mac_size>& out) {
  const EVP_MAC_CTX* hmac = algorithms().hmac_sha256;
  if (hmac == nullptr) return false;
  mac_ctx_ptr ctx(EVP_MAC_CTX_dup(hmac));
  if (!ctx) return false;
  std::size_t written = 0;
  return EVP_MAC_init(ctx.get(), key, 32, nullptr) == 1 && EVP_MAC_update(ctx.get(), data, length) == 1 &&
         EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) == 1 && written == mac_size;
}

// AES-128-CBC with PKCS#7 padding in either direction; out holds the whole result or nothing.
bool aes_cbc(bool encrypt, const message_keys& keys, const std::uint8_t* in, std::size_t length,
             platform::secret_bytes& out) {
  out.wipe_now();
  if (length > max_plaintext) return false;
  cipher_ctx_ptr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  const EVP_CIPHER* cipher = algorithms().aes_128_cbc;
  if (cipher == nullptr ||
      EVP_CipherInit_ex2(ctx.get(), cipher, keys.aes_key(), keys.iv(), encrypt ? 1 : 0, nullptr) != 1) {
    return false;
  }
  out.assign(length + block_size, 0);
  int first = 0;
  int last = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &first, in, static_cast<int>(length)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + first, &last) != 1) {
    out.wipe_now();
    return false;
  }
  out.resize(static_cast<std::size_t>(first) + static_cast<std::size_t>(last));
  return true;
}

}  // namespace

bool hex_to_bytes_lenient(std::string_view text, wallet::bytes& out) { return lenient_decode(text, out); }

bool hex_to_bytes_lenient(std::string_view text, platform::secret_bytes& out) { return lenient_decode(text, out); }

bool ecdh_point(std::span<const std::uint8_t> scalar, std::span<const std::uint8_t> public_key,
                platform::secret_bytes& point_out) {
  point_out.wipe_now();
  if (scalar.size() != 32) return false;
  // Only the compressed and uncompressed SEC1 forms; the hybrid form (06/07) is no key of this network.
  const bool compressed = public_key.size() == 33 && (public_key[0] == 0x02 || public_key[0] == 0x03);
  const bool uncompressed = public_key.size() == 65 && public_key[0] == 0x04;
  if (!compressed && !uncompressed) return false;

  const secret_scalar k(scalar);
  wallet::ec::compressed_point product{};
  if (!wallet::ec::multiply_point(k.value, public_key, product)) return false;
  point_out.assign(product.begin(), product.end());
  platform::wipe(product.data(), product.size());
  return true;
}

bool ecies_seal(std::span<const std::uint8_t> plaintext, std::string_view receiver_public_key_hex,
                std::string& sealed_hex_out) {
  sealed_hex_out.clear();
  if (plaintext.size() > max_plaintext) return false;
  wallet::bytes receiver;
  if (!hex_to_bytes_lenient(receiver_public_key_hex, receiver)) return false;

  platform::secret_bytes ephemeral(32, 0);
  bool drawn = false;
  for (int attempt = 0; attempt < max_ephemeral_draws && !drawn; ++attempt) {
    if (!platform::random_bytes(ephemeral.data(), ephemeral.size())) return false;
    for (std::uint8_t b : ephemeral) drawn = drawn || b != 0;
  }
  if (!drawn) return false;

  std::array<std::uint8_t, point_size> ephemeral_public{};
  if (!public_point_of(ephemeral, ephemeral_public)) return false;
  platform::secret_bytes shared;
  if (!ecdh_point(ephemeral, receiver, shared)) return false;
  ephemeral.wipe_now();
  message_keys keys;
  if (!derive_keys(shared, keys)) return false;
  shared.wipe_now();

  platform::secret_bytes ciphertext;
  if (!aes_cbc(true, keys, plaintext.data(), plaintext.size(), ciphertext)) return false;

  const std::size_t mac_offset = ciphertext_offset + ciphertext.size();
  wallet::bytes sealed(mac_offset + mac_size, 0);
  std::copy(sealed_magic.begin(), sealed_magic.end(), sealed.begin());
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), sealed.begin() + magic_size);
  std::copy(ciphertext.begin(), ciphertext.end(), sealed.begin() + static_cast<std::ptrdiff_t>(ciphertext_offset));
  std::array<std::uint8_t, mac_size> mac{};
  if (!hmac_sha256(keys.mac_key(), sealed.data(), mac_offset, mac)) return false;
  std::copy(mac.begin(), mac.end(), sealed.begin() + static_cast<std::ptrdiff_t>(mac_offset));
  sealed_hex_out = wallet::to_hex(sealed);
  return true;
}

bool ecies_seal(std::string_view plaintext, std::string_view receiver_public_key_hex, std::string& sealed_hex_out) {
  return ecies_seal(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                                                  plaintext.size()),
                    receiver_public_key_hex, sealed_hex_out);
}

bool ecies_open(std::string_view sealed_hex, std::string_view private_key_hex, std::string_view peer_public_key_hex,
                std::string& plaintext_out) {
  plaintext_out.clear();
  wallet::bytes sealed;
  if (!hex_to_bytes_lenient(sealed_hex, sealed)) return false;
  if (sealed.size() < smallest_sealed) return false;
  if (!std::equal(sealed_magic.begin(), sealed_magic.end(), sealed.begin())) return false;

  platform::secret_bytes private_key;
  if (!hex_to_bytes_lenient(private_key_hex, private_key) || private_key.size() != 32) return false;

  std::span<const std::uint8_t> sender_point(sealed.data() + magic_size, point_size);
  wallet::bytes peer;
  if (!peer_public_key_hex.empty() && hex_to_bytes_lenient(peer_public_key_hex, peer) && peer.size() > 32) {
    sender_point = std::span<const std::uint8_t>(peer);
  }
  platform::secret_bytes shared;
  if (!ecdh_point(private_key, sender_point, shared)) return false;
  private_key.wipe_now();
  message_keys keys;
  if (!derive_keys(shared, keys)) return false;
  shared.wipe_now();

  const std::size_t mac_offset = sealed.size() - mac_size;
  std::array<std::uint8_t, mac_size> expected{};
  if (!hmac_sha256(keys.mac_key(), sealed.data(), mac_offset, expected)) return false;
  if (CRYPTO_memcmp(expected.data(), sealed.data() + mac_offset, mac_size) != 0) return false;

  const std::size_t ciphertext_size = mac_offset - ciphertext_offset;
  if (ciphertext_size == 0 || ciphertext_size % block_size != 0) return false;
  platform::secret_bytes plaintext;
  if (!aes_cbc(false, keys, sealed.data() + ciphertext_offset, ciphertext_size, plaintext)) return false;
  plaintext_out.assign(plaintext.begin(), plaintext.end());
  return true;
}

bool ecies_open(std::string_view sealed_hex, std::string_view private_key_hex, std::string& plaintext_out) {
  return ecies_open(sealed_hex, private_key_hex, {}, plaintext_out);
}

}  // namespace identity
