// The local network over HTTPS, as the wallet and the phone meet it: every route answers in the shape those
// clients read, refusals carry the texts they search for, and the admin interface steers faults and counts.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto.hpp"
#include "independent_signer.hpp"
#include "support/localnet_fixture.hpp"

namespace {

using nlohmann::json;

// The network is addressed by text, so the signer's key hash is moved into the ledger's hash type
// and encoded.
std::string address_of(const signer::key& k) {
  localnet::hash160 h;
  auto b = k.h160();
  std::copy(b.begin(), b.end(), h.begin());
  return localnet::address_of(h);
}

// Exceptions are switched off so that a bad reply is reported with its body. The discarded value
// is still returned, and looking up a key in it throws, which ends the test.
json parse(const test_support::http_reply& r) {
  json j = json::parse(r.body, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not JSON: " << r.body;
  return j;
}

// The body that both the explorer's broadcast and the service host's submit route take. ARC uses
// another key, rawTx, and has its own helper further down.
std::string txhex_body(const signer::bytes& raw) { return json{{"txhex", signer::hex(raw)}}.dump(); }

// Each test starts its own network, so block heights, counters and settings begin afresh and a
// test may change the configuration without restoring it.
struct routes : ::testing::Test {
  test_support::localnet_fixture net;
  signer::key alice = signer::key::random();
  signer::key bob = signer::key::random();
  std::string woc = "/v1/bsv/main";

  // The funding is confirmed at once: the first one on a new network is in block 1001. The coin is
  // taken to be output 0 of the returned txid.
  signer::coin funded(const signer::key& owner, std::uint64_t sats) { return {net.fund(address_of(owner), sats), 0, sats, owner}; }
};

TEST_F(routes, FaucetMineUnspentHistoryAndBalanceShapes) {
  signer::coin c = funded(alice, 20'000);
  // 12'000 + 7990 = 19'990 of 20'000, so the fee is 10. Alice's change is output 1, which is the
  // position checked in her lists.
  auto raw = signer::build_signed({c}, {{signer::p2pkh(bob.h160()), 12'000}, {signer::p2pkh(alice.h160()), 7990}});
  std::string txid = signer::txid_of(raw);
  auto sent = net.post(net.chain_url(woc + "/tx/raw"), txhex_body(raw));
  ASSERT_EQ(sent.status, 200) << sent.body;
  // The reply is a JSON string, so the quotes belong to the body.
  EXPECT_EQ(sent.body, "\"" + txid + "\"");

  std::string a = net.chain_url(woc + "/address/" + address_of(alice));
  // The legacy list: an array of coins; the coin spent in the mempool is still listed but flagged.
  json unspent = parse(net.get(a + "/unspent"));
  ASSERT_TRUE(unspent.is_array());
  // Confirmed coins come first and pending ones after them, so the spent 20'000 coin is at index 0
  // and the 7990 change at index 1 with height 0. A client that ignored the flag would count both.
  ASSERT_EQ(unspent.size(), 2u);
  EXPECT_EQ(unspent[0]["tx_hash"], c.txid);
  EXPECT_EQ(unspent[0]["tx_pos"], 0);
  EXPECT_EQ(unspent[0]["value"], 20'000);
  EXPECT_EQ(unspent[0]["height"], 1001);
  EXPECT_EQ(unspent[0]["isSpentInMempoolTx"], true);
  EXPECT_EQ(unspent[1]["tx_hash"], txid);
  EXPECT_EQ(unspent[1]["tx_pos"], 1);
  EXPECT_EQ(unspent[1]["height"], 0);

  json all = parse(net.get(a + "/unspent/all"));
  ASSERT_TRUE(all["result"].is_array());
  EXPECT_EQ(all["result"].size(), 2u);
  // The token is absent when everything fits on one page, and that absence is how a client knows
  // to stop.
  EXPECT_FALSE(all.contains("nextPageToken"));
  json pool = parse(net.get(a + "/unconfirmed/unspent"));
  ASSERT_EQ(pool["result"].size(), 1u);
  EXPECT_EQ(pool["result"][0]["value"], 7990);
  json history = parse(net.get(a + "/unconfirmed/history"));
  ASSERT_EQ(history["result"].size(), 1u);
  EXPECT_EQ(history["result"][0]["tx_hash"], txid);
  // The pending part is -12'010: the change that is coming in, less the whole coin going out.
  EXPECT_EQ(parse(net.get(a + "/balance")), (json{{"confirmed", 20'000}, {"unconfirmed", 7990 - 20'000}}));

  // Mining returns the new height, the block that the spend is now expected in.
  EXPECT_EQ(net.mine(), 1002);
  EXPECT_EQ(parse(net.get(a + "/balance")), (json{{"confirmed", 7990}, {"unconfirmed", 0}}));
  json mined = parse(net.get(a + "/unspent"));
  ASSERT_EQ(mined.size(), 1u);
  EXPECT_EQ(mined[0]["height"], 1002);
  EXPECT_EQ(mined[0]["isSpentInMempoolTx"], false);
  json confirmed = parse(net.get(a + "/confirmed/history"));
  ASSERT_EQ(confirmed["result"].size(), 2u);
  // History runs oldest first: the funding at index 0 and the spend at index 1.
  EXPECT_EQ(confirmed["result"][1]["tx_hash"], txid);
  EXPECT_EQ(confirmed["result"][1]["height"], 1002);
  EXPECT_EQ(parse(net.get(a + "/history")).size(), 2u);
  EXPECT_TRUE(parse(net.get(a + "/unconfirmed/history"))["result"].empty());

  // Paging: one coin per page, the token to be percent-encoded by the client.
  net.admin_post("config", {{"page_size", 1}});
  // Adds a second confirmed coin beside the 7990, so a page size of 1 gives exactly two pages.
  net.fund(address_of(alice), 3000);
  json page1 = parse(net.get(a + "/unspent/all"));
  ASSERT_EQ(page1["result"].size(), 1u);
  ASSERT_TRUE(page1["nextPageToken"].is_string());
  json page2 = parse(net.get(a + "/unspent/all?token=" + page1["nextPageToken"].get<std::string>()));
  ASSERT_EQ(page2["result"].size(), 1u);
  // The second page must hold the other coin; a server that ignored the token would send the first
  // page again.
  EXPECT_NE(page2["result"][0]["tx_hash"], page1["result"][0]["tx_hash"]);
  EXPECT_FALSE(page2.contains("nextPageToken"));

  // A malformed address is an error and not an empty list, so a typing mistake cannot pass for an
  // address without coins.
  EXPECT_EQ(net.get(net.chain_url(woc + "/address/1NotAnAddress/unspent")).status, 400);
}

TEST_F(routes, TransactionDocumentsHexAndBatch) {
  signer::coin c = funded(alice, 20'000);
  // The middle output is a data script: a zero, OP_RETURN and a push of the five bytes of "hello".
  // It carries 0 satoshis and is still accepted. The fee is 20'000 - 1230 - 18'700 = 70.
  auto raw = signer::build_signed({c}, {{signer::p2pkh(bob.h160()), 1230}, {{0x00, 0x6a, 0x05, 'h', 'e', 'l', 'l', 'o'}, 0},
                                        {signer::p2pkh(alice.h160()), 18'700}});
  std::string txid = signer::txid_of(raw);
  ASSERT_EQ(net.post(net.chain_url(woc + "/tx/raw"), txhex_body(raw)).status, 200);

  EXPECT_EQ(net.get(net.chain_url(woc + "/tx/" + txid + "/hex")).body, signer::hex(raw));
  json doc = parse(net.get(net.chain_url(woc + "/tx/" + txid)));
  EXPECT_EQ(doc["txid"], txid);
  EXPECT_EQ(doc["confirmations"], 0);
  ASSERT_EQ(doc["vin"].size(), 1u);
  EXPECT_EQ(doc["vin"][0]["txid"], c.txid);
  EXPECT_EQ(doc["vin"][0]["vout"], 0);
  ASSERT_EQ(doc["vout"].size(), 3u);
  EXPECT_EQ(doc["vout"][0]["n"], 0);
  // Documents give values in whole coins: 1230 / 100'000'000 = 0.0000123. The comparison allows
  // for the last bits of a double.
  EXPECT_DOUBLE_EQ(doc["vout"][0]["value"].get<double>(), 0.0000123);
  EXPECT_EQ(doc["vout"][0]["scriptPubKey"]["addresses"], json::array({address_of(bob)}));
  EXPECT_EQ(doc["vout"][0]["scriptPubKey"]["type"], "pubkeyhash");
  EXPECT_EQ(doc["vout"][1]["scriptPubKey"]["type"], "nulldata");
  EXPECT_EQ(doc["vout"][1]["scriptPubKey"]["hex"], "006a0568656c6c6f");
  EXPECT_EQ(doc["vout"][1]["scriptPubKey"]["isTruncated"], false);
  // The decoded route and the service host must give the same document as the plain route, so a
  // client can switch between them.
  EXPECT_EQ(parse(net.get(net.chain_url(woc + "/tx/" + txid + "/decoded"))), doc);
  EXPECT_EQ(parse(net.get(net.host_url("/oi/tx/" + txid))), doc);

  // Large data outputs are shown cut short in documents, whole in the hex.
  net.admin_post("config", {{"truncate_over", 4}});
  // The script is 8 bytes long. With the limit at 4 its first 4 bytes remain, 00 6a 05 68, so the
  // push claims five bytes and shows one. A client must check the flag before it reads the data.
  json cut = parse(net.get(net.chain_url(woc + "/tx/" + txid)));
  EXPECT_EQ(cut["vout"][1]["scriptPubKey"]["isTruncated"], true);
  EXPECT_EQ(cut["vout"][1]["scriptPubKey"]["hex"], "006a0568");

  std::string unknown(64, 'e');
  auto missing = net.get(net.chain_url(woc + "/tx/" + unknown + "/hex"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(net.get(net.chain_url(woc + "/tx/" + unknown)).status, 404);
  // An unknown id does not fail the batch: it gets an entry with an error, in the same position as
  // in the request.
  json batch = parse(net.post(net.chain_url(woc + "/txs"), json{{"txids", {txid, unknown}}}.dump()));
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]["txid"], txid);
  EXPECT_TRUE(batch[0]["vin"].is_array());
  EXPECT_EQ(batch[1]["error"], "unknown");
  // 21 ids exceed the batch limit and the whole request is refused. The ids are all the same, so
  // it is their number that counts and not how many are distinct.
  EXPECT_EQ(net.post(net.chain_url(woc + "/txs"), json{{"txids", std::vector<std::string>(21, txid)}}.dump()).status, 400);

  net.mine();
  EXPECT_EQ(parse(net.get(net.chain_url(woc + "/tx/" + txid)))["confirmations"], 1);
  // The unmined document had 0 confirmations; being in block 1002 at the tip gives 1.
  EXPECT_EQ(parse(net.get(net.chain_url(woc + "/tx/" + txid)))["blockheight"], 1002);
}

TEST_F(routes, RefusalsCarryTheTextsClientsLookFor) {
  // c is for the first spend and its rival, while d stays unspent, so the overspend and the bad
  // signature are not hidden behind a conflict.
  signer::coin c = funded(alice, 10'000);
  signer::coin d = funded(alice, 10'000);
  auto first = signer::build_signed({c}, {{signer::p2pkh(bob.h160()), 9000}});
  auto rival = signer::build_signed({c}, {{signer::p2pkh(alice.h160()), 9500}});
  auto missing = signer::build_signed({{std::string(64, '7'), 0, 1000, alice}}, {{signer::p2pkh(bob.h160()), 900}});
  auto overspend = signer::build_signed({d}, {{signer::p2pkh(bob.h160()), 10'001}});
  signer::coin stolen = d;
  // The coin is alice's but gets signed with bob's key, whose hash does not match the locking
  // script.
  stolen.owner = bob;
  auto bad_sig = signer::build_signed({stolen}, {{signer::p2pkh(bob.h160()), 9000}});

  // Service host: 2xx with "ok" true or false.
  auto ok = net.post(net.host_url("/oi/submit"), txhex_body(first));
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(parse(ok)["ok"], true);
  EXPECT_EQ(parse(ok)["txid"], signer::txid_of(first));
  // Sending the same transaction twice is reported as success here, so a client that lost the
  // first reply can safely repeat it. The explorer below treats the same resend as an error.
  EXPECT_EQ(parse(net.post(net.host_url("/oi/submit"), txhex_body(first)))["ok"], true) << "known is taken";
  json refused = parse(net.post(net.host_url("/oi/submit"), txhex_body(rival)));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "txn-mempool-conflict");

  // Explorer broadcast: an error status whose text names the node's reason.
  struct woc_case {
    const char* what;
    signer::bytes raw;
    const char* text;
  } woc_cases[] = {
      {"double spend", rival, "unexpected response code 500: 258: txn-mempool-conflict"},
      {"already known", first, "unexpected response code 500: 257: txn-already-in-mempool"},
      {"missing input", missing, "unexpected response code 500: Missing inputs"},
      {"overspend", overspend, "unexpected response code 500: 16: bad-txns-in-belowout"},
      {"bad signature", bad_sig,
       "unexpected response code 500: 16: mandatory-script-verify-flag-failed (Script failed an OP_EQUALVERIFY "
       "operation)"},
  };
  for (const auto& tc : woc_cases) {
    auto r = net.post(net.chain_url(woc + "/tx/raw"), txhex_body(tc.raw));
    // The HTTP status is 400 although the text speaks of 500, so a client has to read the text and
    // cannot go by the number. The missing input also has no numeric code before its reason.
    EXPECT_EQ(r.status, 400) << tc.what;
    EXPECT_EQ(r.body, tc.text) << tc.what;
  }

  // ARC: the transaction status tells; a double spend stays known as one.
  auto arc = [&](const signer::bytes& raw) {
    return net.post(net.chain_url("/arc/v1/tx"), json{{"rawTx", signer::hex(raw)}}.dump());
  };
  json seen = parse(arc(first));
  EXPECT_EQ(seen["txStatus"], "SEEN_ON_NETWORK");
  EXPECT_EQ(seen["txid"], signer::txid_of(first));
  json ds = parse(arc(rival));
  EXPECT_EQ(ds["txStatus"], "DOUBLE_SPEND_ATTEMPTED");
  // Names the transaction that holds the coin, so a client can tell which spend got there first.
  EXPECT_EQ(ds["competingTxs"], json::array({signer::txid_of(first)}));
  json miss = parse(arc(missing));
  EXPECT_EQ(miss["txStatus"], "REJECTED");
  EXPECT_EQ(miss["extraInfo"], "missing inputs");
  EXPECT_EQ(parse(arc(bad_sig))["txStatus"], "REJECTED");
  auto status_of = [&](const signer::bytes& raw) { return net.get(net.chain_url("/arc/v1/tx/" + signer::txid_of(raw))); };
  EXPECT_EQ(parse(status_of(first))["txStatus"], "SEEN_ON_NETWORK");
  // The rival was refused but is remembered, so a later status query still finds it. The spend
  // with missing inputs leaves no record and gives 404.
  EXPECT_NE(status_of(rival).body.find("DOUBLE_SPEND"), std::string::npos);
  EXPECT_EQ(status_of(missing).status, 404);
  net.mine();
  EXPECT_EQ(parse(status_of(first))["txStatus"], "MINED");
  // Once mined, a resend reports MINED, although by then the coin it spends is gone.
  EXPECT_EQ(parse(arc(first))["txStatus"], "MINED");
}

TEST_F(routes, ServiceHostDirectoryResolverAndPhoneRecords) {
  signer::key id = signer::key::random();
  std::string pub = signer::hex(id.pubkey);
  // Registered as "Alice" and then looked up as "alice" and "ALICE", so handles compare without
  // regard to case. The domain is compared the same way, but another domain is not served.
  net.register_handle("Alice", pub, address_of(alice), "architect");
  // The last argument is what keeps carol away from the service host's own directory.
  net.register_handle("carol", signer::hex(signer::key::random().pubkey), address_of(bob), "", false, true);

  json ident = parse(net.get(net.host_url("/api/bsvalias/id/alice@veltrio.test")));
  EXPECT_EQ(ident["pubkey"], pub);
  // The fee is absent, not zero, until a phone record has been published.
  EXPECT_FALSE(ident.contains("phoneFee"));
  EXPECT_EQ(parse(net.get(net.host_url("/api/bsvalias/address/ALICE@Veltrio.Test")))["address"], address_of(alice));
  EXPECT_EQ(net.get(net.host_url("/api/bsvalias/address/alice@elsewhere.test")).status, 404);
  EXPECT_EQ(parse(net.get(net.host_url("/api/paymail/quota/" + pub)))["role"], "architect");
  EXPECT_EQ(net.get(net.host_url("/api/paymail/quota/" + std::string(66, '0'))).status, 404);

  // carol lives only at the loopback resolver.
  EXPECT_EQ(net.get(net.host_url("/api/bsvalias/address/carol@veltrio.test")).status, 404);
  EXPECT_EQ(parse(net.get(net.resolver_url("/api/bsvalias/address/carol@veltrio.test")))["address"], address_of(bob));
  EXPECT_EQ(net.get(net.resolver_url("/api/bsvalias/address/alice@veltrio.test")).status, 404);

  // A phone record signed with the identity key is published; one signed by another key is not.
  std::int64_t ts = std::time(nullptr);
  std::string greet = address_of(bob);
  // The signature covers this exact text, so its fields, their order and the separators must agree
  // with the values in the JSON record. One changed value, such as a fee of 8 in place of 7, would
  // make the signature fail.
  std::string text = "VL-PAYMAIL-PHONE|alice|" + pub + "|" + greet + "|7|" + std::to_string(ts);
  json record = {{"alias", "alice"}, {"greetAddress", greet}, {"phoneFee", 7}, {"pubkey", pub},
                 {"sig", id.sign_message(text)}, {"ts", ts}};
  json forged = record;
  // Everything but the signing key is as in the good record, so a refusal can come from the
  // signature alone.
  forged["sig"] = signer::key::random().sign_message(text);
  // Sent before the good record, so the acceptance that follows also shows that a refused attempt
  // does not block the alias.
  auto refused = net.post(net.host_url("/api/paymail/phone"), forged.dump());
  EXPECT_EQ(parse(refused)["ok"], false);
  auto accepted = net.post(net.host_url("/api/paymail/phone"), record.dump());
  EXPECT_EQ(accepted.status, 200);
  EXPECT_NE(accepted.body.find("\"ok\""), std::string::npos);
  EXPECT_EQ(parse(accepted)["ok"], true);
  // The identity is fetched again because publishing changes what this route returns: the fee and
  // greeting address now appear.
  ident = parse(net.get(net.host_url("/api/bsvalias/id/alice@veltrio.test")));
  EXPECT_EQ(ident["phoneFee"], 7);
  EXPECT_EQ(ident["greetAddress"], greet);

  // Profiles name a picture only once one is stored; the picture comes from the service host itself.
  EXPECT_FALSE(parse(net.get(net.host_url("/api/bsvalias/public-profile/alice@veltrio.test"))).contains("avatar"));
  net.admin_post("avatar", {{"handle", "alice"}, {"data_hex", "89504e470d0a1a0a"}});
  json profile = parse(net.get(net.host_url("/api/bsvalias/public-profile/alice@veltrio.test")));
  ASSERT_TRUE(profile["avatar"].is_string());
  EXPECT_EQ(profile["avatar"], net.host_url("/avatars/alice"));
  // The picture is fetched from the URL that the profile gave, so that link is tested too. The
  // body is binary and is turned back into hex to compare it byte for byte.
  std::string picture = net.get(profile["avatar"]).body;
  EXPECT_EQ(signer::hex(signer::bytes(picture.begin(), picture.end())), "89504e470d0a1a0a");
}

TEST_F(routes, InboxOrdinalsAndMakerHost) {
  signer::coin c = funded(alice, 50'000);
  // Bob's single satoshi is output 0 and alice's change is output 1, which the second transaction
  // spends while the first is still pending. Each pays a fee of 9, as in 50'000 - 1 - 49'990.
  auto one = signer::build_signed({c}, {{signer::p2pkh(bob.h160()), 1}, {signer::p2pkh(alice.h160()), 49'990}});
  ASSERT_EQ(net.post(net.host_url("/oi/submit"), txhex_body(one)).status, 200);
  auto two = signer::build_signed({{signer::txid_of(one), 1, 49'990, alice}},
                                  {{signer::p2pkh(bob.h160()), 1}, {signer::p2pkh(alice.h160()), 49'980}});
  ASSERT_EQ(net.post(net.host_url("/oi/submit"), txhex_body(two)).status, 200);
  json inbox = parse(net.get(net.host_url("/oi/oracle/vphone/txids?address=" + address_of(bob) + "&kind=all&limit=20")));
  // Neither payment is mined, so the order has to come from arrival and cannot rest on block
  // height.
  EXPECT_EQ(inbox["txids"], json::array({signer::txid_of(two), signer::txid_of(one)})) << "newest first";
  inbox = parse(net.get(net.host_url("/oi/oracle/vphone/txids?address=" + address_of(bob) + "&kind=all&limit=1")));
  EXPECT_EQ(inbox["txids"].size(), 1u);

  // The ordinals view: unspent outputs, an inscribed one with its origin and data.
  net.admin_post("ordinal", {{"txid", signer::txid_of(two)}, {"vout", 0}, {"data", {{"insc", {{"file", "x"}}}}}});
  json txos = parse(net.get(net.chain_url("/ordinals/api/txos/address/" + address_of(bob) + "/unspent")));
  ASSERT_EQ(txos.size(), 2u);
  // This list runs oldest first, the reverse of the inbox. The plain output has a null origin, and
  // a client must test for that before reading the outpoint, which is written as the txid, an
  // underscore and the output number.
  EXPECT_EQ(txos[0]["txid"], signer::txid_of(one));
  EXPECT_EQ(txos[0]["satoshis"], 1);
  EXPECT_TRUE(txos[0]["origin"].is_null());
  EXPECT_EQ(txos[1]["origin"]["outpoint"], signer::txid_of(two) + "_0");
  EXPECT_TRUE(txos[1]["data"]["insc"].is_object());

  json rate = parse(net.get(net.chain_url("/maker/v-rate.json")));
  EXPECT_EQ(rate["ok"], true);
  // The value is checked for being positive and no more, so the rate can be changed without
  // touching this test.
  EXPECT_GT(rate["gbp"].get<double>(), 0);
  auto page = net.get(net.chain_url("/maker/vphone/"));
  EXPECT_NE(page.body.find("Current build"), std::string::npos);
  EXPECT_NE(page.body.find("Version 0.005"), std::string::npos);
}

TEST_F(routes, FaultsAndCountersPerRoute) {
  std::string a = net.chain_url(woc + "/address/" + address_of(alice) + "/balance");
  // Faults for a route form a queue. The first serves two requests and the second, with no count
  // given, serves one, so the replies are 429, 429, 500 and then the normal 200.
  net.fault("woc_balance", {{"status", 429}, {"count", 2}});
  net.fault("woc_balance", {{"status", 500}, {"body", "boom"}});
  EXPECT_EQ(net.get(a).status, 429);
  EXPECT_EQ(net.get(a).status, 429);
  auto r = net.get(a);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "boom");
  EXPECT_EQ(net.get(a).status, 200) << "faults are used up";
  // Requests answered by a fault are counted like the others: three faults and one normal reply
  // make 4.
  EXPECT_EQ(net.requests("woc_balance"), 4u);
  EXPECT_EQ(net.connections("woc_balance"), 4u) << "each one-shot request came on its own connection";

  net.fault("woc_balance", {{"drop", true}});
  auto dropped = net.get(a);
  // A dropped connection brings no HTTP reply, which the client reports as status 0 with an error
  // text.
  EXPECT_EQ(dropped.status, 0);
  EXPECT_FALSE(dropped.error.empty());
  // A count of 0 means no limit: the fault stays until it is cleared, where a count of 1 would
  // have let the second request through.
  net.fault("woc_balance", {{"status", 503}, {"count", 0}});
  EXPECT_EQ(net.get(a).status, 503);
  EXPECT_EQ(net.get(a).status, 503);
  net.clear_faults("woc_balance");
  EXPECT_EQ(net.get(a).status, 200);
  net.reset_counters();
  EXPECT_EQ(net.requests("woc_balance"), 0u);
  // A fault that the admin interface refuses comes back as an exception, so a mistake in a test's
  // setup cannot pass unnoticed.
  EXPECT_THROW(net.admin_post("fault", {{"route", "x"}, {"status", 42}}), std::runtime_error);
}

TEST(LocalnetInstances, TwoRunAtOnceWithTheirOwnChains) {
  test_support::localnet_options quiet;
  quiet.apply_settings = false;
  test_support::localnet_fixture one(quiet), two(quiet);
  EXPECT_NE(one.chain_port, two.chain_port);
  signer::key k = signer::key::random();
  one.fund(address_of(k), 1000);
  auto url = [&](const test_support::localnet_fixture& n) {
    return n.chain_url("/v1/bsv/main/address/" + address_of(k) + "/balance");
  };
  EXPECT_EQ(parse(one.get(url(one)))["confirmed"], 1000);
  // The second network answers normally with a zero balance for the same address, so the coin
  // exists on the first chain alone.
  EXPECT_EQ(parse(two.get(url(two)))["confirmed"], 0);
  // Each trusts only its own authority.
  EXPECT_EQ(one.get(url(two)).status, 0);
}

TEST(LocalnetInstances, APortInUseIsRefusedNotShared) {
  test_support::localnet_options quiet;
  quiet.apply_settings = false;
  test_support::localnet_fixture one(quiet);
  test_support::localnet_options same = quiet;
  // Hands the second network a port that the first is already listening on.
  same.extra_args = {"--host-port", std::to_string(one.host_port)};
  try {
    // The constructor is expected to throw; reaching the next line means both came up on one port.
    test_support::localnet_fixture two(same);
    ADD_FAILURE() << "a second network took port " << one.host_port << " as well";
  } catch (const std::runtime_error& e) {
    // The message is matched with its address and port, so a start that fails for another reason
    // does not count as a pass.
    EXPECT_NE(std::string(e.what()).find("cannot listen for the service host on 127.0.0.1:" + std::to_string(one.host_port)),
              std::string::npos)
        << e.what();
  }
}

// Connections made while the program cannot accept them wait in the listen queue; past a full queue the kernel
// drops the handshake and the client only retries a second later. The program is held still while they connect.
TEST(LocalnetInstances, ABurstOfConnectionsWaitsInTheListenQueue) {
  test_support::localnet_options quiet;
  quiet.apply_settings = false;
  test_support::localnet_fixture net(quiet);
  constexpr int burst = 20;
  std::vector<int> sockets;
  // The whole process is stopped, so it cannot accept a connection while the burst is made. If
  // this fails the test ends before a socket is opened.
  ASSERT_EQ(::kill(net.pid, SIGSTOP), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(net.chain_port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < burst; ++i) {
    // Non-blocking, so each connect returns at once and all twenty are started together. A
    // blocking connect would wait on the first dropped handshake. If a socket cannot be made the
    // loop stops, and the count at the end comes out short.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockets.push_back(fd);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The handshakes are the kernel's alone; five seconds only bound the wait for those it dropped.
  int connected = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int fd : sockets) {
    // A socket becomes writable when its connect ends, whether it worked or not, so SO_ERROR must
    // also be read and be 0 before it counts as connected.
    pollfd p{fd, POLLOUT, 0};
    // The sockets share one deadline, so the total wait is about five seconds and not five for
    // each. Once time is up the wait is clamped to 0, because a negative timeout would make poll
    // wait forever; sockets that are already connected still count.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) == 1 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
      ++connected;
  }
  ::kill(net.pid, SIGCONT);
  // The program is resumed and the sockets closed before the count is judged, so a failure cannot
  // leave it stopped when the fixture is torn down.
  for (int fd : sockets) ::close(fd);
  EXPECT_EQ(connected, burst);
  // The twenty connections closed without sending a byte, and the program must still serve a
  // normal request after them.
  EXPECT_EQ(net.get(net.chain_url("/v1/bsv/main/chain/info")).status, 200);
}

}  // namespace
