#include "wallet/ec_keys.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>

namespace wallet::ec {
namespace {

struct bn_free {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct bn_ctx_free {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct point_free {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct param_bld_free {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct params_free {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct pkey_ctx_free {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct pkey_free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct sig_free {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using bn_ptr = std::unique_ptr<BIGNUM, bn_free>;
using bn_ctx_ptr = std::unique_ptr<BN_CTX, bn_ctx_free>;
using point_ptr = std::unique_ptr<EC_POINT, point_free>;

// The curve description is immutable once built and only read afterwards, so one instance serves every thread.
const EC_GROUP* curve() {
  static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp256k1);
  return group;
}

// Secret numbers are flagged secure so that the library also wipes the copies it makes (key import parameters).
bn_ptr secret_bn(const scalar& value) {
  bn_ptr bn(BN_secure_new());
  if (!bn) return nullptr;
  BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  if (BN_bin2bn(value.data(), static_cast<int>(value.size()), bn.get()) == nullptr) return nullptr;
  return bn;
}

}  // namespace

bool public_key(const scalar& priv, compressed_point& out) {
  out.fill(0);
  const EC_GROUP* group = curve();
  if (group == nullptr) return false;
  bn_ctx_ptr ctx(BN_CTX_new());
  bn_ptr k = secret_bn(priv);
  point_ptr point(EC_POINT_new(group));
  if (!ctx || !k || !point) return false;
  if (EC_POINT_mul(group, point.get(), k.get(), nullptr, nullptr, ctx.get()) != 1) return false;
  // The point at infinity (a zero key, or a multiple of the order) encodes as a single byte and fails here.
  const std::size_t written =
      EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_COMPRESSED, out.data(), out.size(), ctx.get());
  if (written != out.size()) {
    out.fill(0);
    return false;
  }
  return true;
}

bool add_tweak(const scalar& tweak, const scalar& key, scalar& out) {
  out.fill(0);
  const EC_GROUP* group = curve();
  if (group == nullptr) return false;
  const BIGNUM* order = EC_GROUP_get0_order(group);
  bn_ctx_ptr ctx(BN_CTX_new());
  bn_ptr t = secret_bn(tweak);
  bn_ptr k = secret_bn(key);
  bn_ptr sum(BN_secure_new());
  if (!ctx || !t || !k || !sum || order == nullptr) return false;
  if (BN_cmp(t.get(), order) >= 0) return false;
  if (BN_mod_add(sum.get(), t.get(), k.get(), order, ctx.get()) != 1) return false;
  if (BN_is_zero(sum.get())) return false;
  return BN_bn2binpad(sum.get(), out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
}

bool sign_digest(const scalar& priv, const std::array<std::uint8_t, 32>& digest, bytes& der_out) {
  der_out.clear();
  const EC_GROUP* group = curve();
  if (group == nullptr) return false;
  compressed_point pub;
  if (!public_key(priv, pub)) return false;

  bn_ptr k = secret_bn(priv);
  std::unique_ptr<OSSL_PARAM_BLD, param_bld_free> builder(OSSL_PARAM_BLD_new());
  if (!k || !builder) return false;
  if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_secp256k1, 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, k.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) != 1) {
    return false;
  }
  std::unique_ptr<OSSL_PARAM, params_free> params(OSSL_PARAM_BLD_to_param(builder.get()));
  std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> import(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !import || EVP_PKEY_fromdata_init(import.get()) != 1) return false;
  EVP_PKEY* raw_key = nullptr;
  if (EVP_PKEY_fromdata(import.get(), &raw_key, EVP_PKEY_KEYPAIR, params.get()) != 1) return false;
  std::unique_ptr<EVP_PKEY, pkey_free> key(raw_key);

  // No message digest is set on the context, so the 32 bytes are signed as the digest they already are.
  std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> signer(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!signer || EVP_PKEY_sign_init(signer.get()) != 1) return false;
  std::size_t sig_length = 0;
  if (EVP_PKEY_sign(signer.get(), nullptr, &sig_length, digest.data(), digest.size()) != 1) return false;
  bytes der(sig_length);
  if (EVP_PKEY_sign(signer.get(), der.data(), &sig_length, digest.data(), digest.size()) != 1) return false;
  der.resize(sig_length);

  const unsigned char* cursor = der.data();
  std::unique_ptr<ECDSA_SIG, sig_free> sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (!sig) return false;
  const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
  const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
  const BIGNUM* order = EC_GROUP_get0_order(group);
  bn_ptr half(BN_new());
  if (r == nullptr || s == nullptr || order == nullptr || !half || BN_rshift1(half.get(), order) != 1) return false;
  // The network accepts only the lower of the two equivalent s values.
  if (BN_cmp(s, half.get()) > 0) {
    bn_ptr new_r(BN_dup(r));
    bn_ptr new_s(BN_new());
    if (!new_r || !new_s || BN_sub(new_s.get(), order, s) != 1) return false;
    if (ECDSA_SIG_set0(sig.get(), new_r.get(), new_s.get()) != 1) return false;
    new_r.release();
    new_s.release();
  }
  unsigned char* encoded = nullptr;
  const int encoded_length = i2d_ECDSA_SIG(sig.get(), &encoded);
  if (encoded_length <= 0 || encoded == nullptr) return false;
  der_out.assign(encoded, encoded + encoded_length);
  OPENSSL_free(encoded);
  return !der_out.empty();
}

}  // namespace wallet::ec
