// Protected coins (the one-satoshi rule and its window after a refresh) and the ordinals API's plain coins.
#include "wallet/ordinals_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain_test_support.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/wallet_state.hpp"

namespace {

using nlohmann::json;
using namespace chain_test;

// Both ids are 64 hex characters, 63 repeated ones and a last digit, so the parser accepts them as
// whole transaction ids; the table below cuts one to 63 characters to see it dropped.
const std::string txid_a = std::string(63, 'a') + "1";
const std::string txid_b = std::string(63, 'b') + "2";
constexpr std::int64_t second = 1'000'000'000;
// Lives at namespace scope because the clock hook is a lambda without captures and can read only
// static data; a test moves time by assigning to it.
std::int64_t fake_now = 0;

TEST(OrdinalsProtection, OneSatoshiCoinsByAddressAlwaysWithoutOnlyAfterARefresh) {
  auto lock = wallet::lock_wallet();
  wallet::test_hooks::coin_clock = [] { return fake_now; };
  fake_now = 500 * second;
  wallet::ord_api_failed = false;
  const wallet::utxo one{txid_a, 0, 1, 0};
  const wallet::utxo two{txid_a, 1, 2, 0};

  // Before any refresh stored its results.
  EXPECT_TRUE(wallet::coin_is_protected_for_address("1any", one));
  EXPECT_FALSE(wallet::coin_is_protected_for_address("1any", two));
  EXPECT_FALSE(wallet::coin_is_protected(one));

  // The stored list is empty, yet it opens the window: what counts is that a store happened, at
  // 500 seconds on the fake clock, not which outpoints it named.
  wallet::store_protected_outpoints("1any", {}, false);
  struct window_case {
    std::int64_t after;
    bool protected_without_address;
  } cases[] = {{0, true}, {5 * second, true}, {20 * second - 1, true}, {20 * second, false}, {25 * second, false},
               {3600 * second, false}};
  for (const auto& tc : cases) {
    // The window is half open. It starts at 500 s and lasts 20 s, so at one nanosecond before 520
    // s the coin is still protected and at exactly 520 s it no longer is.
    fake_now = 500 * second + tc.after;
    EXPECT_EQ(wallet::coin_is_protected(one), tc.protected_without_address) << tc.after;
    EXPECT_FALSE(wallet::coin_is_protected(two));
    EXPECT_TRUE(wallet::coin_is_protected_for_address("", one));
    EXPECT_FALSE(wallet::coin_is_protected_for_address("", two));
  }
  // Each further store moves the window forward; a connected wallet clears the flag.
  wallet::store_protected_outpoints("1other", {"x:0"}, true);
  // The clock still stands at the last case, 4100 s, long past the first window, so this
  // protection comes from the second store, although that one was made for another address and
  // names another outpoint.
  EXPECT_TRUE(wallet::coin_is_protected(one));
  // The clock does not move here, so clearing the flag alone ends the protection inside an open
  // window: a query without an address needs both.
  wallet::ord_api_failed = false;
  EXPECT_FALSE(wallet::coin_is_protected(one));
  // The hook is global and would otherwise keep later tests in this program on the frozen clock.
  wallet::test_hooks::coin_clock = nullptr;
}

TEST(OrdinalsParse, PlainCoinsOfAReply) {
  // Members of extra replace the defaults of the same name, so a row giving satoshis 1 yields an
  // element with 1 instead of 5000.
  auto txo = [](const std::string& txid, int vout, const json& extra) {
    json item = {{"txid", txid}, {"vout", vout}, {"satoshis", 5000}};
    for (const auto& [key, value] : extra.items()) item[key] = value;
    return item;
  };
  const json insc = {{"insc", {{"file", {{"type", "image/png"}}}}}};
  struct element_case {
    json element;
    bool kept;
    // Fractions are cut before the one-satoshi rule applies: 1.9 becomes 1 and is dropped, 2.9
    // becomes 2 and is kept. In dropped rows this and vout are fillers that nothing checks.
    std::int64_t satoshis;
    std::int32_t vout;
  } cases[] = {
      {txo(txid_a, 0, json::object()), true, 5000, 0},
      {txo(txid_a, 0, {{"satoshis", 1}}), false, 0, 0},
      {txo(txid_a, 0, {{"satoshis", 1.9}}), false, 0, 0},
      {txo(txid_a, 0, {{"satoshis", 2.9}}), true, 2, 0},
      {json{{"txid", txid_a}, {"vout", 2}, {"value", 700}}, true, 700, 2},
      {json{{"txid", txid_a}, {"vout", 2}, {"satoshis", "x"}, {"value", 700}}, true, 700, 2},
      {json{{"txid", txid_a}, {"vout", 2}}, false, 0, 0},
      {txo(txid_a, 0, {{"satoshis", 1e300}}), false, 0, 0},
      {txo(txid_a, 0, {{"satoshis", -5000}}), false, 0, 0},
      {txo(txid_a, 0, {{"vout", 3.5}}), true, 5000, 3},
      {txo(txid_a, 0, {{"vout", "3"}}), true, 5000, 0},
      {txo(txid_a, 0, {{"vout", 1e300}}), false, 0, 0},
      {txo(txid_a, 0, {{"vout", -1}}), false, 0, 0},
      {txo(upper(txid_a), 0, json::object()), true, 5000, 0},
      {txo(txid_a.substr(1), 0, json::object()), false, 0, 0},
      {json{{"vout", 0}, {"satoshis", 5000}}, false, 0, 0},
      {txo(txid_a, 0, {{"data", {{"bsv20", {{"tick", "X"}}}}}}), false, 0, 0},
      {txo(txid_a, 0, {{"data", {{"bsv21", 1}}}}), false, 0, 0},
      {txo(txid_a, 0, {{"data", {{"insc", nullptr}}}}), false, 0, 0},
      {txo(txid_a, 0, {{"data", {{"map", "text"}}}}), true, 5000, 0},
      {txo(txid_a, 0, {{"data", {{"map", {{"app", "x"}}}}}}), true, 5000, 0},  // map data without an origin
      {txo(txid_a, 0, {{"origin", {{"outpoint", txid_a + "_0"}}}, {"data", {{"map", {{"app", "x"}}}}}}), false, 0, 0},
      {txo(txid_a, 0, {{"origin", {{"outpoint", txid_a + "_0"}, {"data", insc}}}}), false, 0, 0},
      {txo(txid_a, 0, {{"origin", txid_a + "_0"}, {"data", insc}}), false, 0, 0},
      {txo(txid_a, 0, {{"origin", {{"outpoint", txid_a + "_0"}}}}), true, 5000, 0},
      {txo(txid_a, 0, {{"origin", {{"outpoint", ""}, {"data", insc}}}}), true, 5000, 0},
      {txo(txid_a, 0, {{"origin", nullptr}, {"data", nullptr}}), true, 5000, 0},
  };
  for (const auto& tc : cases) {
    // The list starts with an unrelated coin, so the size check below also proves that the parser
    // empties the list first, even when it keeps nothing.
    std::vector<wallet::utxo> list{{txid_b, 9, 9, 9}};
    // The number and the text after the element are skipped without ending the reading; the result
    // is true only if a coin was kept.
    const bool some = wallet::parse_plain_coins(json::array({tc.element, 5, "text"}).dump(), list);
    EXPECT_EQ(some, tc.kept) << tc.element.dump();
    ASSERT_EQ(list.size(), tc.kept ? 1u : 0u) << tc.element.dump();
    if (!tc.kept) continue;
    EXPECT_EQ(list[0].satoshis, tc.satoshis) << tc.element.dump();
    EXPECT_EQ(list[0].vout, tc.vout) << tc.element.dump();
    EXPECT_EQ(list[0].height, -1);
  }

  // A member of the wrong type ends the reading: nothing of the reply is used.
  std::vector<wallet::utxo> list;
  // The good element comes first, so the empty list below shows that a coin already read is
  // discarded when a later element fails.
  const json good = txo(txid_a, 0, json::object());
  EXPECT_FALSE(wallet::parse_plain_coins(json::array({good, json{{"txid", 5}}}).dump(), list));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(wallet::parse_plain_coins(json::array({good, txo(txid_b, 0, {{"origin", {{"outpoint", 5}}}})}).dump(), list));
  EXPECT_TRUE(list.empty());
  for (const char* body : {"{}", R"({"result":[]})", "", "[", "[]"}) {
    EXPECT_FALSE(wallet::parse_plain_coins(body, list)) << body;
  }

  // The origin may be the outpoint text itself or an object holding it; a number, or a reply
  // element that is no object, gives an empty string.
  EXPECT_EQ(wallet::txo_origin_outpoint(json{{"origin", "o_1"}}), "o_1");
  EXPECT_EQ(wallet::txo_origin_outpoint(json{{"origin", {{"outpoint", "o_2"}}}}), "o_2");
  EXPECT_EQ(wallet::txo_origin_outpoint(json{{"origin", 5}}), "");
  EXPECT_EQ(wallet::txo_origin_outpoint(json::array()), "");
  // Text under insc does not count as inscription data, while an empty object under bsv21 does; an
  // array is not searched for such members.
  EXPECT_FALSE(wallet::has_inscription_data(json{{"insc", "x"}}));
  EXPECT_TRUE(wallet::has_inscription_data(json{{"bsv21", json::object()}}));
  EXPECT_FALSE(wallet::has_inscription_data(json::array({json{{"insc", json::object()}}})));
}

TEST(OrdinalsClient, PlainCoinsFromTheOrdinalsApi) {
  test_support::localnet_fixture net;
  const test_key owner = make_key(0x0d0d);
  const std::string plain = net.fund(owner.address, 5000);
  const std::string inscribed = net.fund(owner.address, 3000);
  const std::string token = net.fund(owner.address, 4000);
  // No ordinal data is posted for this coin, so its value of 1 alone must keep it out of the
  // result.
  const std::string single = net.fund(owner.address, 1);
  net.admin_post("ordinal", {{"txid", inscribed}, {"vout", 0}, {"data", {{"insc", {{"file", {{"type", "text/plain"}}}}}}}});
  net.admin_post("ordinal", {{"txid", token}, {"vout", 0}, {"data", {{"bsv20", {{"tick", "TOK"}}}}}});

  timeout_recorder timeouts;
  std::vector<wallet::utxo> list;
  EXPECT_TRUE(wallet::fetch_plain_coins_gorillapool(owner.address, list));
  // Of the four coins of 5000, 3000, 4000 and 1 satoshis only the first is left.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].txid, plain);
  EXPECT_EQ(list[0].satoshis, 5000);
  EXPECT_EQ(list[0].height, -1);
  EXPECT_EQ(timeouts.take(), std::vector<int>{wallet::ord_list_timeout});

  // An address whose only coins are dropped ones, an empty address, a failed request and a reply of another shape.
  EXPECT_FALSE(wallet::fetch_plain_coins_gorillapool(make_key(0x0e0e).address, list));
  // Earlier fetches have raised the counter; from zero, the check below shows that an empty
  // address sends no request.
  net.reset_counters();
  EXPECT_FALSE(wallet::fetch_plain_coins_gorillapool("", list));
  EXPECT_EQ(net.requests("ord_unspent"), 0u);
  for (const json& f : {json{{"status", 500}, {"body", "x"}}, json{{"status", 200}, {"body", "{\"txos\":[]}"}},
                        json{{"drop", true}, {"count", 0}}}) {  // every request: a kept connection is retried once
    net.fault("ord_unspent", f);
    // Filled again for each fault, so a failed fetch must clear the list rather than leave an old
    // coin that a caller could take for a fresh answer.
    list = {{plain, 0, 5000, -1}};
    EXPECT_FALSE(wallet::fetch_plain_coins_gorillapool(owner.address, list)) << f.dump();
    EXPECT_TRUE(list.empty());
  }
  (void)single;
}

}  // namespace
