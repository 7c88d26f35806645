#include "identity/message_signatures.hpp"

#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include "wallet/address.hpp"

namespace identity {
namespace {

constexpr char magic[] = "Bitcoin Signed Message:\n";
constexpr std::size_t magic_length = sizeof magic - 1;

struct group_free {
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};
struct point_free {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct sig_free {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct bn_free {
  void operator()(BIGNUM* p) const { BN_free(p); }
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

using group_ptr = std::unique_ptr<EC_GROUP, group_free>;
using point_ptr = std::unique_ptr<EC_POINT, point_free>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

group_ptr curve() { return group_ptr(EC_GROUP_new_by_curve_name(NID_secp256k1)); }

// The point, when the bytes encode one on the curve.
point_ptr decode_point(const EC_GROUP* group, const wallet::bytes& key) {
  point_ptr point(EC_POINT_new(group));
  if (!point || EC_POINT_oct2point(group, point.get(), key.data(), key.size(), nullptr) != 1) return nullptr;
  return point;
}

}  // namespace

wallet::bytes signed_message_preimage(std::string_view message) {
  wallet::bytes out;
  out.reserve(1 + magic_length + 9 + message.size());
  out.push_back(static_cast<std::uint8_t>(magic_length));
  out.insert(out.end(), magic, magic + magic_length);
  wallet::push_varint(out, message.size());
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

bool decode_signature_base64(std::string_view text, wallet::bytes& out) {
  out.clear();
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == '=' || is_space(c)) continue;
    const int v = base64_value(c);
    if (v < 0) {
      out.clear();
      return false;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  return true;
}

bool verify_signed_message(std::string_view message, std::string_view public_key_text,
                           std::string_view signature_text) {
  wallet::bytes key;
  if (!from_hex_bytes(public_key_text, key)) return false;
  wallet::bytes signature;
  if (!decode_signature_base64(signature_text, signature)) return false;
  if (signature.size() != 64 && signature.size() != 65) return false;

  const wallet::bytes preimage = signed_message_preimage(message);
  const auto* text = reinterpret_cast<const std::uint8_t*>(message.data());
  const std::array<std::uint8_t, 32> digests[] = {
      wallet::sha256d(preimage.data(), preimage.size()),
      wallet::sha256(text, message.size()),
      wallet::sha256d(text, message.size()),
  };
  for (const auto& digest : digests) {
    if (ecdsa_verify_digest(digest, signature, key)) return true;
  }
  return false;
}

bool ecdsa_verify_digest(const std::array<std::uint8_t, 32>& digest, const wallet::bytes& signature,
                         const wallet::bytes& public_key) {
  if (public_key.size() != 33 && public_key.size() != 65) return false;
  group_ptr group = curve();
  if (!group || !decode_point(group.get(), public_key)) return false;
  std::size_t offset = 0;
  if (signature.size() == 65) offset = 1;
  else if (signature.size() != 64) return false;

  std::unique_ptr<BIGNUM, bn_free> r(BN_bin2bn(signature.data() + offset, 32, nullptr));
  std::unique_ptr<BIGNUM, bn_free> s(BN_bin2bn(signature.data() + offset + 32, 32, nullptr));
  std::unique_ptr<ECDSA_SIG, sig_free> sig(ECDSA_SIG_new());
  if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
  r.release();
  s.release();
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_length <= 0 || der == nullptr) return false;
  const wallet::bytes der_bytes(der, der + der_length);
  OPENSSL_free(der);

  std::unique_ptr<OSSL_PARAM_BLD, param_bld_free> builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_secp256k1, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key.data(),
                                       public_key.size()) != 1) {
    return false;
  }
  std::unique_ptr<OSSL_PARAM, params_free> params(OSSL_PARAM_BLD_to_param(builder.get()));
  std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> import(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !import || EVP_PKEY_fromdata_init(import.get()) != 1) return false;
  EVP_PKEY* raw_key = nullptr;
  if (EVP_PKEY_fromdata(import.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return false;
  std::unique_ptr<EVP_PKEY, pkey_free> key(raw_key);
  // No message digest is set, so the 32 bytes are checked as the digest they already are.
  std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> verifier(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!verifier || EVP_PKEY_verify_init(verifier.get()) != 1) return false;
  return EVP_PKEY_verify(verifier.get(), der_bytes.data(), der_bytes.size(), digest.data(), digest.size()) == 1;
}

std::string compressed_pubkey_hex(const wallet::bytes& public_key) {
  if (public_key.size() == 33 && (public_key[0] == 0x02 || public_key[0] == 0x03)) {
    return to_hex_bytes(public_key.data(), public_key.size());
  }
  if (public_key.size() != 65 || public_key[0] != 0x04) return {};
  group_ptr group = curve();
  if (!group) return {};
  point_ptr point = decode_point(group.get(), public_key);
  if (!point) return {};
  std::uint8_t out[33];
  if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_COMPRESSED, out, sizeof out, nullptr) !=
      sizeof out) {
    return {};
  }
  return to_hex_bytes(out, sizeof out);
}

bool from_hex_bytes(std::string_view text, wallet::bytes& out) {
  out.clear();
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.size() % 2 != 0) return false;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) {
      out.clear();
      return false;
    }
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

std::string to_hex_bytes(const std::uint8_t* data, std::size_t length) { return wallet::to_hex(data, length); }

}  // namespace identity
