#pragma once
// A scripted stand-in for the engine's services (phone/services.hpp) in phone tests: the test sets the replies,
// the fake records every call. Installed for the lifetime of a fake_services_scope, with a fresh script each time;
// the engine's table comes back when the scope ends. One scope at a time per process.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "phone/services.hpp"

namespace test_support {

struct sent_payload {
  std::string destination, payload, second_address;
  bool careful = false;
};

struct sent_payment {
  std::string address;
  std::int64_t satoshis = 0;
  std::string data;
};

struct fake_script {
  // The wallet and its binding.
  bool wallet_loads = true;
  bool connected = true;
  std::string connect_reply = "success";
  std::string main_address;
  std::string own_paymail;
  std::string greet_address;
  std::int64_t balance = -1;
  // Payments: queued replies are used first, one per call; then "success: " + a made-up txid (+ " 2" for a
  // phone payload).
  std::deque<std::string> payload_replies;
  std::deque<std::string> payment_replies;
  int ready_coins = 120;
  std::string prepare_reply = "ready";
  // Identity.
  std::map<std::string, std::string> recipients;  // typed input -> address; others: "could not resolve"
  std::map<std::string, std::string> pki_keys;    // lower-case handle -> identity key
  std::string identity_key_hex;                   // empty: identity_private_key fails
  std::string identity_pub;
  bool signing_works = true;  // sign_with_identity and sign_record
  bool records_verify = true;
  std::vector<phone::contact> contacts;

  // What the phone did.
  std::vector<std::string> calls;  // operation names in call order
  std::vector<sent_payload> payloads;
  std::vector<sent_payment> payments;
  int identity_keys_forgotten = 0;  // forget_identity_key calls, not listed in calls
};

// The script in force; lock fake_mutex() while reading or changing it from a test once other threads run.
fake_script& fake();
std::mutex& fake_mutex();

struct fake_services_scope {
  fake_services_scope();
  ~fake_services_scope();
  fake_services_scope(const fake_services_scope&) = delete;
  fake_services_scope& operator=(const fake_services_scope&) = delete;
};

}  // namespace test_support
