#pragma once
// What the phone uses of the wallet engine and of the identity and wallet binding, under the engine's names. Phone
// code includes this header instead of the engine's.
//
// Operations that reach the wallet, Keldra's binding or the network are called through one table of function
// pointers, services(), so that a test can put a scripted stand-in in their place (install_services). The wallet
// values the phone reads under wallet_mutex, and the pure helpers, are the engine's own and are named here as
// they are.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "identity/app_binding.hpp"
#include "identity/data_folder.hpp"
#include "identity/ecies.hpp"
#include "identity/signing_strings.hpp"
#include "platform/secret.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_state.hpp"

namespace phone {

// Wallet values, read under wallet_mutex after load_wallet succeeded.
using wallet::identity_pub;
using wallet::main_pub;
using wallet::paymail_alias;
using wallet::wallet_is_hd;
using wallet::wallet_mutex;
using wallet::contact;

// Pure helpers.
using identity::data_folder_path;
using identity::ecies_open;
using identity::ecies_seal;
using identity::signing_string;
using wallet::base64_decode;
using wallet::base64_encode;
using wallet::exe_folder_utf8;
using wallet::handle_local_part;
using wallet::json_value_sats;
using wallet::lowercase;
using wallet::utf8_to_wide;
using wallet::wide_to_utf8;

// The result text of an operation this build of the engine does not offer yet; callers read it as any failure.
inline constexpr const char* service_missing_text = "error: this service is not available in this build.";

struct service_table {
  // Wallet engine.
  bool (*load_wallet)();  // caller holds wallet_mutex
  // "success: " + txid, or "error: ..."; data (may be empty) becomes an OP_FALSE OP_RETURN output.
  std::string (*send_to_address)(const std::string& address, std::int64_t satoshis, const std::string& data);
  // "success: " + txid + " " + satoshis spent, "hold: ...", or "error: ...".
  std::string (*send_phone_payload)(const std::string& destination, const std::string& payload, bool careful,
                                    const std::string& second_address);
  int (*count_ready_coins)();
  std::string (*prepare_call_coins)();  // "ready", "hold: ...", a split's broadcast reply, or "error: ..."

  // Identity and wallet binding.
  void (*start_app_mode)(const std::string& app, const std::string& instance);
  bool (*wallet_connected)();
  std::string (*connect_wallet)();     // blocks up to about a minute
  std::string (*disconnect_wallet)();  // always "success"
  void (*ensure_paymail_alias)();      // caller holds wallet_mutex
  std::string (*own_paymail)();
  std::string (*get_main_address)();
  void (*refresh_wallet_status)(bool skip_discovery);  // the phone uses only its effect on get_wallet_balance
  std::int64_t (*get_wallet_balance)();                // -1 when none
  std::string (*resolve_recipient)(const std::string& input, std::string& error);  // address, or empty + error
  std::string (*pki_pubkey)(const std::string& handle, const std::string& paymail);  // 66 hex digits or empty
  bool (*identity_private_key)(platform::secret_string& private_key_hex, std::string& error);
  bool (*sign_with_identity)(const std::string& message, std::string& public_key_hex, std::string& signature_base64,
                             std::string& error);
  std::string (*greet_address)();
  bool (*sign_record)(nlohmann::json& record, std::string& error);
  bool (*verify_record)(const nlohmann::json& record);
  void (*forget_identity_key)();  // wipes the identity key held for signing; cheap when none is held
  std::string (*list_contacts)(std::vector<contact>& out);  // empty on success, else an error text
  std::string (*add_contact)(const std::string& dest, const std::string& note);
  std::string (*remove_contact)(const std::string& dest);
};

// The table in force: the engine's, unless a test installed another.
const service_table& services();
// The engine's own table.
const service_table& engine_services();
// Puts table in force (it must outlive its use); null brings the engine's back. Tests only, before the threads
// that call services() start or after they ended.
void install_services(const service_table* table);

}  // namespace phone
