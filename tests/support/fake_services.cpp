/*
 * Stands in for the phone's wallet, identity and contact services with answers that a test sets in
 * advance. A fake_services_scope resets the shared script and installs the function table; the
 * phone's calls then run through answer, which logs the name and reads or changes the script under
 * one mutex. Tests reach the same script through fake(), and should hold fake_mutex() while other
 * threads may be calling services.
 */
#include "support/fake_services.hpp"

#include <algorithm>
#include <cctype>

namespace test_support {

namespace {

// There is one script for the whole process, so scopes must not overlap: a second one would wipe
// the first one's script, and its end would uninstall the table for both.
fake_script script;
// Not recursive: a thread that holds it through fake_mutex() must not call a service, which would
// lock it again.
std::mutex script_mutex;
int next_txid = 1;

using guard = std::lock_guard<std::mutex>;

// Takes no lock itself; the caller must already hold script_mutex.
void note(const char* name) { script.calls.emplace_back(name); }

// Pads the counter with zeros to 64 characters, the length of a txid in hex: 1 becomes 63 zeros
// and "1". Ids differ until a new scope starts the count again.
std::string made_up_txid() {
  std::string n = std::to_string(next_txid++);
  return std::string(64 - n.size(), '0') + n;
}

// The next queued reply, else "success: " + a made-up txid + tail.
std::string next_reply(std::deque<std::string>& replies, const std::string& tail) {
  // Queued replies are used once each, in order, and come back without the tail. Only the default
  // reply uses up a txid, so with tail " 2" the first one reads "success: ", 63 zeros, "1 2".
  if (replies.empty()) return "success: " + made_up_txid() + tail;
  std::string r = replies.front();
  replies.pop_front();
  return r;
}

// Records the call and gives the script's answer, under the script's mutex.
template <class F>
auto answer(const char* name, F reply) {
  // Held until the reply has been built, so the log entry and the change to the script appear
  // together. The reply must not call another service, which would lock the mutex again.
  guard g(script_mutex);
  note(name);
  return reply();
}

bool load_wallet() { return answer("load_wallet", [] { return script.wallet_loads; }); }

std::string send_to_address(const std::string& address, std::int64_t satoshis, const std::string& data) {
  return answer("send_to_address", [&] {
    // Recorded before the reply is chosen, so a payment that is scripted to fail is listed too.
    script.payments.push_back({address, satoshis, data});
    return next_reply(script.payment_replies, "");
  });
}

std::string send_phone_payload(const std::string& destination, const std::string& payload, bool careful,
                               const std::string& second_address) {
  return answer("send_phone_payload", [&] {
    script.payloads.push_back({destination, payload, second_address, careful});
    return next_reply(script.payload_replies, " 2");
  });
}

int count_ready_coins() { return answer("count_ready_coins", [] { return script.ready_coins; }); }

std::string prepare_call_coins() { return answer("prepare_call_coins", [] { return script.prepare_reply; }); }

// Does nothing but log the call; answer also accepts a reply that returns nothing.
void start_app_mode(const std::string&, const std::string&) { answer("start_app_mode", [] {}); }

bool wallet_connected() { return answer("wallet_connected", [] { return script.connected; }); }

std::string connect_wallet() {
  return answer("connect_wallet", [&] {
    // Only the exact text "success" connects; any other scripted reply is returned and leaves the
    // state as it was.
    if (script.connect_reply == "success") script.connected = true;
    return script.connect_reply;
  });
}

std::string disconnect_wallet() {
  return answer("disconnect_wallet", [&] {
    script.connected = false;
    return "success";
  });
}

void ensure_paymail_alias() { answer("ensure_paymail_alias", [] {}); }

std::string own_paymail() { return answer("own_paymail", [] { return script.own_paymail; }); }

std::string get_main_address() { return answer("get_main_address", [] { return script.main_address; }); }

void refresh_wallet_status(bool) { answer("refresh_wallet_status", [] {}); }

std::int64_t get_wallet_balance() { return answer("get_wallet_balance", [] { return script.balance; }); }

std::string resolve_recipient(const std::string& input, std::string& error) {
  return answer("resolve_recipient", [&] {
    // Looks the input up exactly as given, while pki_pubkey lowers the case first.
    auto it = script.recipients.find(input);
    if (it == script.recipients.end()) {
      error = "could not resolve that handle";
      return std::string();
    }
    error.clear();
    return it->second;
  });
}

std::string pki_pubkey(const std::string& handle, const std::string&) {
  return answer("pki_pubkey", [&] {
    // Keys in pki_keys must be stored in lower case to be found: "Alice" is looked up as "alice".
    // The unsigned char parameter matters because tolower is undefined for negative values. An
    // unknown handle gives an empty string, with no error text.
    std::string key = handle;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = script.pki_keys.find(key);
    return it == script.pki_keys.end() ? std::string() : it->second;
  });
}

bool identity_private_key(platform::secret_string& key, std::string& error) {
  return answer("identity_private_key", [&] {
    // An empty key stands for a wallet without an identity; script.connected is not consulted, so
    // a test sets the two separately.
    if (script.identity_key_hex.empty()) {
      key.clear();
      error = "Keldra HD wallet not connected";
      return false;
    }
    key.assign(script.identity_key_hex);
    error.clear();
    return true;
  });
}

bool sign_with_identity(const std::string&, std::string& pub, std::string& sig, std::string& error) {
  return answer("sign_with_identity", [&] {
    if (!script.signing_works) {
      pub.clear();
      sig.clear();
      error = "Keldra identity sign failed";
      return false;
    }
    pub = script.identity_pub;
    // 86 characters and "==" make 88, the base64 length of a 64-byte signature. It has the right
    // shape but is not computed from the message.
    sig = std::string(86, 'A') + "==";
    error.clear();
    return true;
  });
}

std::string greet_address() { return answer("greet_address", [] { return script.greet_address; }); }

bool sign_record(nlohmann::json& record, std::string& error) {
  return answer("sign_record", [&] {
    // Leaves before the record is touched, so a failed signing adds no fields.
    if (!script.signing_works) {
      error = "Connect Keldra";
      return false;
    }
    // Takes the part before the @: "alice@example" gives "alice". Without an @, find returns npos
    // and the whole text is used; an empty paymail gives an empty actor and no paymail field.
    std::string alias = script.own_paymail.substr(0, script.own_paymail.find('@'));
    record["actor"] = alias;
    if (!script.own_paymail.empty()) record["paymail"] = script.own_paymail;
    // A numeric ts from the caller is kept; a missing or non-numeric one becomes the constant 1,
    // so results do not depend on the clock.
    if (!record.contains("ts") || !record["ts"].is_number()) record["ts"] = 1;
    record["pubkey"] = script.identity_pub;
    record["sig"] = std::string(86, 'A') + "==";
    error.clear();
    return true;
  });
}

bool verify_record(const nlohmann::json&) {
  return answer("verify_record", [&] {
    // The record is ignored: the script alone decides, so even what sign_record made can be set to
    // fail.
    return script.records_verify;
  });
}

// Counted apart from the calls: the audio sender forgets the key on its idle ticks, which no test orders.
void forget_identity_key() {
  // Locks by itself because it does not go through answer, which would add it to the calls.
  guard g(script_mutex);
  ++script.identity_keys_forgotten;
}

std::string list_contacts(std::vector<phone::contact>& out) {
  return answer("list_contacts", [&] {
    out = script.contacts;
    // Success is an empty string here, while add_contact and remove_contact answer "success".
    return std::string();
  });
}

std::string add_contact(const std::string& dest, const std::string& note_text) {
  return answer("add_contact", [&] {
    // A known dest gets its note replaced, so adding twice does not leave two entries.
    auto it = std::find_if(script.contacts.begin(), script.contacts.end(), [&](const auto& c) { return c.dest == dest; });
    if (it != script.contacts.end()) it->note = note_text;
    else script.contacts.push_back({dest, note_text});
    return "success";
  });
}

std::string remove_contact(const std::string& dest) {
  return answer("remove_contact", [&] {
    auto before = script.contacts.size();
    std::erase_if(script.contacts, [&](const auto& c) { return c.dest == dest; });
    // An unchanged size means that nothing matched, which is reported as an error.
    return script.contacts.size() == before ? "error: that contact is not in the list." : "success";
  });
}

// Designated initializers must follow the order in which service_table declares its members. A
// member left out would be value-initialized, which for a plain pointer means null.
const phone::service_table fake_table = {
    .load_wallet = &load_wallet,
    .send_to_address = &send_to_address,
    .send_phone_payload = &send_phone_payload,
    .count_ready_coins = &count_ready_coins,
    .prepare_call_coins = &prepare_call_coins,
    .start_app_mode = &start_app_mode,
    .wallet_connected = &wallet_connected,
    .connect_wallet = &connect_wallet,
    .disconnect_wallet = &disconnect_wallet,
    .ensure_paymail_alias = &ensure_paymail_alias,
    .own_paymail = &own_paymail,
    .get_main_address = &get_main_address,
    .refresh_wallet_status = &refresh_wallet_status,
    .get_wallet_balance = &get_wallet_balance,
    .resolve_recipient = &resolve_recipient,
    .pki_pubkey = &pki_pubkey,
    .identity_private_key = &identity_private_key,
    .sign_with_identity = &sign_with_identity,
    .greet_address = &greet_address,
    .sign_record = &sign_record,
    .verify_record = &verify_record,
    .forget_identity_key = &forget_identity_key,
    .list_contacts = &list_contacts,
    .add_contact = &add_contact,
    .remove_contact = &remove_contact,
};

}  // namespace

// Hands out the live script without locking, so the caller has to take fake_mutex() when other
// threads may be at work.
fake_script& fake() { return script; }

std::mutex& fake_mutex() { return script_mutex; }

fake_services_scope::fake_services_scope() {
  {
    // The reset comes before the table is installed, so calls made through it find a fresh script.
    // The block releases the mutex before install_services runs.
    guard g(script_mutex);
    script = fake_script{};
    next_txid = 1;
  }
  phone::install_services(&fake_table);
}

// Installs null instead of restoring an earlier table. The script is left as it was, so its
// recorded calls can still be read until the next scope begins.
fake_services_scope::~fake_services_scope() { phone::install_services(nullptr); }

}  // namespace test_support
