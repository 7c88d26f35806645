#pragma once
// What the chain-client tests share: keys of their own, payments built and signed with the engine's transaction
// code and sent to the local network, and a record of the time-outs the clients ask for.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/localnet_fixture.hpp"
#include "wallet/address.hpp"
#include "wallet/chain_http.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/http_client.hpp"
#include "wallet/text.hpp"
#include "wallet/transaction.hpp"

namespace chain_test {

inline const std::string woc = "/v1/bsv/main";

struct test_key {
  std::string priv;
  std::string pub;
  std::string address;
  wallet::hash160_bytes hash{};
};

// A key of its own per number (the private key is the number, as 64 hex digits).
inline test_key make_key(unsigned number) {
  test_key key;
  char text[65];
  std::snprintf(text, sizeof text, "%064x", number);
  key.priv = text;
  EXPECT_TRUE(wallet::pubkey_from_privkey(key.priv, key.pub));
  key.address = wallet::address_from_pubkey(key.pub);
  EXPECT_TRUE(wallet::decode_address(key.address, key.hash));
  return key;
}

struct coin_ref {
  std::string txid;
  std::int32_t vout = 0;
  std::int64_t satoshis = 0;
};

// A payment from the key's coins to the outputs (address, satoshis), signed; the raw transaction's hex.
inline std::string signed_payment_hex(const test_key& from, const std::vector<coin_ref>& coins,
                                      const std::vector<std::pair<std::string, std::int64_t>>& outputs) {
  std::vector<wallet::tx_input> inputs;
  for (const coin_ref& coin : coins) {
    wallet::tx_input in;
    in.txid = coin.txid;
    in.vout = coin.vout;
    in.satoshis = coin.satoshis;
    in.priv = platform::secret_string(from.priv);
    in.pub = from.pub;
    in.hash160 = from.hash;
    inputs.push_back(std::move(in));
  }
  std::vector<wallet::tx_output> outs;
  for (const auto& [address, satoshis] : outputs) {
    wallet::hash160_bytes hash{};
    EXPECT_TRUE(wallet::decode_address(address, hash)) << address;
    outs.push_back({satoshis, wallet::p2pkh_script(hash)});
  }
  for (auto& in : inputs) {
    EXPECT_TRUE(wallet::sign_input(in, inputs, outs, from.hash, from.priv, from.pub));
  }
  return wallet::to_hex(wallet::serialize_tx(inputs, outs, false));
}

// The transaction as the local network's ledger holds it (its raw hex, parsed).
inline wallet::raw_tx ledger_tx(const test_support::localnet_fixture& net, const std::string& txid) {
  const auto reply = net.get(net.chain_url(woc + "/tx/" + txid + "/hex"));
  EXPECT_EQ(reply.status, 200) << txid;
  std::string hex = reply.body;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '"')) hex.pop_back();
  if (!hex.empty() && hex.front() == '"') hex.erase(0, 1);
  wallet::raw_tx tx;
  EXPECT_TRUE(wallet::parse_tx(wallet::from_hex(hex), tx)) << reply.body;
  return tx;
}

// Sends a payment through the explorer's broadcast route; its txid.
inline std::string send_payment(const test_support::localnet_fixture& net, const test_key& from,
                                const std::vector<coin_ref>& coins,
                                const std::vector<std::pair<std::string, std::int64_t>>& outputs) {
  const std::string hex = signed_payment_hex(from, coins, outputs);
  const auto reply = net.post(net.chain_url(woc + "/tx/raw"), nlohmann::json{{"txhex", hex}}.dump());
  EXPECT_EQ(reply.status, 200) << reply.body;
  return wallet::txid_of(wallet::from_hex(hex));
}

// Records the time-out of every chain request and lets none last longer than `cap` seconds.
struct timeout_recorder {
  static inline std::mutex mutex;
  static inline std::vector<int> asked;
  static inline int cap = 2;
  timeout_recorder() {
    std::lock_guard lock(mutex);
    asked.clear();
    wallet::chain_test_hooks::timeout_seconds = [](int requested) {
      std::lock_guard lock(mutex);
      asked.push_back(requested);
      return requested < cap ? requested : cap;
    };
  }
  ~timeout_recorder() { wallet::chain_test_hooks::timeout_seconds = nullptr; }
  static std::vector<int> take() {
    std::lock_guard lock(mutex);
    std::vector<int> out = std::move(asked);
    asked.clear();
    return out;
  }
};

// No back-off sleep in tests; the sleeps asked for are recorded.
struct no_sleep {
  static inline std::vector<int> slept;
  no_sleep() {
    slept.clear();
    wallet::http_test_hooks::sleep_ms = [](int ms) { slept.push_back(ms); };
  }
  ~no_sleep() { wallet::http_test_hooks::sleep_ms = nullptr; }
};

inline std::string reversed(const std::string& txid) { return wallet::reverse_hex64(txid); }

inline std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace chain_test
