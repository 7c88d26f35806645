#include "identity/identity_keys.hpp"

#include <array>

#include "identity/message_signatures.hpp"
#include "identity/wallet_status.hpp"
#include "wallet/address.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/service_host.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_state.hpp"

namespace identity {
namespace {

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

// Whether a key is held and belongs to the wallet loaded now. Caller holds wallet_mutex, with the wallet loaded.
bool held_key_is_current() {
  const wallet::held_identity_key_record& held = wallet::held_identity_key;
  return wallet::identity_key_held.load() && held.generation == wallet::wallet_generation.load() &&
         held.priv.size() == 64;
}

// The held identity key of the loaded wallet, derived and held when there is none or it belongs to an earlier
// wallet. Caller holds wallet_mutex.
const wallet::held_identity_key_record* held_key(std::string& error) {
  if (!wallet::load_wallet() || !wallet::wallet_is_hd) {
    error = identity_error_not_connected;
    return nullptr;
  }
  wallet::held_identity_key_record& held = wallet::held_identity_key;
  if (held_key_is_current()) return &held;
  const std::uint64_t generation = wallet::wallet_generation.load();
  wallet::wipe_held_identity_key();
  if (!derive_identity_key(held.priv, held.pub, error)) {
    wallet::wipe_held_identity_key();
    return nullptr;
  }
  held.generation = generation;
  wallet::identity_key_held.store(true);
  return &held;
}

}  // namespace

bool identity_private_key(platform::secret_string& private_key_out, std::string& error) {
  private_key_out.wipe_now();
  error.clear();
  auto lock = wallet::lock_wallet();
  // In a call the key held for its signatures opens the partner's chunks too; otherwise it is derived for this one
  // use and not held.
  if (wallet::identity_key_held.load() && wallet::load_wallet() && wallet::wallet_is_hd && held_key_is_current()) {
    private_key_out = wallet::held_identity_key.priv;
    return true;
  }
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
  const wallet::held_identity_key_record* key = held_key(error);
  if (key == nullptr) return false;

  const wallet::bytes preimage = signed_message_preimage(message);
  std::array<std::uint8_t, 64> compact{};
  bool signed_ok =
      wallet::ecdsa_sign_digest_compact(key->priv.view(), wallet::sha256d(preimage.data(), preimage.size()), compact);
  if (!signed_ok) {
    // The checkers accept a signature over the plain digest of the message as well.
    const auto* text = reinterpret_cast<const std::uint8_t*>(message.data());
    signed_ok = wallet::ecdsa_sign_digest_compact(key->priv.view(), wallet::sha256(text, message.size()), compact);
  }
  if (!signed_ok) {
    error = identity_error_sign;
    return false;
  }
  public_key_out = key->pub;
  signature_out = wallet::base64_encode(wallet::bytes(compact.begin(), compact.end()));
  return true;
}

void forget_identity_key() {
  if (!wallet::identity_key_held.load()) return;
  auto lock = wallet::lock_wallet();
  wallet::wipe_held_identity_key();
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
