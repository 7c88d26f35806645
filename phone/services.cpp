#include "phone/services.hpp"

#include "wallet/wallet_document.hpp"

namespace phone {

namespace {

// Operations the engine does not offer yet answer as a failure that says so, never as a success. Each entry of
// the table below moves to the engine's function once the engine has it.
std::string missing_send_to_address(const std::string&, std::int64_t, const std::string&) {
  return service_missing_text;
}
std::string missing_send_phone_payload(const std::string&, const std::string&, bool, const std::string&) {
  return service_missing_text;
}
int missing_count_ready_coins() { return 0; }
std::string missing_text() { return service_missing_text; }
std::string missing_value() { return {}; }
void missing_ensure_paymail_alias() {}
void missing_refresh_wallet_status(bool) {}
std::int64_t missing_balance() { return -1; }
std::string missing_resolve_recipient(const std::string&, std::string& error) {
  error = service_missing_text;
  return {};
}
std::string missing_pki_pubkey(const std::string&, const std::string&) { return {}; }
bool missing_identity_private_key(platform::secret_string& key, std::string& error) {
  key.clear();
  error = service_missing_text;
  return false;
}
bool missing_sign_with_identity(const std::string&, std::string& pub, std::string& sig, std::string& error) {
  pub.clear();
  sig.clear();
  error = service_missing_text;
  return false;
}
bool missing_sign_record(nlohmann::json&, std::string& error) {
  error = service_missing_text;
  return false;
}
bool missing_verify_record(const nlohmann::json&) { return false; }
std::string missing_list_contacts(std::vector<contact>& out) {
  out.clear();
  return service_missing_text;
}
std::string missing_add_contact(const std::string&, const std::string&) { return service_missing_text; }
std::string missing_remove_contact(const std::string&) { return service_missing_text; }

const service_table engine_table = {
    .load_wallet = &wallet::load_wallet,
    .send_to_address = &missing_send_to_address,
    .send_phone_payload = &missing_send_phone_payload,
    .count_ready_coins = &missing_count_ready_coins,
    .prepare_call_coins = &missing_text,
    .start_app_mode = &identity::start_app_mode,
    .wallet_connected = &wallet::wallet_connected,
    .connect_wallet = &missing_text,
    .disconnect_wallet = &missing_text,
    .ensure_paymail_alias = &missing_ensure_paymail_alias,
    .own_paymail = &missing_value,
    .get_main_address = &missing_value,
    .refresh_wallet_status = &missing_refresh_wallet_status,
    .get_wallet_balance = &missing_balance,
    .resolve_recipient = &missing_resolve_recipient,
    .pki_pubkey = &missing_pki_pubkey,
    .identity_private_key = &missing_identity_private_key,
    .sign_with_identity = &missing_sign_with_identity,
    .greet_address = &missing_value,
    .sign_record = &missing_sign_record,
    .verify_record = &missing_verify_record,
    .list_contacts = &missing_list_contacts,
    .add_contact = &missing_add_contact,
    .remove_contact = &missing_remove_contact,
};

std::atomic<const service_table*> table_in_force{&engine_table};

}  // namespace

const service_table& services() { return *table_in_force.load(std::memory_order_acquire); }

const service_table& engine_services() { return engine_table; }

void install_services(const service_table* table) {
  table_in_force.store(table != nullptr ? table : &engine_table, std::memory_order_release);
}

}  // namespace phone
