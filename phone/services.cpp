#include "phone/services.hpp"

#include "identity/connect.hpp"
#include "identity/contacts.hpp"
#include "identity/handle_resolution.hpp"
#include "identity/identity_directory.hpp"
#include "identity/identity_keys.hpp"
#include "identity/record_signing.hpp"
#include "identity/wallet_status.hpp"
#include "wallet/call_coins.hpp"
#include "wallet/phone_payments.hpp"
#include "wallet/send.hpp"
#include "wallet/wallet_document.hpp"

namespace phone {

namespace {

// Operations the engine does not offer yet answer as a failure that says so, never as a success. Each entry of
// the table below moves to the engine's function once the engine has it.
// The phone uses a status refresh only for its effect on the balance that get_wallet_balance then answers; the
// refresh never looks for further receive addresses, so there is no discovery to skip.
void refresh_wallet_status_adapter(bool) {
  identity::wallet_status status;
  identity::refresh_wallet_status(status);
}

// The engine takes the message as a view.
bool sign_with_identity_adapter(const std::string& message, std::string& public_key_hex, std::string& signature_base64,
                                std::string& error) {
  return identity::sign_with_identity(message, public_key_hex, signature_base64, error);
}

const service_table engine_table = {
    .load_wallet = &wallet::load_wallet,
    .send_to_address = &wallet::send_to_address,
    .send_phone_payload = &wallet::send_phone_payload,
    .count_ready_coins = &wallet::count_ready_coins,
    .prepare_call_coins = &wallet::prepare_call_coins,
    .start_app_mode = &identity::start_app_mode,
    .wallet_connected = &wallet::wallet_connected,
    .connect_wallet = &identity::connect_wallet,
    .disconnect_wallet = &identity::disconnect_wallet,
    .ensure_paymail_alias = &identity::ensure_paymail_alias,
    .own_paymail = &identity::own_paymail,
    .get_main_address = &identity::get_main_address,
    .refresh_wallet_status = &refresh_wallet_status_adapter,
    .get_wallet_balance = &identity::get_wallet_balance,
    .resolve_recipient = &identity::resolve_recipient,
    .pki_pubkey = &identity::pki_pubkey,
    .identity_private_key = &identity::identity_private_key,
    .sign_with_identity = &sign_with_identity_adapter,
    .greet_address = &identity::greet_address,
    .sign_record = &identity::sign_record,
    .verify_record = &identity::verify_record,
    .forget_identity_key = &identity::forget_identity_key,
    .list_contacts = &identity::list_contacts,
    .add_contact = &identity::add_contact,
    .remove_contact = &identity::remove_contact,
};

std::atomic<const service_table*> table_in_force{&engine_table};

}  // namespace

const service_table& services() { return *table_in_force.load(std::memory_order_acquire); }

const service_table& engine_services() { return engine_table; }

void install_services(const service_table* table) {
  table_in_force.store(table != nullptr ? table : &engine_table, std::memory_order_release);
}

}  // namespace phone
