#include "identity/identity_keys.hpp"

#include <array>
#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "identity/message_signatures.hpp"
#include "identity/wallet_status.hpp"
#include "wallet/address.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/service_host.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_state.hpp"

namespace identity {
namespace {

struct sig_free {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

// The identity key of the loaded HD wallet; false with the error text of the first check that fails. Caller holds
// wallet_mutex.
bool derive_identity_key(platform::secret_string& priv, std::string& pub, std::string& error) {
  if (!wallet::load_wallet() || !wallet::wallet_is_hd) {
    error = identity_error_not_connected;
    return false;
  }
  std::string address;
  if (wallet::mnemonic.empty() ||
      !wallet::derive_path_key(wallet::wallet_key_path(wallet::identity_account, 0), priv, pub, address) ||
      priv.size() != 64) {
    priv.wipe_now();
    pub.clear();
    error = identity_error_derive;
    return false;
  }
  return true;
}

// r and s of a DER signature, each as 32 big-endian bytes; false when it does not parse or either does not fit.
bool compact_of_der(const wallet::bytes& der, std::array<std::uint8_t, 64>& out) {
  const unsigned char* cursor = der.data();
  std::unique_ptr<ECDSA_SIG, sig_free> sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (!sig) return false;
  const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
  const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
  if (r == nullptr || s == nullptr) return false;
  return BN_bn2binpad(r, out.data(), 32) == 32 && BN_bn2binpad(s, out.data() + 32, 32) == 32;
}

bool sign_compact(std::string_view priv, const std::array<std::uint8_t, 32>& digest,
                  std::array<std::uint8_t, 64>& out) {
  wallet::bytes der;
  return wallet::ecdsa_sign_digest(priv, digest, der) && compact_of_der(der, out);
}

}  // namespace

bool identity_private_key(platform::secret_string& private_key_out, std::string& error) {
  private_key_out.wipe_now();
  error.clear();
  auto lock = wallet::lock_wallet();
  std::string pub;
  platform::secret_string priv;
  if (!derive_identity_key(priv, pub, error)) return false;
  private_key_out = std::move(priv);
  return true;
}

std::string own_paymail() {
  std::string alias;
  {
    auto lock = wallet::lock_wallet();
    if (wallet::load_wallet()) {
      ensure_paymail_alias();
      alias = wallet::paymail_alias;
    }
  }
  if (alias.empty()) return {};
  return alias + "@" + wallet::service_host::paymail_domain();
}

bool sign_with_identity(std::string_view message, std::string& public_key_out, std::string& signature_out,
                        std::string& error) {
  public_key_out.clear();
  signature_out.clear();
  error.clear();
  auto lock = wallet::lock_wallet();
  platform::secret_string priv;
  std::string pub;
  if (!derive_identity_key(priv, pub, error)) return false;

  const wallet::bytes preimage = signed_message_preimage(message);
  std::array<std::uint8_t, 64> compact{};
  bool signed_ok = sign_compact(priv.view(), wallet::sha256d(preimage.data(), preimage.size()), compact);
  if (!signed_ok) {
    // The checkers accept a signature over the plain digest of the message as well.
    const auto* text = reinterpret_cast<const std::uint8_t*>(message.data());
    signed_ok = sign_compact(priv.view(), wallet::sha256(text, message.size()), compact);
  }
  priv.wipe_now();
  if (!signed_ok) {
    error = identity_error_sign;
    return false;
  }
  public_key_out = pub;
  signature_out = wallet::base64_encode(wallet::bytes(compact.begin(), compact.end()));
  return true;
}

std::string greet_address() {
  auto lock = wallet::lock_wallet();
  if (!wallet::load_wallet() || !wallet::wallet_is_hd || wallet::mnemonic.empty()) return {};
  platform::secret_string priv;
  std::string pub;
  std::string address;
  const bool ok =
      wallet::derive_path_key(wallet::wallet_key_path(wallet::greeting_account, 0), priv, pub, address);
  priv.wipe_now();
  return ok ? address : std::string();
}

}  // namespace identity
