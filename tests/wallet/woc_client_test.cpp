// The WhatsOnChain client: coin lists (reading, paging, merging), the coins an address's unconfirmed transactions
// spend, transaction look-ups, balances and their error texts, against the local network and its faults.
#include "wallet/woc_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain_test_support.hpp"
#include "platform/json_access.hpp"
#include "wallet/coin_cache.hpp"
#include "wallet/http_client.hpp"

namespace {

using nlohmann::json;
using namespace chain_test;

// The three bytes are the UTF-8 form of the en dash that stands between status and body in the
// expected error texts. Written as escapes, they do not depend on the encoding this source is
// saved in.
const std::string dash = "\xE2\x80\x93";
// Reversing the bytes of this txid gives a different one, so it can stand for a coin named in the
// other byte order. The txid of 64 'e' digits below reads the same both ways, and the outpoint key
// count further down relies on that difference.
const std::string txid_a = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string unknown_txid = std::string(64, 'e');

// Reads a reply into a fresh list. The parser's return value is handed out separately because it
// answers another question than the list's size: an array whose entries are all refused is still a
// list, with no coins in it.
std::vector<wallet::utxo> parsed(const json& value, bool* had_list = nullptr) {
  std::vector<wallet::utxo> list;
  const bool ok = wallet::parse_utxo_list(value, list);
  if (had_list != nullptr) *had_list = ok;
  return list;
}

// Each entry is read alone in an array of one, so a bad entry must show as a missing coin and
// never as a failed parse. The table fixes which faults cost the coin and which merely fall back
// to a default.
TEST(WocParse, CoinListEntries) {
  struct entry_case {
    json entry;
    // False when the txid is not 64 hex digits, when the value is not an integer from 1 to
    // 2,100,000,000,000,000 (21 million coins of 100 million satoshis), or when the spent flag is
    // a real true. The text "true" does not count as the flag.
    bool kept;
    // A missing index reads as 0 and a fraction is cut, so 2.7 gives 2. A "tx_pos" of the wrong
    // type gives way to "vout": "3" beside 4 reads as 4. A number out of range, such as -1 or
    // 4294967296, drops the coin, since a wrong index would name another coin.
    std::int32_t vout;
    // Amounts are read more strictly than indexes: 5000.0 is refused although it is a whole
    // number, while an index of 2.7 is accepted.
    std::int64_t satoshis;
    // The height never costs the coin. Missing, given as text or far out of range it becomes -1,
    // whereas a 0 sent by the service stays 0, so the two remain distinguishable.
    std::int32_t height;
  } cases[] = {
      {{{"tx_hash", txid_a}, {"tx_pos", 2}, {"value", 5000}, {"height", 900}}, true, 2, 5000, 900},
      {{{"tx_hash", txid_a}, {"tx_pos", 2}, {"value", 5000}, {"isSpentInMempoolTx", true}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"tx_pos", 2}, {"value", 5000}, {"isSpentInMempoolTx", "true"}}, true, 2, 5000, -1},
      {{{"tx_hash", txid_a}, {"tx_pos", 1}, {"value", 5000}, {"isSpentInMempoolTx", false}}, true, 1, 5000, -1},
      {{{"txid", wallet::lowercase(upper(txid_a))}, {"vout", 3}, {"value", 7}}, true, 3, 7, -1},
      {{{"tx_hash", 5}, {"txid", txid_a}, {"value", 7}}, true, 0, 7, -1},
      {{{"tx_hash", txid_a.substr(1)}, {"value", 7}}, false, 0, 0, 0},
      {{{"tx_hash", std::string(64, 'g')}, {"value", 7}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"value", 0}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"value", 1.5}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"value", 5000.0}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"value", -1}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"value", 1e300}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"value", "5000"}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"value", 2'100'000'000'000'001}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"value", 18446744073709551615u}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"value", 2'100'000'000'000'000}}, true, 0, 2'100'000'000'000'000, -1},
      {{{"tx_hash", txid_a}, {"tx_pos", 2.7}, {"value", 9}}, true, 2, 9, -1},
      {{{"tx_hash", txid_a}, {"tx_pos", "3"}, {"vout", 4}, {"value", 9}}, true, 4, 9, -1},
      {{{"tx_hash", txid_a}, {"tx_pos", 1e300}, {"value", 9}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"tx_pos", -1}, {"value", 9}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"tx_pos", 4294967296}, {"value", 9}}, false, 0, 0, 0},
      {{{"tx_hash", txid_a}, {"value", 9}, {"height", 0}}, true, 0, 9, 0},
      {{{"tx_hash", txid_a}, {"value", 9}, {"height", 1e300}}, true, 0, 9, -1},
      {{{"tx_hash", txid_a}, {"value", 9}, {"height", "12"}}, true, 0, 9, -1},
      {json::array({txid_a}), false, 0, 0, 0},
      {"text", false, 0, 0, 0},
  };
  for (const auto& tc : cases) {
    bool had_list = false;
    const auto list = parsed(json::array({tc.entry}), &had_list);
    EXPECT_TRUE(had_list);
    // This has to stop the test on a mismatch, because the checks below index the first coin. An
    // expected refusal leaves the loop body before them.
    ASSERT_EQ(list.size(), tc.kept ? 1u : 0u) << tc.entry.dump();
    if (!tc.kept) continue;
    EXPECT_EQ(list[0].vout, tc.vout) << tc.entry.dump();
    EXPECT_EQ(list[0].satoshis, tc.satoshis) << tc.entry.dump();
    EXPECT_EQ(list[0].height, tc.height) << tc.entry.dump();
    EXPECT_TRUE(wallet::is_hex64(list[0].txid));
  }
}

TEST(WocParse, ListShapesBalancesAndHistories) {
  // Listed twice, this coin must count twice: parsing does not merge repeats. Merging belongs to
  // the fetch that joins several lists.
  const json coin = {{"tx_hash", txid_a}, {"value", 9}};
  struct shape_case {
    json value;
    // Tells an empty list from no list. An empty array is an answer, "no coins"; an object without
    // a "result" array is not, and a caller must not take it for an empty address.
    bool had_list;
    std::size_t coins;
  } shapes[] = {
      {json::array(), true, 0},
      {json::array({coin, coin}), true, 2},
      {{{"result", json::array({coin})}}, true, 1},
      {{{"result", json::object()}}, false, 0},
      {{{"result", nullptr}}, false, 0},
      {json::object(), false, 0},
      {"[]", false, 0},
      {nullptr, false, 0},
  };
  for (const auto& tc : shapes) {
    bool had_list = false;
    EXPECT_EQ(parsed(tc.value, &had_list).size(), tc.coins) << tc.value.dump();
    EXPECT_EQ(had_list, tc.had_list) << tc.value.dump();
  }

  struct balance_case {
    std::string body;
    // Confirmed plus unconfirmed, where a negative sum becomes 0 (5000 - 6000 gives 0) and -1
    // means there is no usable answer. A missing or negative confirmed part gives -1. An
    // unconfirmed part given as text counts as nothing, but one that is a number out of range
    // spoils the whole reply, and so does a sum of two values at the 64-bit limit.
    std::int64_t balance;
  } balances[] = {
      {R"({"confirmed":5000,"unconfirmed":250})", 5250},
      {R"({"confirmed":5000,"unconfirmed":-6000})", 0},
      {R"({"unconfirmed":10})", -1},
      {R"({"confirmed":5000.9})", 5000},
      {R"({"confirmed":5000,"unconfirmed":"10"})", 5000},
      {R"({"confirmed":-1,"unconfirmed":10})", -1},
      {R"({"confirmed":"5000"})", -1},
      {R"({"confirmed":1e300})", -1},
      {R"({"confirmed":5000,"unconfirmed":-1e300})", -1},
      {R"({"confirmed":2100000000000000,"unconfirmed":2100000000000000})", 4'200'000'000'000'000},
      {R"({"confirmed":9223372036854775807,"unconfirmed":9223372036854775807})", -1},
      {R"([5000])", -1},
      {"", -1},
      {"not json", -1},
  };
  for (const auto& tc : balances) EXPECT_EQ(wallet::balance_of_reply(tc.body), tc.balance) << tc.body;

  // Of these six entries only the first two carry 64 hex digits. The one shaped like a path
  // matters because a txid becomes part of a look-up's URL, where such text would ask for
  // something else.
  json history = json::array({{{"tx_hash", txid_a}},
                              {{"txid", unknown_txid}},
                              {{"tx_hash", txid_a.substr(2)}},
                              {{"tx_hash", "../../address/1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH/balance?x=" +
                                               std::string(8, 'y')}},
                              {{"tx_hash", 7}},
                              "loose text"});
  EXPECT_EQ(wallet::history_txids(history), (std::vector<std::string>{txid_a, unknown_txid}));
  EXPECT_EQ(wallet::history_txids(json{{"result", history}}).size(), 2u);
  // The same txid 1200 times: the result's length shows both that repeats are not folded together
  // and that the count stops at the limit.
  json long_history = json::array();
  for (int i = 0; i < 1200; ++i) long_history.push_back({{"tx_hash", txid_a}});
  EXPECT_EQ(wallet::history_txids(long_history).size(), wallet::woc_history_limit);

  wallet::outpoint_key_set keys;
  // Only the first of the three inputs names a coin. The one with a short txid and the bare number
  // are passed over without spoiling the rest.
  wallet::add_tx_input_outpoints(keys, json{{"vin", {{{"txid", txid_a}, {"vout", 1}}, {{"txid", "short"}}, 5}}});
  wallet::add_spent_input_outpoint(keys, json{{"txid", unknown_txid}});  // no "vout": index 0
  EXPECT_TRUE(wallet::outpoint_in_set(keys, {txid_a, 1, 5, 0}));
  // A lookup must match whatever letter case or byte order the service used, because spenders and
  // coin lists may name the same transaction differently.
  EXPECT_TRUE(wallet::outpoint_in_set(keys, {upper(reversed(txid_a)), 1, 5, 0}));
  EXPECT_TRUE(wallet::outpoint_in_set(keys, {unknown_txid, 0, 5, 0}));
  EXPECT_FALSE(wallet::outpoint_in_set(keys, {txid_a, 0, 5, 0}));
  // The first txid is stored under both byte orders, which makes two keys; the second is its own
  // reverse and makes one, so 2 + 1 = 3.
  EXPECT_EQ(keys.size(), 3u) << "a txid that reads the same reversed has one key";
}

// The coins of a list reply read entry by entry are those of the whole parse, in order, for every shape of reply;
// what the guarded parser refuses is refused with nothing appended; the page token is the whole parse's. Each reply
// is read twice, as a wallet's refresh reads the same reply every few seconds: a reply read again reads the same,
// and one of the same length that differs in a digit is not taken for the one before it.
TEST(WocParse, StreamedListReadsAsTheWholeParse) {
  const std::string coin = R"({"tx_hash":")" + txid_a + R"(","tx_pos":1,"value":9,"height":5})";
  std::string many = "[";
  // Odd entries carry the txid in upper case, even ones with its bytes reversed. The index runs
  // from 0 to 6 and the value from 1 to 1000; the value starts at 1 because a coin worth 0 would
  // be refused.
  for (int i = 0; i < 3000; ++i) {
    // Every third entry malformed in another way; indexes, values and heights vary.
    const std::string index = std::to_string(i % 7), value = std::to_string(1 + i % 1000);
    const char* tails[] = {"", R"(,"isSpentInMempoolTx":true)", R"(,"value":"9")", R"(,"height":2.5)",
                           R"(,"tx_pos":-1)", R"(,"extra":{"value":1,"tx_hash":[1]})"};
    many += std::string(i == 0 ? "" : ",") + R"({"tx_hash":")" + (i % 2 ? upper(txid_a) : reversed(txid_a)) +
            R"(","tx_pos":)" + index + R"(,"value":)" + value + (i % 3 == 0 ? tails[i % 6] : "") + "}";
  }
  many += "]";
  // One good coin followed by arrays nested 100 deep. The comparison below does not say whether
  // such a reply is accepted, only that both readers decide alike.
  const std::string deep = "[" + coin + "," + std::string(100, '[') + std::string(100, ']') + "]";
  // A good coin followed by 400,000 empty arrays: about 1.2 MB of text that holds very many
  // values. As with the nested reply, the two readers must come to the same verdict.
  std::string dense = "[" + coin;
  for (int i = 0; i < 400'000; ++i) dense += ",[]";
  dense += "]";
  // Order matters for the two replies of one coin. They have the same length and differ only in
  // the value, 9 against 8, so they must stay neighbours for the second to be read straight after
  // the first.
  const std::vector<std::pair<const char*, std::string>> replies = {
      {"empty list", "[]"},
      {"empty result", R"({"result":[]})"},
      {"one coin", "[" + coin + "]"},
      {"one coin of another value", R"([{"tx_hash":")" + txid_a + R"(","tx_pos":1,"value":8,"height":5}])"},
      {"many coins", many},
      {"result with page token after", R"({"result":[)" + coin + R"(],"nextPageToken":"t 1/x"})"},
      {"page token before", R"({"nextPageToken":"t2","result":[)" + coin + "," + coin + "]}"},
      {"page token not text", R"({"result":[)" + coin + R"(],"nextPageToken":{"a":"b"}})"},
      {"repeated members", R"([{"tx_hash":5,"tx_hash":")" + txid_a + R"(","value":1,"value":7,"vout":2,"vout":[]}])"},
      {"container members", R"([{"tx_hash":{"t":1},"txid":")" + txid_a + R"(","value":3,"height":[5]}])"},
      {"nested entries do not count", R"([{"inner":)" + coin + R"(},[)" + coin + "]," + coin + "]"},
      {"entries that are no objects", R"([1,"x",null,true,)" + coin + "]"},
      {"fractions and exponents", R"([{"txid":")" + txid_a + R"(","vout":2.9,"value":5,"height":1e3}])"},
      {"trailing bytes", "[" + coin + "] tail"},
      {"a list elsewhere", R"({"other":[)" + coin + R"(],"result":[]})"},
      {"result not a list", R"({"result":{"tx_hash":"x"}})"},
      {"deeper result", R"({"x":{"result":[)" + coin + "]}}"},
      {"no list", R"({"error":"busy"})"},
      {"a number", "7"},
      {"not JSON", "<html>"},
      {"empty text", ""},
      {"cut short", "[" + coin + "," + coin.substr(0, 20)},
      {"malformed after the list", R"({"result":[)" + coin + R"(],"nextPageToken":})"},
      {"deep junk", deep},
      {"dense junk", dense},
  };
  // A coin that is in both lists before anything is read. It shows that reading appends to what
  // the caller has and does not replace it.
  const wallet::utxo earlier{txid_a, 0, 1, 0};
  // Halving the counter reads each text twice in a row: readings 0 and 1 take the first reply, 2
  // and 3 the second. Two passes over the whole table would not put a reply right behind itself.
  for (int reading = 0; reading < 2 * static_cast<int>(replies.size()); ++reading) {
    const auto& [what, text] = replies[static_cast<std::size_t>(reading / 2)];
    std::vector<wallet::utxo> whole = {earlier}, streamed = {earlier};
    const auto value = platform::parse_json(text);
    // The yardstick: parse the whole text, then pick out the coins. A text that does not parse and
    // a document without a list both count as refused, and the streamed reader has to give the
    // same verdict for either.
    const bool whole_ok = value && wallet::parse_utxo_list(*value, whole);
    // Filled beforehand to show that the reader sets the token in every case. Were it left alone
    // when a reply has no token, a caller would go on with the token of an earlier page.
    std::string token = "stale";
    const bool streamed_ok = wallet::read_utxo_list(text, streamed, &token);
    EXPECT_EQ(streamed_ok, whole_ok) << what;
    if (!whole_ok) {
      EXPECT_EQ(streamed.size(), 1u) << what << ": a refused reply appends nothing";
    }
    ASSERT_EQ(streamed.size(), whole.size()) << what;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(streamed[i].txid, whole[i].txid) << what << " " << i;
      EXPECT_EQ(streamed[i].vout, whole[i].vout) << what << " " << i;
      EXPECT_EQ(streamed[i].satoshis, whole[i].satoshis) << what << " " << i;
      EXPECT_EQ(streamed[i].height, whole[i].height) << what << " " << i;
    }
    // Only an object can carry the token, so a bare array or a number is ruled out before the
    // member is looked up.
    const std::string whole_token =
        value && value->is_object() ? platform::string_or(*value, "nextPageToken") : std::string();
    EXPECT_EQ(token, whole_ok ? whole_token : std::string()) << what;

    // A history reply of the same text names the same transactions either way.
    EXPECT_EQ(wallet::history_txids_of_text(text), value ? wallet::history_txids(*value) : std::vector<std::string>{})
        << what;
  }
  // Without this the comparison above would also hold if both readers found nothing in the long
  // reply.
  EXPECT_GT(wallet::history_txids_of_text(many).size(), 0u);
  std::string long_history = "[";
  for (int i = 0; i < 1200; ++i) long_history += std::string(i == 0 ? "" : ",") + R"({"txid":")" + txid_a + "\"}";
  EXPECT_EQ(wallet::history_txids_of_text(long_history + "]").size(), wallet::woc_history_limit);
  // The array is never closed. Enough txids were seen before the end, yet the result must be
  // empty, so a reader may not return as soon as it reaches the limit; it has to see the text
  // through.
  EXPECT_TRUE(wallet::history_txids_of_text(long_history + ",").empty()) << "cut short after the limit";
}

// A local network with an address of three confirmed coins.
struct woc_client : ::testing::Test {
  test_support::localnet_fixture net;
  no_sleep quiet;
  test_key owner = make_key(0x5151);
  test_key payee = make_key(0x7272);
  // The tests pick coins by position: 0 is worth 5000, 1 is worth 7000 and 2 is worth 9000, 21000
  // in all.
  std::vector<coin_ref> coins;
  std::vector<wallet::utxo> list;
  std::string error;

  // The counters are set back after the funding so that the request counts in the tests cover only
  // what the client itself asks.
  void SetUp() override {
    for (std::int64_t sats : {5000, 7000, 9000}) coins.push_back({net.fund(owner.address, sats), 0, sats});
    net.reset_counters();
  }
  std::string url(const std::string& tail) const { return net.chain_url(woc + "/address/" + owner.address + tail); }
  static json entry(const std::string& txid, int vout, std::int64_t sats) {
    return {{"tx_hash", txid}, {"tx_pos", vout}, {"value", sats}, {"height", 1001}};
  }
  // Puts a prepared reply in place of the local network's own for the next requests of a route.
  // Once the given number is used up the normal answers return, so a test that fetches twice has
  // to prepare two.
  void answer(const std::string& route, const json& body, int count = 1) {
    net.fault(route, {{"status", 200}, {"body", body.dump()}, {"content_type", "application/json"}, {"count", count}});
  }
};

TEST_F(woc_client, UnspentListsPagedAndMerged) {
  // Three coins at two a page make two pages, 2 + 1, so the walk has to follow a page token once.
  net.admin_post("config", {{"page_size", 2}});
  EXPECT_TRUE(wallet::fetch_all_unspent_paged(owner.address, list, error)) << error;
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(net.requests("woc_unspent_all"), 2u) << "the second page is asked for with the first page's token";

  bool confirmed_ok = false;
  EXPECT_TRUE(wallet::fetch_address_utxos(owner.address, list, error, true, &confirmed_ok)) << error;
  EXPECT_TRUE(confirmed_ok);
  ASSERT_EQ(list.size(), 3u) << "each coin once, though all three lists show it";
  // The merged list comes out with the largest value first, although the coins were funded from
  // the smallest up.
  EXPECT_EQ(list[0].satoshis, 9000);
  EXPECT_EQ(list[1].satoshis, 7000);
  EXPECT_EQ(list[2].satoshis, 5000);

  // The same outpoints named in upper case and in the other byte order are the same coins.
  answer("woc_unspent", json::array({entry(upper(coins[2].txid), 0, 9000), entry(reversed(coins[1].txid), 0, 7000),
                                     entry(txid_a, 4, 100), entry(coins[0].txid, 1, 5000)}));
  // Four entries come in. The first two name known coins in another spelling and fold into them,
  // the other two are new outpoints, so 3 + 2 = 5. The last argument leaves out the check for
  // coins spent in the mempool.
  EXPECT_TRUE(wallet::fetch_address_utxos(owner.address, list, error, false)) << error;
  EXPECT_EQ(list.size(), 5u) << "three coins, another txid, and another index of a known txid";
  // The refresh's packed form holds the same coins in the same order (txids in lower case).
  answer("woc_unspent", json::array({entry(upper(coins[2].txid), 0, 9000), entry(reversed(coins[1].txid), 0, 7000),
                                     entry(txid_a, 4, 100), entry(coins[0].txid, 1, 5000)}));
  // The prepared reply was used up by the fetch before, hence the same one again above; otherwise
  // the packed list would be compared with one read from a different answer.
  wallet::coin_list packed;
  EXPECT_TRUE(wallet::fetch_address_coins(owner.address, packed, error, false)) << error;
  ASSERT_EQ(packed.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(packed[i].txid, wallet::lowercase(list[i].txid)) << i;
    EXPECT_EQ(packed[i].vout, list[i].vout) << i;
    EXPECT_EQ(packed[i].satoshis, list[i].satoshis) << i;
    EXPECT_EQ(packed[i].height, list[i].height) << i;
  }

  // Only the unconfirmed list answers: still a list, but not a confirmed one.
  net.fault("woc_unspent_all", {{"status", 503}, {"body", "a"}});
  net.fault("woc_unspent", {{"status", 503}, {"body", "b"}});
  // Both lists with confirmed coins fail, and the unconfirmed one is validly empty. The call
  // succeeds with no coins, so the confirmed flag is the only sign that the empty list does not
  // prove an empty address. It was true from the earlier fetch and has to be set back.
  EXPECT_TRUE(wallet::fetch_address_utxos(owner.address, list, error, true, &confirmed_ok));
  EXPECT_FALSE(confirmed_ok);
  EXPECT_TRUE(list.empty());

  // All three fail: the last failure's text.
  error = "untouched";
  net.fault("woc_unspent_all", {{"status", 503}, {"body", "a"}});
  net.fault("woc_unspent", {{"status", 503}, {"body", "b"}});
  // The line end in this body must not reach the error text, which is expected to end with the
  // letter.
  net.fault("woc_unconfirmed_unspent", {{"status", 500}, {"body", "c\n"}});
  EXPECT_FALSE(wallet::fetch_address_utxos(owner.address, list, error, true, &confirmed_ok));
  EXPECT_EQ(error, "HTTP 500 " + dash + " c");
  net.fault("woc_unspent_all", {{"status", 503}, {"body", "a"}});
  // A reply with status 200 can fail as well: neither an object under "result" nor text that is
  // not JSON is a list. With no list left the fetch fails as it does for HTTP errors.
  net.fault("woc_unspent", {{"status", 200}, {"body", "{\"result\":{}}"}});
  net.fault("woc_unconfirmed_unspent", {{"status", 200}, {"body", "not json"}});
  EXPECT_FALSE(wallet::fetch_address_utxos(owner.address, list, error, true));
  EXPECT_EQ(error, wallet::bad_utxo_list_text);
}

TEST_F(woc_client, AListPastTheReplyCapIsRefused) {
  const std::string coin = entry(txid_a, 0, 9).dump();
  // The division rounds down, so one more copy is needed to pass the cap. With a cap of 100 bytes
  // and a coin of 30, 100 / 30 + 1 = 4 copies make 120 bytes.
  net.fault("woc_unspent", {{"status", 200}, {"body", coin}, {"repeat", wallet::http_body_cap / coin.size() + 1}});
  // A coin from before the fetch. It must still be there afterwards: a refused reply neither
  // clears the list nor adds the part that was read.
  list = {{txid_a, 1, 5, 0}};
  EXPECT_FALSE(wallet::fetch_utxo_list(url("/unspent"), list, error));
  EXPECT_EQ(error, wallet::http_too_large_text);
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(woc_client, PagedWalkEnds) {
  // The token holds a space, which a URL can carry only in escaped form.
  const json first = {{"result", json::array({entry(coins[0].txid, 0, 5000)})}, {"nextPageToken", "t 1/x"}};
  // Another coin but the same token as the first page. The coin still counts, which is why that
  // case expects two coins, and only then does the repeated token stop the walk.
  const json again = {{"result", json::array({entry(coins[1].txid, 0, 7000)})}, {"nextPageToken", "t 1/x"}};
  struct walk_case {
    std::vector<json> faults;  // in order; {} answers normally
    // True as soon as one page was read. Only a failure of the first page makes the walk fail.
    bool ok;
    std::size_t coins;
    std::uint64_t requests;
    // May be set although the walk succeeded, and then tells the caller that the list is
    // incomplete. An empty object is judged by its place: as the first page it is a bad list, as a
    // later page it ends the walk with no error.
    std::string error;
  } cases[] = {
      // A later page fails: the pages read so far count.
      {{{{"status", 200}, {"body", first.dump()}}, {{"status", 500}, {"body", "boom"}}}, true, 1, 2,
       "HTTP 500 " + dash + " boom"},
      {{{{"status", 200}, {"body", first.dump()}}, {{"status", 200}, {"body", "<html>"}}}, true, 1, 2,
       wallet::bad_utxo_list_text},
      {{{{"status", 200}, {"body", first.dump()}}, {{"status", 200}, {"body", "{}"}}}, true, 1, 2, ""},
      // A page that hands back the token it was asked with ends the walk.
      {{{{"status", 200}, {"body", first.dump()}}, {{"status", 200}, {"body", again.dump()}}}, true, 2, 2, ""},
      {{{{"status", 200}, {"body", "{}"}}}, false, 0, 1, wallet::bad_utxo_list_text},
      {{{{"status", 200}, {"body", "]"}}}, false, 0, 1, wallet::bad_utxo_list_text},
      {{{{"status", 404}, {"body", ""}}}, false, 0, 1, "HTTP 404"},
  };
  for (const auto& tc : cases) {
    net.reset_counters();
    for (const json& f : tc.faults) net.fault("woc_unspent_all", f);
    list.clear();
    error.clear();
    EXPECT_EQ(wallet::fetch_all_unspent_paged(owner.address, list, error), tc.ok) << tc.faults.back().dump();
    EXPECT_EQ(list.size(), tc.coins) << tc.faults.back().dump();
    EXPECT_EQ(error, tc.error) << tc.faults.back().dump();
    EXPECT_EQ(net.requests("woc_unspent_all"), tc.requests) << tc.faults.back().dump();
  }

  // A service that never stops handing out new tokens is asked 40 times.
  net.reset_counters();
  // Each page has a token of its own, so the rule about repeated tokens cannot end the walk. Five
  // pages more than the limit are prepared, so it is the limit that stops it and not a lack of
  // answers.
  for (int page = 0; page < 45; ++page) {
    answer("woc_unspent_all", {{"result", json::array()}, {"nextPageToken", "p" + std::to_string(page)}});
  }
  EXPECT_TRUE(wallet::fetch_all_unspent_paged(owner.address, list, error));
  EXPECT_EQ(net.requests("woc_unspent_all"), static_cast<std::uint64_t>(wallet::woc_max_pages));
}

TEST_F(woc_client, CoinsSpentInTheMempoolLeaveTheList) {
  // The owner pays its 5000 coin away; the transaction waits in the mempool.
  const std::string spend = send_payment(net, owner, {coins[0]}, {{payee.address, 4000}});
  EXPECT_TRUE(wallet::fetch_address_utxos(owner.address, list, error, true)) << error;
  EXPECT_EQ(list.size(), 2u) << "the service itself flags the coin";

  // A service that still lists the coin without the flag: the address's own history shows what spends it.
  const json stale = json::array({entry(coins[0].txid, 0, 5000), entry(coins[2].txid, 0, 9000)});
  struct drop_case {
    const char* name;
    std::vector<std::pair<std::string, json>> faults;
    // 1 when the spent 5000 coin was found and dropped, 2 when its spender could not be learned. A
    // failed look-up therefore leaves coins in the list; it never removes one on suspicion.
    std::size_t left;
    // The address has one unconfirmed transaction, so at most one single look-up is due, and only
    // when the batch did not deliver it.
    std::uint64_t tx_gets;
  } cases[] = {
      {"the batch post", {}, 1, 0},
      {"one look-up per transaction after a failed post", {{"woc_txs", {{"status", 500}, {"body", "x"}}}}, 1, 1},
      {"after an empty batch reply", {{"woc_txs", {{"status", 200}, {"body", "[]"}}}}, 1, 1},
      {"the input named in the other byte order",
       {{"woc_txs", {{"status", 200}, {"body", json::array({{{"txid", spend}, {"vin", {{{"txid", reversed(coins[0].txid)}, {"vout", 0}}}}}}).dump()}}}},
       1, 0},
      {"a history that fails", {{"woc_unconfirmed_history", {{"status", 500}, {"body", "x"}}}}, 2, 0},
      {"a history that is not a list", {{"woc_unconfirmed_history", {{"status", 200}, {"body", "{}"}}}}, 2, 0},
      {"a fallback look-up that fails too",
       {{"woc_txs", {{"status", 500}, {"body", "x"}}}, {"woc_tx", {{"status", 500}, {"body", "x"}}}}, 2, 1},
  };
  for (const auto& tc : cases) {
    // Inputs remembered from the case before would drop the coin without any request, and the
    // faults of this case would go untested.
    wallet::forget_mempool_inputs();
    net.reset_counters();
    for (const auto& [route, f] : tc.faults) net.fault(route, f);
    list.clear();
    for (const json& e : stale) ASSERT_TRUE(wallet::parse_utxo_list(json::array({e}), list));
    wallet::drop_mempool_spent_utxos(owner.address, list);
    EXPECT_EQ(list.size(), tc.left) << tc.name;
    // The 9000 coin is last whether one coin or two remain, so this shows that the right coin was
    // dropped.
    EXPECT_EQ(list.back().satoshis, 9000) << tc.name;
    EXPECT_EQ(net.requests("woc_tx"), tc.tx_gets) << tc.name;
  }

  // A transaction already read is not asked for again, while the history itself is read every time; a reply that
  // failed is asked for again, and so is a transaction whose inputs were forgotten with the wallet.
  struct again_case {
    const char* name;
    std::vector<std::pair<std::string, json>> first_faults;
    bool forget;
    // Batch requests made by the second pass. When batch and fallback both failed in the first
    // pass nothing was remembered, so the second posts again; the faults are used up by then, the
    // batch succeeds and no single look-up follows.
    std::uint64_t second_posts;
    std::uint64_t second_gets;
  } again[] = {
      {"read through the batch", {}, false, 0, 0},
      {"read through the fallback", {{"woc_txs", {{"status", 500}, {"body", "x"}}}}, false, 0, 0},
      {"the batch failed and so did the fallback",
       {{"woc_txs", {{"status", 500}, {"body", "x"}}}, {"woc_tx", {{"status", 500}, {"body", "x"}}}}, false, 1, 0},
      {"forgotten with the wallet", {}, true, 1, 0},
  };
  for (const auto& tc : again) {
    wallet::forget_mempool_inputs();
    for (const auto& [route, f] : tc.first_faults) net.fault(route, f);
    list.clear();
    for (const json& e : stale) ASSERT_TRUE(wallet::parse_utxo_list(json::array({e}), list));
    // The first pass only fills the memory. The counters are reset after it and the list is
    // rebuilt, because this pass has already taken the spent coin out.
    wallet::drop_mempool_spent_utxos(owner.address, list);
    if (tc.forget) wallet::clear_coin_caches();
    net.reset_counters();
    list.clear();
    for (const json& e : stale) ASSERT_TRUE(wallet::parse_utxo_list(json::array({e}), list));
    wallet::drop_mempool_spent_utxos(owner.address, list);
    EXPECT_EQ(list.size(), 1u) << tc.name;
    EXPECT_EQ(net.requests("woc_unconfirmed_history"), 1u) << tc.name;
    EXPECT_EQ(net.requests("woc_txs"), tc.second_posts) << tc.name;
    EXPECT_EQ(net.requests("woc_tx"), tc.second_gets) << tc.name;
  }
  wallet::forget_mempool_inputs();

  // Through the whole fetch, and only when asked.
  answer("woc_unspent", stale, 2);
  // The other lists give the 7000 and 9000 coins and the stale one adds the 5000 coin again, so
  // three remain without the check and two with it.
  EXPECT_TRUE(wallet::fetch_address_utxos(owner.address, list, error, false)) << error;
  EXPECT_EQ(list.size(), 3u);
  EXPECT_TRUE(wallet::fetch_address_utxos(owner.address, list, error, true)) << error;
  EXPECT_EQ(list.size(), 2u);
  for (const auto& coin : list) EXPECT_NE(coin.txid, coins[0].txid);

  // Nothing to look at: no request.
  net.reset_counters();
  list.clear();
  wallet::drop_mempool_spent_utxos(owner.address, list);
  wallet::drop_mempool_spent_utxos("", list);
  EXPECT_EQ(net.requests("woc_unconfirmed_history"), 0u);
}

TEST_F(woc_client, TransactionLookups) {
  const std::string known = coins[0].txid;
  EXPECT_EQ(wallet::tx_lookup_status(known), wallet::tx_found);
  EXPECT_TRUE(wallet::tx_exists_on_chain(known));
  EXPECT_TRUE(wallet::tx_hex_available(upper(known)));
  EXPECT_EQ(wallet::tx_lookup_status(unknown_txid), wallet::tx_not_found);
  EXPECT_FALSE(wallet::tx_exists_on_chain(unknown_txid));
  EXPECT_FALSE(wallet::tx_hex_available(unknown_txid));
  net.reset_counters();
  // An empty txid, one of 63 digits, one of 65 and one of the right length that is not hex. All
  // are answered as not found, not as unknown, since no service could know them.
  for (const std::string& bad : {std::string(), known.substr(1), known + "0", std::string(64, 'z')}) {
    EXPECT_EQ(wallet::tx_lookup_status(bad), wallet::tx_not_found);
    EXPECT_FALSE(wallet::tx_exists_on_chain(bad));
    EXPECT_FALSE(wallet::tx_hex_available(bad));
  }
  EXPECT_EQ(net.requests("woc_tx_hex") + net.requests("woc_tx"), 0u) << "a malformed txid asks nothing";

  // What the two look-ups answer, for a txid the service would not know.
  // A server that drops every request of the route: libcurl sends a request again, once, when a kept connection
  // closes before any answer, so a single drop would not show.
  const json drop = {{"drop", true}, {"count", 0}};
  const json not_found = {{"status", 404}, {"body", ""}};
  const json hex_body = {{"status", 200}, {"body", std::string(42, '0')}};
  // A success status is not enough for the hex look-up: a body this short is not taken for a
  // transaction, and the second look-up decides.
  const json short_body = {{"status", 200}, {"body", "0100"}};
  const json document = {{"status", 200}, {"body", json{{"txid", unknown_txid}}.dump()}};
  const json empty_object = {{"status", 200}, {"body", "{}"}};
  struct lookup_case {
    json hex;   // first answer of "/tx/<txid>/hex"
    json tx;    // answer of "/tx/<txid>", when asked
    // Three answers, because "could not find out" must not pass for "not there". A 404 from the
    // hex look-up settles it, even if the second look-up would find the transaction. After a
    // dropped or busy first answer the second decides, and if that fails too the result is
    // unknown.
    int status;
    // Unlike the status, this still accepts the document when the hex look-up says 404. It has no
    // third value, so false also covers the case where both look-ups failed.
    bool exists;
    bool hex_available;
  } cases[] = {
      {hex_body, document, wallet::tx_found, true, true},
      {not_found, document, wallet::tx_not_found, true, false},
      {drop, not_found, wallet::tx_not_found, false, false},
      {drop, drop, wallet::tx_status_unknown, false, false},
      {{{"status", 500}, {"body", "busy"}}, document, wallet::tx_found, true, false},
      {short_body, empty_object, wallet::tx_status_unknown, false, false},
      {short_body, not_found, wallet::tx_not_found, false, false},
      {{{"status", 429}, {"count", 4}}, not_found, wallet::tx_not_found, false, false},
      {{{"status", 500}, {"body", "HTTP 404 in the text of a 500"}}, drop, wallet::tx_not_found, false, false},
  };
  for (const auto& tc : cases) {
    const std::string what = tc.hex.dump() + " then " + tc.tx.dump();
    for (int run = 0; run < 2; ++run) {
      // A fault that was never asked for stays prepared. Without clearing, it would answer a
      // request of the next run; both functions must start from the same two replies.
      net.clear_faults();
      net.fault("woc_tx_hex", tc.hex);
      net.fault("woc_tx", tc.tx);
      if (run == 0) {
        EXPECT_EQ(wallet::tx_lookup_status(unknown_txid), tc.status) << what;
      } else {
        EXPECT_EQ(wallet::tx_exists_on_chain(unknown_txid), tc.exists) << what;
      }
    }
    net.clear_faults();
    // Only the hex answer is prepared here, as this function is judged by that look-up alone.
    net.fault("woc_tx_hex", tc.hex);
    EXPECT_EQ(wallet::tx_hex_available(unknown_txid), tc.hex_available) << what;
  }
}

TEST_F(woc_client, Balances) {
  EXPECT_EQ(wallet::fetch_address_balance(owner.address), 21000);
  send_payment(net, owner, {coins[2]}, {{payee.address, 8000}});
  // 21000 less the whole 9000 coin. The payment passes on 8000 and the owner gets no change, so
  // the remaining 1000 is the fee.
  EXPECT_EQ(wallet::fetch_address_balance(owner.address), 12000) << "the mempool's spend counts";
  EXPECT_EQ(wallet::fetch_address_balance(payee.address), 8000);

  net.reset_counters();
  EXPECT_EQ(wallet::fetch_address_balance(""), -1);
  EXPECT_EQ(net.requests("woc_balance"), 0u);
  // The drop is of every request: libcurl sends a request again, once, when a kept connection closes early.
  for (const json& f : {json{{"status", 500}, {"body", "x"}}, json{{"drop", true}, {"count", 0}},
                        json{{"status", 200}, {"body", R"({"confirmed":1e300})"}},
                        json{{"status", 200}, {"body", R"({"confirmed":-5})"}}}) {
    net.fault("woc_balance", f);
    EXPECT_EQ(wallet::fetch_address_balance(owner.address), -1) << f.dump();
    // The drop has no end of its own and would swallow the requests of the cases after it.
    net.clear_faults("woc_balance");
  }
  net.fault("woc_balance", {{"status", 200}, {"body", R"({"confirmed":5000,"unconfirmed":-6000})"}});
  // A sum below zero is a known balance of 0, whereas -1 is kept for replies that give none.
  EXPECT_EQ(wallet::fetch_address_balance(owner.address), 0);
}

}  // namespace
