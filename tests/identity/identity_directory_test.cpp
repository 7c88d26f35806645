// The identity directory against the local network's service host: one request per handle per 30 minutes, the
// answer shapes it reads, the foreign-domain rule, the encoding of odd handles, and the refusals of its transport.
#include "identity/identity_directory.hpp"

#include <gtest/gtest.h>

#include <secp256k1.h>

#include "identity/paymail_http.hpp"
#include "support/localnet_fixture.hpp"
#include "tools/independent_signer.hpp"
#include "wallet/address.hpp"
#include "wallet/http_client.hpp"
#include "wallet/service_host.hpp"

namespace {

using nlohmann::json;

// The directory's time in nanoseconds, moved by hand. Thirty minutes are 1800 times 1'000'000'000.
std::int64_t fake_now = 0;
std::int64_t fake_clock() { return fake_now; }

// Turns the 33-byte compressed key into its 65-byte form, 130 hex digits beginning with 04.
// Parsing and serialising need no context of their own, so the static one will do.
std::string uncompressed_hex(const signer::key& k) {
  secp256k1_pubkey parsed;
  EXPECT_EQ(secp256k1_ec_pubkey_parse(secp256k1_context_static, &parsed, k.pubkey.data(), 33), 1);
  signer::bytes full(65);
  std::size_t n = 65;
  secp256k1_ec_pubkey_serialize(secp256k1_context_static, full.data(), &n, &parsed, SECP256K1_EC_UNCOMPRESSED);
  return signer::hex(full);
}

// Registers alice with a fresh random key for each test and puts the directory on the fake clock.
// The key cache outlives a fixture, so it is emptied at both ends; a key left by an earlier test
// would otherwise be served without a request.
struct directory : ::testing::Test {
  test_support::temp_home home;
  test_support::localnet_fixture net;
  signer::key alice = signer::key::random();
  // Built from alice, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string alice_pub = signer::hex(alice.pubkey);

  void SetUp() override {
    identity::test_hooks::clear_pki_cache();
    fake_now = 1'000'000'000'000;
    identity::test_hooks::pki_clock = fake_clock;
    net.register_handle("alice", alice_pub, wallet::address_from_pubkey(alice_pub));
  }
  void TearDown() override {
    // Takes the fake clock out again, so that later tests in the same process do not run on a time
    // that stands still.
    identity::test_hooks::pki_clock = nullptr;
    identity::test_hooks::clear_pki_cache();
  }
  std::uint64_t asked() const { return net.requests("bsvalias_id"); }
  // Replaces the answer to the next request; the one after it gets the registered handle's answer
  // again.
  void answer_once(const std::string& body) {
    net.fault("bsvalias_id", {{"status", 200}, {"body", body}, {"content_type", "application/json"}});
  }
};

TEST_F(directory, OneRequestPerHandleWithinThirtyMinutes) {
  // All three spellings, and the paymail at the service's own domain, share one cache entry, so
  // the first call alone goes out.
  EXPECT_EQ(identity::pki_pubkey("Alice", ""), alice_pub);
  EXPECT_EQ(identity::pki_pubkey("alice", ""), alice_pub);
  EXPECT_EQ(identity::pki_pubkey(" @alice  ", "alice@veltrio.test"), alice_pub);
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(net.counters()["routes"]["bsvalias_id"]["last_target"], "/api/bsvalias/id/alice@veltrio.test");

  // One second short of the limit, the entry is still served.
  fake_now += 1799LL * 1'000'000'000;
  EXPECT_EQ(identity::pki_pubkey("alice", ""), alice_pub);
  EXPECT_EQ(asked(), 1u);
  // The limit itself already counts as stale: an entry is good for less than 1800 s, not for 1800
  // s inclusive.
  fake_now += 1'000'000'000;  // 1800 s after the fetch
  EXPECT_EQ(identity::pki_pubkey("alice", ""), alice_pub);
  EXPECT_EQ(asked(), 2u);

  // A stale entry whose refresh fails is neither served nor dropped: the next call asks again.
  fake_now += 1800LL * 1'000'000'000;
  net.fault("bsvalias_id", {{"status", 500}});
  EXPECT_EQ(identity::pki_pubkey("alice", ""), "");
  EXPECT_EQ(identity::pki_pubkey("alice", ""), alice_pub);
  // Two requests from before, the one that failed and the one that succeeded after it.
  EXPECT_EQ(asked(), 4u);
}

TEST_F(directory, FailuresAreNotCached) {
  EXPECT_EQ(identity::pki_pubkey("nobody", ""), "");
  EXPECT_EQ(identity::pki_pubkey("nobody", ""), "");
  // An unknown handle is asked for again on each call, so a handle registered later is found at
  // once.
  EXPECT_EQ(asked(), 2u);
  answer_once("");
  EXPECT_EQ(identity::pki_pubkey("alice", ""), "");
  answer_once("not json");
  EXPECT_EQ(identity::pki_pubkey("alice", ""), "");
  EXPECT_EQ(identity::pki_pubkey("alice", ""), alice_pub);
  // Two for nobody, then three for alice: the empty body, the text that is not JSON and the good
  // answer. Neither bad body kept the good one from being fetched.
  EXPECT_EQ(asked(), 5u);
  // Nothing is left of these names after trimming, and the call returns before any request.
  EXPECT_EQ(identity::pki_pubkey("  ", ""), "");
  EXPECT_EQ(identity::pki_pubkey("@", ""), "");
  EXPECT_EQ(asked(), 5u);
}

TEST_F(directory, AnswerShapes) {
  signer::key other = signer::key::random();
  const std::string other_pub = signer::hex(other.pubkey);
  // A text in pubkey takes precedence even when it is empty, while a value of another type falls
  // back to publicKey. Uncompressed keys, with or without 0X, come out compressed. 04 with 128
  // ones has the right length but is no valid key, and a key without its first two digits lacks
  // the prefix byte.
  const struct {
    json body;
    std::string expected;
  } cases[] = {
      {{{"publicKey", other_pub}}, other_pub},
      {{{"pubkey", 5}, {"publicKey", other_pub}}, other_pub},
      {{{"pubkey", ""}, {"publicKey", other_pub}}, ""},
      {{{"pubkey", uncompressed_hex(other)}}, other_pub},
      {{{"pubkey", "0X" + uncompressed_hex(other)}}, other_pub},
      {{{"pubkey", "04" + std::string(128, '1')}}, ""},
      {{{"pubkey", other_pub.substr(2)}}, ""},
      {{{"pubkey", "zz"}}, ""},
      {json::array({other_pub}), ""},
  };
  for (const auto& c : cases) {
    // Without this, a key accepted in one case would be served in the next, and the prepared
    // answer would wait for a later request.
    identity::test_hooks::clear_pki_cache();
    answer_once(c.body.dump());
    EXPECT_EQ(identity::pki_pubkey("alice", ""), c.expected) << c.body.dump();
  }
}

TEST_F(directory, ForeignDomainsAndPaymailSplitting) {
  // The paymail names the same handle at a foreign domain, so this service cannot vouch for it and
  // is not asked. The second call shows that spaces and the $ are removed before the names are
  // compared.
  EXPECT_EQ(identity::pki_pubkey("alice", "Alice@Elsewhere.test"), "");
  EXPECT_EQ(identity::pki_pubkey("alice", " $alice @elsewhere.test"), "");
  EXPECT_EQ(asked(), 0u);
  // Another name at a foreign domain, or a paymail that does not split, plays no part.
  EXPECT_EQ(identity::pki_pubkey("alice", "carol@elsewhere.test"), alice_pub);
  // Emptied before each call so that the result has to come from a request, which the total of
  // three confirms.
  identity::test_hooks::clear_pki_cache();
  EXPECT_EQ(identity::pki_pubkey("alice", "@alice"), alice_pub);
  identity::test_hooks::clear_pki_cache();
  EXPECT_EQ(identity::pki_pubkey("alice", "alice@"), alice_pub);
  EXPECT_EQ(asked(), 3u);

  // The first @ after trimming divides the text, so \"bob@a@b\" gives the domain \"a@b\". If
  // either side is empty, both results are.
  const std::tuple<std::string, std::string, std::string> splits[] = {
      {"bob@a.test", "bob", "a.test"}, {" bob@a@b ", "bob", "a@b"}, {"@bob", "", ""}, {"bob@", "", ""}, {"bob", "", ""},
  };
  for (const auto& [text, alias, domain] : splits) {
    // Filled beforehand to show that a failed split clears both outputs.
    std::string a = "x";
    std::string d = "x";
    identity::split_paymail(text, a, d);
    EXPECT_EQ(a, alias) << text;
    EXPECT_EQ(d, domain) << text;
  }
}

TEST_F(directory, OddHandlesAreEncodedInOneSegment) {
  // Left as they are, the slash would add a path segment and the question mark would start a
  // query. The @ before the domain stays unencoded.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b?c", "/api/bsvalias/id/a%2Fb%3Fc@veltrio.test"},
      {"../x", "/api/bsvalias/id/..%2Fx@veltrio.test"},
      {"50%", "/api/bsvalias/id/50%25@veltrio.test"},
      {"a\x01z b", "/api/bsvalias/id/a%01z%20b@veltrio.test"},
  };
  for (const auto& [handle, target] : cases) {
    // None of these handles is registered, so the result is empty; what counts is the path that
    // was asked for.
    EXPECT_EQ(identity::pki_pubkey(handle, ""), "");
    EXPECT_EQ(net.counters()["routes"]["bsvalias_id"]["last_target"], target) << handle;
  }
}

TEST_F(directory, MatchesTheDirectoryKeyInAnyForm) {
  std::string upper = uncompressed_hex(alice);
  // The cast to unsigned char keeps the argument of toupper in its permitted range.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(identity::pubkey_matches_pki("alice", alice_pub, ""));
  // Surrounding spaces, the 0X prefix, capital digits and the uncompressed form all reduce to the
  // same compressed key before the comparison.
  EXPECT_TRUE(identity::pubkey_matches_pki("@Alice", " 0X" + upper + " ", ""));
  EXPECT_FALSE(identity::pubkey_matches_pki("alice", signer::hex(signer::key::random().pubkey), ""));
  EXPECT_FALSE(identity::pubkey_matches_pki("alice", "xyz", ""));
  // Without a key from the directory nothing matches, whatever key is offered.
  EXPECT_FALSE(identity::pubkey_matches_pki("nobody", alice_pub, ""));
  // The key of alice is in the cache by now, yet the foreign paymail still prevents a match.
  EXPECT_FALSE(identity::pubkey_matches_pki("alice", alice_pub, "alice@elsewhere.test"));
}

TEST_F(directory, TransportRefusesPlainRedirectsTooManyRedirectsAndOversizedReplies) {
  const std::string url = wallet::service_host::identity_url("alice");
  json reply;
  std::string error;

  // The redirect leads from https to plain http. It is refused for its scheme, and reply is left
  // null.
  net.fault("bsvalias_id", {{"status", 302}, {"location", "http://veltrio.test:1/api/bsvalias/id/alice@veltrio.test"}});
  EXPECT_FALSE(identity::pinned_http_get_json(url, reply, error));
  EXPECT_EQ(error, identity::paymail_error_not_https);
  EXPECT_TRUE(reply.is_null());

  // The first request and five followed redirects make six requests, all answered with 302; the
  // sixth redirect is one too many.
  net.fault("bsvalias_id", {{"status", 302}, {"location", url}, {"count", 6}});
  EXPECT_FALSE(identity::pinned_http_get_json(url, reply, error));
  EXPECT_EQ(error, identity::paymail_error_redirects);
  // Drops whatever may remain of the six, so that the next count starts from exactly five.
  net.clear_faults("bsvalias_id");
  // Five redirects are followed.
  net.fault("bsvalias_id", {{"status", 302}, {"location", url}, {"count", 5}});
  EXPECT_TRUE(identity::pinned_http_get_json(url, reply, error)) << error;
  EXPECT_EQ(reply["pubkey"], alice_pub);

  // 16385 repeats of 1024 spaces make 16 MiB and 1 KiB.
  net.fault("bsvalias_id", {{"status", 200}, {"body", std::string(1024, ' ')}, {"repeat", (16 << 10) + 1}});
  EXPECT_FALSE(identity::pinned_http_get_json(url, reply, error));
  EXPECT_EQ(error, wallet::http_too_large_text);

  std::string body;
  // Here the status is reported as text. The fault covers this one request, so the next one
  // succeeds.
  net.fault("bsvalias_id", {{"status", 404}});
  EXPECT_FALSE(identity::paymail_http_get(url, body, error));
  EXPECT_EQ(error, "HTTP 404");
  // No agent of its own is announced.
  EXPECT_TRUE(identity::paymail_http_get(url, body, error));
  EXPECT_FALSE(net.counters()["routes"]["bsvalias_id"]["last_headers"].contains("user-agent"));
}

}  // namespace
