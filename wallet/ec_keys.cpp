#include "wallet/ec_keys.hpp"

#include <secp256k1.h>

#include <openssl/rand.h>

#include <algorithm>

#include "platform/random.hpp"
#include "platform/secret.hpp"

namespace wallet::ec {
namespace {

// n, the order of the generator, big-endian.
constexpr scalar curve_order = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

// Blinding the context once with fresh randomness guards the generator multiplication against side channels.
// Made before any caller can use it (a function-local static) and never changed afterwards, so reads from many
// threads need no lock.
const secp256k1_context* context() {
  static const secp256k1_context* const made = [] {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<std::uint8_t, 32> seed{};
    if (ctx != nullptr && RAND_bytes(seed.data(), static_cast<int>(seed.size())) == 1) {
      if (secp256k1_context_randomize(ctx, seed.data()) != 1) {
        // An unblinded context still computes correctly; only the side-channel guard is missing.
      }
    }
    platform::wipe(seed.data(), seed.size());
    return ctx;
  }();
  return made;
}

struct wipe_scalar {
  scalar& value;
  ~wipe_scalar() { platform::wipe(value.data(), value.size()); }
};

bool below_order(const scalar& value) {
  return std::lexicographical_compare(value.begin(), value.end(), curve_order.begin(), curve_order.end());
}

bool is_zero(const scalar& value) {
  std::uint8_t any = 0;
  for (std::uint8_t b : value) any |= b;
  return any == 0;
}

// value mod n. 2^256 < 2n, so one subtraction is enough.
scalar reduced(const scalar& value) {
  scalar out = value;
  if (below_order(value)) return out;
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const int diff = static_cast<int>(value[static_cast<std::size_t>(i)]) -
                     static_cast<int>(curve_order[static_cast<std::size_t>(i)]) - borrow;
    borrow = diff < 0 ? 1 : 0;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(diff + (borrow << 8));
  }
  return out;
}

bool serialize_compressed(const secp256k1_pubkey& point, compressed_point& out) {
  std::size_t length = out.size();
  if (secp256k1_ec_pubkey_serialize(context(), out.data(), &length, &point, SECP256K1_EC_COMPRESSED) != 1 ||
      length != out.size()) {
    out.fill(0);
    return false;
  }
  return true;
}

}  // namespace

bool public_key(const scalar& priv, compressed_point& out) {
  out.fill(0);
  const secp256k1_context* ctx = context();
  if (ctx == nullptr) return false;
  scalar key = reduced(priv);
  wipe_scalar wipe_key{key};
  secp256k1_pubkey point;
  // A zero key (also a multiple of the order) would be the point at infinity, which has no encoding.
  if (secp256k1_ec_pubkey_create(ctx, &point, key.data()) != 1) return false;
  return serialize_compressed(point, out);
}

bool add_tweak(const scalar& tweak, const scalar& key, scalar& out) {
  out.fill(0);
  const secp256k1_context* ctx = context();
  if (ctx == nullptr || !below_order(tweak)) return false;
  scalar sum = reduced(key);
  wipe_scalar wipe_sum{sum};
  if (is_zero(sum)) {
    // The library refuses a zero key; the sum is then the tweak itself.
    if (is_zero(tweak)) return false;
    out = tweak;
    return true;
  }
  if (secp256k1_ec_seckey_tweak_add(ctx, sum.data(), tweak.data()) != 1) return false;
  out = sum;
  return true;
}

namespace {

bool sign_with_fresh_nonce(const secp256k1_context* ctx, const scalar& priv, const std::array<std::uint8_t, 32>& digest,
                           secp256k1_ecdsa_signature& signature) {
  scalar key = reduced(priv);
  wipe_scalar wipe_key{key};
  std::array<std::uint8_t, 32> extra{};
  if (!platform::random_bytes(extra.data(), extra.size())) return false;
  // The library always produces the lower of the two equivalent s values, the only one the network accepts.
  const int signed_ok =
      secp256k1_ecdsa_sign(ctx, &signature, digest.data(), key.data(), secp256k1_nonce_function_rfc6979, extra.data());
  platform::wipe(extra.data(), extra.size());
  return signed_ok == 1;
}

}  // namespace

bool sign_digest_compact(const scalar& priv, const std::array<std::uint8_t, 32>& digest,
                         std::array<std::uint8_t, 64>& r_and_s_out) {
  r_and_s_out.fill(0);
  const secp256k1_context* ctx = context();
  secp256k1_ecdsa_signature signature;
  if (ctx == nullptr || !sign_with_fresh_nonce(ctx, priv, digest, signature)) return false;
  return secp256k1_ecdsa_signature_serialize_compact(ctx, r_and_s_out.data(), &signature) == 1;
}

bool sign_digest(const scalar& priv, const std::array<std::uint8_t, 32>& digest, bytes& der_out) {
  der_out.clear();
  const secp256k1_context* ctx = context();
  if (ctx == nullptr) return false;
  secp256k1_ecdsa_signature signature;
  if (!sign_with_fresh_nonce(ctx, priv, digest, signature)) return false;
  std::array<std::uint8_t, 72> der{};
  std::size_t length = der.size();
  if (secp256k1_ecdsa_signature_serialize_der(ctx, der.data(), &length, &signature) != 1 || length == 0) return false;
  der_out.assign(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(length));
  return true;
}

bool multiply_point(const scalar& k, std::span<const std::uint8_t> point, compressed_point& out) {
  out.fill(0);
  const secp256k1_context* ctx = context();
  if (ctx == nullptr) return false;
  // Only the compressed and uncompressed SEC1 forms; the library would also take the hybrid form (06/07).
  const bool compressed = point.size() == 33 && (point[0] == 0x02 || point[0] == 0x03);
  const bool uncompressed = point.size() == 65 && point[0] == 0x04;
  if (!compressed && !uncompressed) return false;
  secp256k1_pubkey product;
  if (secp256k1_ec_pubkey_parse(ctx, &product, point.data(), point.size()) != 1) return false;
  scalar factor = reduced(k);
  wipe_scalar wipe_factor{factor};
  // A zero factor gives the point at infinity, which the library refuses like the encoding would.
  if (secp256k1_ec_pubkey_tweak_mul(ctx, &product, factor.data()) != 1) return false;
  return serialize_compressed(product, out);
}

bool verify_digest(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t, 64> r_and_s,
                   const std::array<std::uint8_t, 32>& digest) {
  const secp256k1_context* ctx = context();
  secp256k1_pubkey point;
  if ((public_key.size() != 33 && public_key.size() != 65) ||
      secp256k1_ec_pubkey_parse(ctx, &point, public_key.data(), public_key.size()) != 1) {
    return false;
  }
  secp256k1_ecdsa_signature signature;
  if (secp256k1_ecdsa_signature_parse_compact(ctx, &signature, r_and_s.data()) != 1) return false;
  // The library verifies only the lower of the two equivalent s values.
  secp256k1_ecdsa_signature_normalize(ctx, &signature, &signature);
  return secp256k1_ecdsa_verify(ctx, &signature, digest.data(), &point) == 1;
}

}  // namespace wallet::ec
