// The service host's five requests: their paths, the parsers of their answers, and both against the local network's
// answers, including its refusals and back-off answers.
#include <atomic>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "phone/clock.hpp"
#include "phone/host_requests.hpp"
#include "phone/web_client.hpp"
#include "support/localnet_fixture.hpp"
#include "tools/independent_signer.hpp"

namespace {

using phone::inbox_answer_kind;
using phone::phone_record;

// Well formed but never funded in these tests, so it passes the path check and also serves as the
// transaction the network does not know.
const std::string txid_a(64, 'a');
// Ends in an upper-case F: both cases of hex digit count as valid, and the id is passed on as it
// was given, without being lowered.
const std::string txid_b = std::string(63, '0') + "F";
const std::string address_a = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";

TEST(HostRequestPaths, NameTheRequestsOnTheServiceHost) {
  // The settings outlive this test, so they are put back at its end. The checks in between are all
  // EXPECT, which carries on after a failure; an ASSERT would return early and leave the made-up
  // host to later tests.
  platform::network_settings saved = platform::current_network();
  platform::network_settings net = saved;
  // The handle paths append this name after the "@", so it is fixed here to keep the expected
  // strings independent of the configured network.
  net.service_host = "veltrio.test";
  platform::set_network_for_tests(net);
  EXPECT_EQ(phone::inbox_query_path(address_a, phone::inbox_query_limit),
            "/oi/oracle/vphone/txids?address=" + address_a + "&kind=all&limit=20");
  EXPECT_EQ(phone::inbox_query_path(address_a, phone::greeting_search_limit),
            "/oi/oracle/vphone/txids?address=" + address_a + "&kind=all&limit=8");
  // The "&" becomes %26 and the "=" becomes %3D, so text inside an address cannot add a second
  // kind parameter to the query.
  EXPECT_EQ(phone::inbox_query_path("1a&kind=x", 20), "/oi/oracle/vphone/txids?address=1a%26kind%3Dx&kind=all&limit=20");
  EXPECT_EQ(phone::tx_document_path(txid_a), "/oi/tx/" + txid_a);
  EXPECT_EQ(phone::tx_document_path(txid_b), "/oi/tx/" + txid_b);
  // One digit short, one too long, the right length with a slash as its last character, and empty.
  // Each gives an empty path instead of a request for something else.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "/", std::string()})
    EXPECT_EQ(phone::tx_document_path(bad), "") << bad;
  EXPECT_EQ(phone::identity_record_path("alice"), "/api/bsvalias/id/alice@veltrio.test");
  EXPECT_EQ(phone::public_profile_path("alice"), "/api/bsvalias/public-profile/alice@veltrio.test");
  // The slash and the space are escaped and the dots stay, so the whole handle remains one path
  // segment and cannot climb to another path.
  EXPECT_EQ(phone::identity_record_path("a/../b c"), "/api/bsvalias/id/a%2F..%2Fb%20c@veltrio.test");
  EXPECT_EQ(std::string(phone::phone_publish_path), "/api/paymail/phone");
  platform::set_network_for_tests(saved);
}

// An "error" member decides the kind whatever its value, even null, and whether it comes before or
// after a list. Without one, "txids" must be an array in a complete top-level object, or the kind
// is none. The last two rows mark the nesting limit: 64 arrays inside the outer object make 65
// levels and are not read, while 63 make 64 and are.
TEST(HostRequestParsers, InboxAnswers) {
  struct inbox_case {
    std::string body;
    inbox_answer_kind kind;
    std::vector<std::string> txids;
  } cases[] = {
      {R"({"txids":[")" + txid_a + R"(",")" + txid_b + R"("]})", inbox_answer_kind::txids, {txid_a, txid_b}},
      {R"({"address":"1x","txids":[]})", inbox_answer_kind::txids, {}},
      // Elements that are not 64 hex digits are left out, the others keep their order.
      {R"({"txids":[7,")" + std::string(63, 'a') + R"(",")" + std::string(64, 'g') + R"(",")" + txid_b + R"(",null]})",
       inbox_answer_kind::txids, {txid_b}},
      {R"({"error":"rate"})", inbox_answer_kind::error, {}},
      {R"({"error":null,"txids":[")" + txid_a + R"("]})", inbox_answer_kind::error, {}},
      {R"({"txids":"nope"})", inbox_answer_kind::none, {}},
      {R"([")" + txid_a + R"("])", inbox_answer_kind::none, {}},
      {"", inbox_answer_kind::none, {}},
      {"<html>busy</html>", inbox_answer_kind::none, {}},
      {R"({"txids":[)", inbox_answer_kind::none, {}},
      // Only the top-level object's own members count; of a repeated member the last one does.
      {R"({"txids":[")" + txid_a + R"("],"error":1})", inbox_answer_kind::error, {}},
      {R"({"more":{"error":1,"txids":[]},"txids":[[")" + txid_a + R"("],{"t":")" + txid_a + R"("},")" + txid_b + R"("]})",
       inbox_answer_kind::txids, {txid_b}},
      {R"({"txids":[")" + txid_a + R"("],"txids":[")" + txid_b + R"("]})", inbox_answer_kind::txids, {txid_b}},
      {R"({"txids":[")" + txid_a + R"("],"txids":null})", inbox_answer_kind::none, {}},
      // A complete answer followed by other bytes reads as the answer; one broken after its list does not read.
      {R"({"txids":[")" + txid_a + R"("]} trailing)", inbox_answer_kind::txids, {txid_a}},
      {R"({"txids":[")" + txid_a + R"("],)", inbox_answer_kind::none, {}},
      {std::string("{\"txids\":[\"") + txid_a + "\"],\"deep\":" + std::string(64, '[') + std::string(64, ']') + "}",
       inbox_answer_kind::none, {}},
      {std::string("{\"txids\":[\"") + txid_a + "\"],\"deep\":" + std::string(63, '[') + std::string(63, ']') + "}",
       inbox_answer_kind::txids, {txid_a}},
  };
  for (const auto& c : cases) {
    phone::inbox_answer a = phone::parse_inbox_answer(c.body);
    EXPECT_EQ(a.kind, c.kind) << c.body;
    // Rows of kind error or none expect an empty list, so the ids in a body that holds both a list
    // and an error must not come through.
    EXPECT_EQ(a.txids, c.txids) << c.body;
  }
}

// The one thing asked of a document is a top-level object whose "vout" is an array. An empty array
// is enough, and the txid is not checked: "x" passes.
TEST(HostRequestParsers, TransactionDocuments) {
  auto doc = phone::parse_tx_document(R"({"txid":"x","vout":[{"n":0}]})");
  // ASSERT rather than EXPECT, because the next line dereferences the optional, which is undefined
  // when it is empty.
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["vout"].size(), 1u);
  EXPECT_TRUE(phone::parse_tx_document(R"({"vout":[]})").has_value());
  for (const char* bad : {"", "{}", R"({"vout":{}})", R"({"vout":null})", R"([{"vout":[]}])", R"({"error":"not found"})",
                          "not json", R"({"vout":[)"})
    EXPECT_FALSE(phone::parse_tx_document(bad).has_value()) << bad;
}

// Only the JSON boolean true under "ok" counts as accepted; 1 and "yes" do not. Other members, a
// null "error" among them, change nothing.
TEST(HostRequestParsers, PublicationAnswers) {
  struct publish_case {
    std::string body;
    bool accepted;
  } cases[] = {
      {R"({"ok":true})", true},
      {R"({"error":null,"ok":true,"x":1})", true},
      {R"({"ok":false,"error":"stale ts"})", false},
      {R"({"ok":"yes"})", false},
      {R"({"ok":1})", false},
      {R"({ok:true})", false},            // ok without its quotes
      {R"({"ok":true)", false},           // cut short before the closing brace
      {R"({"status":"ok"})", false},      // the word in quotes, but no member "ok"
      {R"(["ok",true])", false},
      {R"("ok")", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(phone::parse_publish_answer(c.body), c.accepted) << c.body;
}

// The fraction is cut off before the range is applied: 12.9 gives 12, while 0.5 gives 0 and so
// falls back to 1. A fee of 100 is kept; 0, -3 and 250 become 1. 4294967346 is 2^32 + 50, which
// would pass as 50 if narrowed to 32 bits first. A fee that is a string or null also loses the
// greeting address beside it, whereas a missing fee keeps it.
TEST(HostRequestParsers, IdentityRecords) {
  // The two lengths on either side of the shortest greeting address accepted: 25 characters are
  // dropped and 26 are kept.
  const std::string greet25(25, 'g'), greet26(26, 'g');
  struct record_case {
    std::string body;
    phone_record record;
  } cases[] = {
      {R"({"phoneFee":7,"greetAddress":")" + greet26 + R"("})", {7, greet26}},
      {R"({"pubkey":"02ab"})", {1, ""}},
      {R"({"phoneFee":100})", {100, ""}},
      {R"({"phoneFee":0})", {1, ""}},
      {R"({"phoneFee":250})", {1, ""}},
      {R"({"phoneFee":-3})", {1, ""}},
      {R"({"phoneFee":12.9})", {12, ""}},
      {R"({"phoneFee":0.5})", {1, ""}},
      {R"({"phoneFee":1e300})", {1, ""}},
      {R"({"phoneFee":true})", {1, ""}},
      {R"({"phoneFee":false})", {1, ""}},
      // Out of range is out of range, however it would wrap in 32 bits.
      {R"({"phoneFee":4294967346})", {1, ""}},
      {R"({"phoneFee":18446744073709551615})", {1, ""}},
      {R"({"phoneFee":"12","greetAddress":")" + greet26 + R"("})", {1, ""}},
      {R"({"phoneFee":null,"greetAddress":")" + greet26 + R"("})", {1, ""}},
      {R"({"phoneFee":9,"greetAddress":")" + greet25 + R"("})", {9, ""}},
      {R"({"phoneFee":9,"greetAddress":5})", {9, ""}},
      {R"({"greetAddress":")" + greet26 + R"("})", {1, greet26}},
      {"[]", {1, ""}},
      {"", {1, ""}},
      {"{\"phoneFee\":9", {1, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(phone::parse_identity_record(c.body), c.record) << c.body;
}

// A picture link is given only for a string "avatar" in a top-level object; everything else reads
// as no picture, the empty string.
TEST(HostRequestParsers, PublicProfiles) {
  EXPECT_EQ(phone::parse_public_profile(R"({"avatar":"https://pics.test/a.png","name":"a"})"), "https://pics.test/a.png");
  for (const char* none : {R"({"avatar":7})", R"({"name":"a"})", R"(["avatar"])", "", "nope"})
    EXPECT_EQ(phone::parse_public_profile(none), "") << none;
}

// Requests go to a local network that the fixture owns, and their answers pass through the same
// parsers as in the tables above.
struct host_requests : ::testing::Test {
  test_support::localnet_fixture net;
  // Must stay below net: members are initialised in the order of their declaration, and this one
  // reads net's settings.
  std::string host = net.settings.service_host;
  // A deadline of the test's own, handed to the inbox queries to show that their back-off is kept
  // apart from the shared one.
  std::atomic<std::uint64_t> oracle_backoff_until{0};

  // The host session and the shared deadline are globals that outlive a fixture object, so both
  // are cleared before and after each test. The zero check on the deadline below depends on this.
  void SetUp() override {
    phone::close_host_session();
    phone::backoff_deadline = 0;
  }
  void TearDown() override {
    phone::close_host_session();
    phone::backoff_deadline = 0;
  }
  // Without a deadline argument, a back-off answer is recorded in phone::backoff_deadline, as the
  // end of the first test shows.
  std::string get(const std::string& path, std::atomic<std::uint64_t>* deadline = nullptr) {
    return phone::https_get(host, path, 2500, deadline, 2000);
  }
};

TEST_F(host_requests, InboxQueryAndTransactionDocumentsAgainstTheNetwork) {
  std::string txid = net.fund(address_a, 50'000);
  phone::inbox_answer a = phone::parse_inbox_answer(get(phone::inbox_query_path(address_a, phone::inbox_query_limit), &oracle_backoff_until));
  ASSERT_EQ(a.kind, inbox_answer_kind::txids);
  EXPECT_EQ(a.txids, std::vector<std::string>{txid});

  // The service's refusals, and the answers that ask for a back-off (which reach the parser as nothing).
  EXPECT_EQ(phone::parse_inbox_answer(get(phone::inbox_query_path("not-an-address", 20))).kind, inbox_answer_kind::error);
  // Status 200 with an error body: the kind is read from the body, so a successful status does not
  // hide the refusal.
  net.fault("oi_txids", {{"status", 200}, {"body", R"({"error":"busy"})"}, {"content_type", "application/json"}});
  EXPECT_EQ(phone::parse_inbox_answer(get(phone::inbox_query_path(address_a, 20))).kind, inbox_answer_kind::error);
  for (int status : {429, 503}) {
    // Cleared on each pass, so that the check below proves this status set the deadline and not
    // the 429 before it.
    oracle_backoff_until = 0;
    // Parsed as it stands, this body would give the kind error. The expected none shows that the
    // client withholds the body of a back-off answer.
    net.fault("oi_txids", {{"status", status}, {"body", R"({"error":"slow down"})"}});
    EXPECT_EQ(phone::parse_inbox_answer(get(phone::inbox_query_path(address_a, 20), &oracle_backoff_until)).kind,
              inbox_answer_kind::none);
    EXPECT_GT(oracle_backoff_until.load(), 0u) << status;
  }
  // Both back-offs went to the deadline passed in. This has to be checked before the 503 on the
  // document request below, which does set the shared one.
  EXPECT_EQ(phone::backoff_deadline.load(), 0u);

  auto doc = phone::parse_tx_document(get(phone::tx_document_path(txid)));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["txid"], txid);
  EXPECT_FALSE((*doc)["vout"].empty());
  // The id has 64 hex digits, so the path is not empty and the refusal comes from the network's
  // answer rather than from the path builder.
  EXPECT_FALSE(phone::parse_tx_document(get(phone::tx_document_path(txid_a))).has_value()) << "not found";
  net.fault("oi_tx", {{"status", 503}});
  EXPECT_FALSE(phone::parse_tx_document(get(phone::tx_document_path(txid))).has_value());
  EXPECT_GT(phone::backoff_deadline.load(), 0u);
}

TEST_F(host_requests, PhoneRecordIdentityRecordAndProfileAgainstTheNetwork) {
  signer::key id = signer::key::random();
  std::string pub = signer::hex(id.pubkey);
  net.register_handle("alice", pub, address_a);
  // A registered handle without a published record reads as the default record, the same as the
  // unknown handle further down.
  EXPECT_EQ(phone::parse_identity_record(get(phone::identity_record_path("alice"))), phone_record{})
      << "nothing published yet";

  std::int64_t ts = std::time(nullptr);
  std::string greet = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT";
  // The signature covers this text and not the JSON, so the alias, key, address, fee and time here
  // must equal the members sent in the record. That is why ts is taken once and used in both.
  std::string text = "VL-PAYMAIL-PHONE|alice|" + pub + "|" + greet + "|7|" + std::to_string(ts);
  nlohmann::json record = {{"alias", "alice"}, {"greetAddress", greet}, {"phoneFee", 7},
                           {"pubkey", pub},    {"sig", id.sign_message(text)}, {"ts", ts}};
  nlohmann::json forged = record;
  // Another key signs the same text and every other member is unchanged, so only the signature can
  // be the cause of the refusal.
  forged["sig"] = signer::key::random().sign_message(text);
  EXPECT_FALSE(phone::parse_publish_answer(phone::https_post_json(host, phone::phone_publish_path, forged.dump())));
  EXPECT_FALSE(phone::parse_publish_answer(phone::https_post_json(host, phone::phone_publish_path, "not json")));
  EXPECT_TRUE(phone::parse_publish_answer(phone::https_post_json(host, phone::phone_publish_path, record.dump())));
  // The round trip: the fee of 7 and the address that were published come back through the
  // identity record, not through the publishing answer.
  EXPECT_EQ(phone::parse_identity_record(get(phone::identity_record_path("alice"))), (phone_record{7, greet}));
  EXPECT_EQ(phone::parse_identity_record(get(phone::identity_record_path("nobody"))), phone_record{});
  net.fault("phone_publish", {{"status", 429}, {"body", R"({"ok":false})"}});
  // This is the record that was accepted above, so the refusal is due to the 429 alone.
  EXPECT_FALSE(phone::parse_publish_answer(phone::https_post_json(host, phone::phone_publish_path, record.dump())));

  EXPECT_EQ(phone::parse_public_profile(get(phone::public_profile_path("alice"))), "") << "no picture yet";
  net.admin_post("avatar", {{"handle", "alice"}, {"data_hex", "89504e470d0a1a0a"}});
  std::string avatar = phone::parse_public_profile(get(phone::public_profile_path("alice")));
  // The profile carries a link, which is compared as text with the address the fixture builds; the
  // picture itself is not fetched.
  EXPECT_EQ(avatar, net.host_url("/avatars/alice"));
  EXPECT_EQ(phone::parse_public_profile(get(phone::public_profile_path("nobody"))), "");
}

}  // namespace
