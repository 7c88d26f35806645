// Loading the bound wallet into the wallet state, deriving its standing keys, and the connection test the whole
// program asks.
#include <cstdint>
#include <string>

#include "identity/app_binding.hpp"
#include "identity/paymail_registry.hpp"
#include "identity/wallet_registry.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_file.hpp"

namespace wallet {
namespace {

using nlohmann::json;

// Accounts of m/44'/236'/account'/0/index: the main receive chain and the ord receive chain.
constexpr std::uint32_t main_account = 1;
constexpr std::uint32_t ord_account = 5;

// Wipes the text that was read and the document's keys when the load ends, whichever way it ends.
struct read_text_wiper {
  std::string& text;
  json& document;
  ~read_text_wiper() {
    cleanse_string(text);
    cleanse_document(document);
  }
};

}  // namespace

bool load_wallet() {
  if (wallet_loaded()) return true;
  if (bound_wallet_id.empty()) return false;
  const std::string path = identity::bound_wallet_file_path();
  if (path.empty()) return false;

  std::string text;
  json document;
  read_text_wiper wiper{text, document};
  if (!read_file_text(path, text)) return false;
  bool plain = false;
  if (!open_wallet_text(text, document, plain)) return false;

  // From here on the state describes this document or nothing: whatever was loaded before is gone, and work that
  // released wallet_mutex learns of it through the generation.
  reset_wallet_fields();
  if (!read_wallet_fields(document)) {
    main_priv.wipe_now();
    main_address.clear();
    return false;
  }

  load_spent_registry();
  // Keldra may have written the file in the clear; it rests sealed from now on, byte for byte what Keldra wrote,
  // so nothing of Keldra's is lost. A failure here changes nothing: the next load tries again.
  if (plain) write_rest_record(path, text);
  return true;
}

bool derive_wallet_keys() {
  if (!wallet_is_hd) return !main_address.empty();
  if (show_index > recv_counts[1]) show_index = recv_counts[1];
  if (mnemonic.empty()) return false;

  platform::secret_string priv;
  std::string pub;
  std::string address;
  if (!derive_path_key(wallet_key_path(main_account, show_index), priv, pub, address)) return false;
  if (address != main_address) shown_balance = -1;
  main_priv = std::move(priv);
  main_pub = std::move(pub);
  main_address = std::move(address);

  platform::secret_string identity_priv;
  const bool identity_ok = derive_path_key(wallet_key_path(identity_account, 0), identity_priv, identity_pub,
                                           identity_address);
  identity_priv.wipe_now();
  if (!identity_ok) return false;

  platform::secret_string ord_priv;
  std::string ord_pub;
  std::string ord_address;
  const bool ord_ok = derive_path_key(wallet_key_path(ord_account, recv_counts[5]), ord_priv, ord_pub, ord_address);
  ord_priv.wipe_now();
  if (ord_ok && !identity_pub.empty() && !ord_address.empty()) identity::set_registry_ord_address(ord_address);
  return true;
}

bool wallet_connected() {
  const std::string bound_in_file = identity::read_bound_wallet_id();
  auto lock = lock_wallet();
  if (bound_in_file.empty() && bound_wallet_id.empty()) return false;
  return load_wallet() && wallet_is_hd;
}

}  // namespace wallet
