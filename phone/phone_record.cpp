#include "phone/phone_record.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <nlohmann/json.hpp>

#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/services.hpp"
#include "phone/store.hpp"
#include "phone/web_client.hpp"
#include "platform/network_settings.hpp"

namespace phone {

namespace {

// The wallet's handle, made current first; empty without a wallet or a handle.
std::string current_alias() {
  std::unique_lock lock(wallet_mutex);
  if (!services().load_wallet()) return {};
  services().ensure_paymail_alias();
  return paymail_alias;
}

// The key a record names: the identity key of an HD wallet, else the receive key; empty without a wallet.
std::string record_key() {
  std::unique_lock lock(wallet_mutex);
  if (!services().load_wallet()) return {};
  return wallet_is_hd ? identity_pub : main_pub;
}

bool is_hex_key(const std::string& key) {
  return key.size() == phone_record_key_length &&
         std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The fee and the greeting switch of this moment. Their writers hold state_mutex; the greeting address is asked
// for after it is released, since the wallet has locks of its own.
struct published_settings {
  std::int32_t fee = 1;
  bool greeting = false;
};

published_settings current_settings() {
  std::lock_guard lock(state_mutex);
  return {clamp_phone_fee(phone_fee), greet_on};
}

// The greeting address the settings of this moment want published.
std::string wanted_greet_address(bool greeting) { return greeting ? services().greet_address() : std::string(); }

}  // namespace

std::string callers_pay_text(std::int32_t fee) { return "Callers pay " + std::to_string(fee) + " sat/s."; }

std::int32_t clamp_phone_fee(std::int32_t fee) { return std::clamp(fee, lowest_phone_fee, highest_phone_fee); }

std::string phone_record_signed_text(const std::string& alias, const std::string& pubkey,
                                     const std::string& greet_address, std::int32_t fee, std::int64_t ts) {
  return phone_record_text_prefix + alias + "|" + pubkey + "|" + greet_address + "|" + std::to_string(fee) + "|" +
         std::to_string(ts);
}

bool build_phone_record(bool withdraw, std::string& body) {
  body.clear();
  const std::string alias = current_alias();
  if (alias.empty()) return false;
  const published_settings settings = current_settings();
  const std::string greet = withdraw ? std::string() : wanted_greet_address(settings.greeting);
  const std::int32_t fee = settings.fee;
  const std::int64_t ts = unix_time();
  const std::string key = lowercase(record_key());
  if (!is_hex_key(key)) return false;

  const std::string text = phone_record_signed_text(alias, key, greet, fee, ts);
  std::string signer_key, signature, error;
  if (!services().sign_with_identity(text, signer_key, signature, error)) return false;
  // Only an HD wallet's identity key signs; a record naming the receive key would not verify anywhere.
  if (lowercase(signer_key) != key) return false;

  nlohmann::json record = {{"alias", alias}, {"greetAddress", greet}, {"phoneFee", fee},
                           {"pubkey", key},  {"sig", signature},      {"ts", ts}};
  if (withdraw) record["clearGreet"] = true;
  try {
    body = record.dump();
  } catch (const nlohmann::json::exception&) {
    return false;  // a handle that is not UTF-8 cannot be written as JSON
  }
  return true;
}

bool publish_phone_record(bool withdraw) {
  std::string body;
  if (!build_phone_record(withdraw, body)) return false;
  return parse_publish_answer(https_post_json(platform::current_network().service_host, phone_publish_path, body));
}

phone_record lookup_phone_record(const std::string& handle) {
  return parse_identity_record(https_get(platform::current_network().service_host, identity_record_path(handle),
                                         lookup_timeout_ms, nullptr, lookup_backoff_ms));
}

void sync_phone_record_worker() {
  if (!services().wallet_connected()) return;
  const std::string alias = current_alias();
  if (alias.empty()) return;
  const published_settings settings = current_settings();
  const phone_record wanted{settings.fee, wanted_greet_address(settings.greeting)};
  if (lookup_phone_record(alias) == wanted) return;

  const bool greeting = settings.greeting;
  if (publish_phone_record(false)) {
    if (greeting) set_status_text(status_greeting_published);
    else if (wanted.fee > 1) set_status_text(callers_pay_text(wanted.fee));
  } else if (wanted.fee > 1 || greeting) {
    set_status_text(status_fee_not_taken);
  }
}

void fee_publish_thread() {
  if (publish_phone_record(false)) set_status_text(callers_pay_text(current_settings().fee));
  else set_status_text(status_fee_not_taken);
}

void greeting_clear_thread() { publish_phone_record(true); }

void install_phone_record_sync() { set_sign_in_worker(&sync_phone_record_worker); }

}  // namespace phone
