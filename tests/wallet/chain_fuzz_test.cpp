// Random, mutated and truncated reply bodies for every parser of the chain clients. Bounded and seeded, so a
// failure repeats; the sanitizers of the test build catch what a crash hides. Whatever the body, the parsers give
// coins that keep the bounds every later sum relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_access.hpp"
#include "wallet/arc_client.hpp"
#include "wallet/broadcast_record.hpp"
#include "wallet/chain_http.hpp"
#include "wallet/ordinals_client.hpp"
#include "wallet/text.hpp"
#include "wallet/woc_client.hpp"

namespace {

using nlohmann::json;

// JSON punctuation, digits, exponent signs and the letters for hex digits, true and null. Text
// drawn from it gets past a parser's first character far more often than arbitrary bytes do.
constexpr std::string_view json_alphabet = "{}[]\":,0123456789abcdef.eE+-tfnulr \n\\";

// The length runs from 0 to max_length inclusive. An empty alphabet means any byte value at all,
// including zero bytes and sequences that are not valid UTF-8.
std::string random_text(std::mt19937_64& rng, std::size_t max_length, std::string_view alphabet) {
  std::string out(rng() % (max_length + 1), '\0');
  for (char& c : out) c = alphabet.empty() ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
  return out;
}

// A piece of JSON text that is often a number at the edges of the ranges the parsers check.
std::string edge_number(std::mt19937_64& rng) {
  // Among them are the largest signed and unsigned 64-bit values, 2147483648 (one more than a
  // signed 32-bit integer holds), fractions that a cast to an integer would cut off, and a number
  // too long for 64 bits.
  static const char* numbers[] = {"0",   "-1",   "1",    "1.5",   "1e300", "-1e300", "2100000000000001", "9223372036854775807",
                                  "18446744073709551615", "-9223372036854775808", "4294967296", "2147483648", "1e-300",
                                  "0.99999", "2.9", "1e19", "123456789012345678901234567890"};
  return numbers[rng() % (sizeof numbers / sizeof numbers[0])];
}

// Makes one to five edits, each on the result of the one before, so damage adds up and a text may
// shrink to nothing halfway through.
std::string mutate(std::mt19937_64& rng, std::string text) {
  const int edits = 1 + static_cast<int>(rng() % 5);
  for (int i = 0; i < edits; ++i) {
    // An empty text would mean a remainder by zero, so the position is 0 then. Inserting at 0 is
    // still valid, while the cases that overwrite or erase a character check for emptiness
    // themselves.
    const std::size_t at = text.empty() ? 0 : rng() % text.size();
    switch (rng() % 6) {
      case 0:
        if (!text.empty()) text[at] = json_alphabet[rng() % json_alphabet.size()];
        break;
      case 1:
        if (!text.empty()) text.erase(at, 1 + rng() % 12);
        break;
      case 2:
        text.insert(at, edge_number(rng));
        break;
      case 3:
        text.resize(rng() % (text.size() + 1));  // truncated
        break;
      case 4:
        if (!text.empty()) text[at] = static_cast<char>(rng());
        break;
      default:
        text.insert(at, random_text(rng, 16, json_alphabet));
        break;
    }
  }
  return text;
}

// Has the 64 hex digits the parsers demand. A malformed id would get the samples rejected early,
// and their mutations would never reach the checks on amounts and indexes.
const std::string txid = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Well-formed replies in the shapes the parsers read. Starting from these, a mutation damages one
// detail and leaves the rest intact, which random text hardly ever achieves.
std::vector<std::string> samples() {
  const json coin = {{"tx_hash", txid}, {"tx_pos", 1}, {"value", 5000}, {"height", 900},
                     {"isSpentInMempoolTx", false}, {"status", "confirmed"}};
  const json txo = {{"txid", txid}, {"vout", 0}, {"outpoint", txid + "_0"}, {"satoshis", 5000}, {"height", 9},
                    {"origin", {{"outpoint", txid + "_0"}, {"data", {{"insc", {{"file", "x"}}}}}}},
                    {"data", {{"map", {{"app", "x"}}}, {"bsv20", {{"tick", "T"}}}}}};
  return {
      json::array({coin, coin}).dump(),
      json{{"address", "1x"}, {"result", json::array({coin})}, {"error", ""}, {"nextPageToken", "offset:2"}}.dump(),
      json{{"result", json::array({{{"tx_hash", txid}}, {{"txid", txid}}})}}.dump(),
      json::array({{{"txid", txid}, {"vin", {{{"txid", txid}, {"vout", 3}}}}, {"vout", json::array()}}}).dump(),
      json{{"txs", json::array({{{"vin", json::array()}}})}}.dump(),
      json{{"txid", txid},
           {"vout", {{{"value", 0.0000123}, {"n", 0}, {"scriptPubKey", {{"addresses", {"1abc"}}, {"type", "pubkeyhash"}}}},
                     {{"satoshis", 5000}, {"scriptPubKey", {{"address", "1def"}}}}}}}
          .dump(),
      R"({"confirmed":5000,"unconfirmed":-200})",
      json::array({txo, txo}).dump(),
      R"({"txid":")" + txid + R"(","txStatus":"SEEN_ON_NETWORK","extraInfo":"","blockHeight":0})",
      R"({"txStatus":"REJECTED","extraInfo":"missing inputs"})",
  };
}

// The floor is the smallest amount the calling parser may let through. The ASSERT macros return
// from this function only; the caller carries on, and the test looks for the failure later.
void check_coins(const std::vector<wallet::utxo>& list, std::int64_t floor) {
  for (const auto& coin : list) {
    ASSERT_EQ(coin.txid.size(), 64u);
    ASSERT_GE(coin.vout, 0);
    ASSERT_GE(coin.satoshis, floor);
    ASSERT_LE(coin.satoshis, wallet::max_money_satoshis);
  }
}

// Every parser on one body.
void feed(const std::string& body) {
  // The parsers that take a JSON value run only if the body parses. Those below the block take the
  // raw text and so see every body, broken ones too.
  const auto value = platform::parse_json(body);
  std::vector<wallet::utxo> list;
  if (value) {
    wallet::parse_utxo_list(*value, list);
    check_coins(list, 1);
    for (const std::string& found : wallet::history_txids(*value)) ASSERT_TRUE(wallet::is_hex64(found));
    wallet::outpoint_key_set keys;
    if (const json* txs = wallet::txs_reply_list(*value)) {
      for (const json& tx : *txs) wallet::add_tx_input_outpoints(keys, tx);
    }
    // The whole document is also passed off as a single transaction and as a single input, shapes
    // it mostly does not have.
    wallet::add_tx_input_outpoints(keys, *value);
    wallet::add_spent_input_outpoint(keys, *value);
    // These results are ignored: any answer will do, as long as the call returns without a crash
    // or an exception.
    wallet::txo_is_ordinal(*value);
    wallet::txo_origin_outpoint(*value);
    wallet::has_inscription_data(*value);
    std::vector<wallet::document_output> outputs;
    wallet::document_outputs(*value, outputs);
    for (const auto& output : outputs) {
      ASSERT_GE(output.index, 0);
      ASSERT_GE(output.satoshis, 1);
      ASSERT_LE(output.satoshis, wallet::max_money_satoshis);
    }
  }
  const std::int64_t balance = wallet::balance_of_reply(body);
  ASSERT_GE(balance, -1);
  // -1 stands for no usable balance. The upper bound leaves room for two amounts, as the reply
  // carries a confirmed and an unconfirmed one.
  ASSERT_LE(balance, 2 * wallet::max_money_satoshis);
  wallet::parse_plain_coins(body, list);
  // The list may still hold one-satoshi coins from the first parser, so the floor of 2 also fails
  // if any of them are left behind.
  check_coins(list, 2);
  std::string error;
  wallet::arc_reply_accepted(body, "", error);
  wallet::arc_reply_accepted(body, txid, error);
  wallet::is_conflict_error(body);
  wallet::is_missing_inputs_error(body);
}

TEST(ChainFuzz, RepliesOfEveryShape) {
  // The standard fixes this generator's sequence but not the results of its distributions, so
  // drawing with a plain remainder gives the same bodies with every standard library.
  std::mt19937_64 rng(0x5eed0010);
  const std::vector<std::string> originals = samples();
  for (const std::string& original : originals) {
    // Feeds each prefix from the empty text up to the whole reply, so the undamaged samples are
    // covered as well.
    for (std::size_t cut = 0; cut <= original.size(); ++cut) feed(original.substr(0, cut));
  }
  for (int round = 0; round < 4000; ++round) {
    std::string body;
    switch (rng() % 3) {
      case 0:
        body = random_text(rng, 200, json_alphabet);
        break;
      case 1:
        body = random_text(rng, 120, {});
        break;
      default:
        body = mutate(rng, originals[rng() % originals.size()]);
        break;
    }
    feed(body);
    // A failed ASSERT inside feed does not end this test, so it is asked for here; the round and
    // the body are printed and the loop stops at the first bad one.
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "round " << round << " body " << body;
      return;
    }
  }
}

}  // namespace
