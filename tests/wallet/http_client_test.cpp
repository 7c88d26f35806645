// The wallet engine's HTTP client against the local network over real TLS: error texts, the 429 back-off, kept
// connections, time-outs against dropped connections, the service host's pin, redirects, the body cap and
// certificate checks.
#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/curl_transfer.hpp"
#include "platform/network_settings.hpp"
#include "support/localnet_fixture.hpp"
#include "wallet/http_client.hpp"

namespace {

const std::string dash = "\xE2\x80\x93";

TEST(HttpErrorText, FollowsTheStatusAndTheBody) {
  struct text_case {
    long status;
    std::string body;
    std::string text;
  } cases[] = {
      {429, "slow down", "HTTP 429 " + dash + " WhatsOnChain is rate-limiting. Wait a few seconds and try again."},
      {429, "", "HTTP 429 " + dash + " WhatsOnChain is rate-limiting. Wait a few seconds and try again."},
      {404, "", "HTTP 404"},
      {404, "<html><body>Not here</body></html>", "HTTP 404"},
      {404, "x <HTML>", "HTTP 404"},
      {503, "<!DOCTYPE html>\n<p>down</p>", "HTTP 503"},
      {404, "<!doctype html>", "HTTP 404 " + dash + " <!doctype html>"},  // the test is case-sensitive
      {500, std::string(300, 'e') + "\n", "HTTP 500 " + dash + " " + std::string(120, 'e')},
      {400, " spaced out \r\n \n", "HTTP 400 " + dash + "  spaced out"},
      {400, "\r\n  \n", "HTTP 400 " + dash + " "},
      {302, "moved", "HTTP 302 " + dash + " moved"},
      // A cut that would split a character stops before it.
      {500, std::string(119, 'a') + "\xC3\xA9" + "tail", "HTTP 500 " + dash + " " + std::string(119, 'a')},
  };
  for (const auto& tc : cases) EXPECT_EQ(wallet::http_error_text(tc.status, tc.body), tc.text) << tc.status << " " << tc.body;
}

// A hostile server's bytes reach the status line only as printable text: no escape sequences, bells, line breaks
// or NULs, and valid UTF-8 whatever it sent, still cut at a character boundary.
TEST(HttpErrorText, ShowsOnlyPrintableText) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD for each byte that is not UTF-8
  const std::string head = "HTTP 500 " + dash + " ";
  struct text_case {
    std::string body;
    std::string shown;
  } cases[] = {
      {"\x1b[2J\x1b]0;owned\x07red\x1b[0m\a", " [2J ]0;owned red [0m"},
      {"line one\r\nline two\tend", "line one  line two end"},
      {std::string("before\0after", 12), "before after"},
      {"csi\xC2\x9B" "31m del\x7F", "csi 31m del"},
      {"lines\xE2\x80\xA8" "and\xE2\x80\xA9" "paragraphs", "lines and paragraphs"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9E"},
      {"\xFF\xFEok", bad + bad + "ok"},
      {"overlong \xC0\xAF surrogate \xED\xA0\x80 cut \xE2\x82",
       "overlong " + bad + bad + " surrogate " + bad + bad + bad + " cut " + bad + bad},
      // Only high bytes: shown, not cut to nothing; 40 replacement characters fill the 120 bytes.
      {std::string(300, '\xFF'), [&] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += bad;
         return s;
       }()},
      // A replacement that would straddle the cut is left out whole.
      {std::string(119, 'a') + "\xFF", std::string(119, 'a')},
  };
  for (const auto& tc : cases) EXPECT_EQ(wallet::http_error_text(500, tc.body), head + tc.shown) << tc.body;
}

TEST(HttpPin, NamesTheServiceHostAtItsConfiguredAddressAndPort) {
  platform::network_settings saved = platform::current_network();
  platform::network_settings net = saved;
  net.service_host = "veltrio.test";
  net.service_host_ipv4 = "192.0.2.7";
  net.service_host_port = 40123;
  platform::set_network_for_tests(net);
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  auto entries = [](curl_slist* list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) out.push_back(list->data);
    return out;
  };
  const std::vector<std::string> pinned = {"veltrio.test:40123:192.0.2.7", "www.veltrio.test:40123:192.0.2.7"};
  for (const char* url : {"https://veltrio.test:40123/oi/submit", "https://127.0.0.1:1/tx?host=veltrio.test",
                          "https://example.invalid/veltrio.test/x"}) {
    curl_slist* list = wallet::pin_service_host_resolve(handle, url);
    EXPECT_EQ(entries(list), pinned) << url;
    curl_slist_free_all(list);
  }
  EXPECT_EQ(wallet::pin_service_host_resolve(handle, "https://Veltrio.Test:40123/oi/submit"), nullptr);
  EXPECT_EQ(wallet::pin_service_host_resolve(handle, "https://vel"), nullptr);
  EXPECT_EQ(wallet::pin_service_host_resolve(nullptr, "https://veltrio.test/"), nullptr);
  curl_easy_cleanup(handle);
  platform::set_network_for_tests(saved);
}

struct http_client : ::testing::Test {
  test_support::localnet_fixture net;
  std::vector<int> slept;
  std::string body, error;
  // Any valid address will do for the balance route, which the faults below take over.
  std::string balance_url = net.chain_url("/v1/bsv/main/address/1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH/balance");

  void SetUp() override {
    static std::vector<int>* record = nullptr;
    record = &slept;
    wallet::http_test_hooks::sleep_ms = [](int ms) { record->push_back(ms); };
  }
  void TearDown() override { wallet::http_test_hooks::sleep_ms = nullptr; }
};

TEST_F(http_client, GetErrorTextsAndEmptySuccess) {
  EXPECT_TRUE(wallet::http_get(balance_url, body, error, 8));
  EXPECT_EQ(body, R"({"confirmed":0,"unconfirmed":0})");
  EXPECT_EQ(error, "");

  struct status_case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {404, "Not Found", "HTTP 404 " + dash + " Not Found"},
      {404, "<html><body><h1>404</h1></body></html>", "HTTP 404"},
      {500, std::string(300, 'z') + "\n", "HTTP 500 " + dash + " " + std::string(120, 'z')},
  };
  for (const auto& tc : cases) {
    net.fault("woc_balance", {{"status", tc.status}, {"body", tc.body}});
    EXPECT_FALSE(wallet::http_get(balance_url, body, error, 8));
    EXPECT_EQ(error, tc.error);
    EXPECT_EQ(body, tc.body) << "the body of the failed attempt is kept";
  }
  // The explorer's own answer for a transaction it does not know.
  EXPECT_FALSE(wallet::http_get(net.chain_url("/v1/bsv/main/tx/" + std::string(64, 'a') + "/hex"), body, error, 8));
  EXPECT_EQ(error.rfind("HTTP 404", 0), 0u) << error;

  net.fault("woc_balance", {{"status", 204}, {"body", ""}});
  error = "stale";
  EXPECT_TRUE(wallet::http_get(balance_url, body, error, 8));
  EXPECT_EQ(body, "");
  EXPECT_EQ(error, "");
  EXPECT_TRUE(slept.empty());
}

TEST_F(http_client, BacksOffOnRateLimitsOnly) {
  net.fault("woc_balance", {{"status", 429}, {"count", 4}});
  EXPECT_FALSE(wallet::http_get(balance_url, body, error, 8));
  EXPECT_EQ(error, wallet::http_rate_limited_text);
  EXPECT_EQ(slept, (std::vector<int>{400, 800, 1600}));
  EXPECT_EQ(net.requests("woc_balance"), 4u);

  slept.clear();
  net.reset_counters();
  net.fault("woc_balance", {{"status", 429}});
  EXPECT_TRUE(wallet::http_get(balance_url, body, error, 8));
  EXPECT_EQ(slept, std::vector<int>{400});
  EXPECT_EQ(net.requests("woc_balance"), 2u);

  // POSTs: one attempt never sleeps; two attempts sleep once between two 429s.
  std::string txs = net.chain_url("/v1/bsv/main/txs");
  slept.clear();
  net.reset_counters();
  net.fault("woc_txs", {{"status", 429}, {"count", 3}});
  EXPECT_FALSE(wallet::http_post_json(txs, R"({"txids":[]})", body, error, 25, 1));
  EXPECT_EQ(error, wallet::http_rate_limited_text);
  EXPECT_TRUE(slept.empty());
  EXPECT_FALSE(wallet::http_post_json(txs, R"({"txids":[]})", body, error, 25, 2));
  EXPECT_EQ(slept, std::vector<int>{400});
  EXPECT_EQ(net.requests("woc_txs"), 3u);
  EXPECT_TRUE(wallet::http_post_json(txs, R"({"txids":[]})", body, error, 25, 2));
  EXPECT_EQ(body, "[]");

  // A server error is not retried.
  slept.clear();
  net.reset_counters();
  net.fault("woc_balance", {{"status", 503}});
  EXPECT_FALSE(wallet::http_get(balance_url, body, error, 8));
  EXPECT_EQ(net.requests("woc_balance"), 1u);
  EXPECT_TRUE(slept.empty());
}

TEST_F(http_client, KeptSessionReusesOneConnection) {
  net.fault("submit", {{"status", 200}, {"body", R"({"ok":true})"}, {"count", 0}});
  std::string url = net.host_url("/oi/submit");
  wallet::http_session session;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(wallet::http_post_json_keepalive(session, url, R"({"txhex":"00"})", body, error, 6)) << error;
    EXPECT_EQ(body, R"({"ok":true})");
  }
  EXPECT_EQ(net.requests("submit"), 3u);
  EXPECT_EQ(net.connections("submit"), 1u);
  // A large submission carries the agent and the content type, and no "Expect: 100-continue" of libcurl's own.
  std::string large = R"({"txhex":")" + std::string(1100000, 'a') + R"("})";
  EXPECT_TRUE(wallet::http_post_json_keepalive(session, url, large, body, error, 6)) << error;
  auto headers = net.counters()["routes"]["submit"]["last_headers"];
  EXPECT_EQ(headers["user-agent"], wallet::http_user_agent);
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_FALSE(headers.contains("expect"));
  EXPECT_EQ(net.connections("submit"), 1u);
  EXPECT_NE(session.resolve_list, nullptr) << "pinned on the first post";

  // One-shot posts open a connection each.
  net.reset_counters();
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(wallet::http_post_json(url, R"({"txhex":"00"})", body, error, 6, 1));
  EXPECT_EQ(net.connections("submit"), 2u);

  // A refusal of the service is an answer, not a broken connection: the session stays.
  net.clear_faults("submit");
  net.fault("submit", {{"status", 500}, {"body", "busy"}});
  CURL* before = session.handle;
  EXPECT_FALSE(wallet::http_post_json_keepalive(session, url, "{}", body, error, 6));
  EXPECT_EQ(error, "HTTP 500 " + dash + " busy");
  EXPECT_EQ(session.handle, before);
  wallet::close_http_session(session);
}

// GETs (and look-up posts) set up a kept handle as a new one: the chain host polled every few seconds answers over
// one open connection, and a kept connection that the server closed is replaced without the caller noticing.
TEST_F(http_client, GetsReuseAKeptConnectionAndOutliveItsClose) {
  platform::close_kept_handles();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(wallet::http_get(balance_url, body, error, 8)) << error;
    EXPECT_EQ(body, R"({"confirmed":0,"unconfirmed":0})");
  }
  EXPECT_EQ(net.requests("woc_balance"), 3u);
  EXPECT_EQ(net.connections("woc_balance"), 1u);
  EXPECT_EQ(platform::kept_handle_count(), 1u);

  // The server drops the kept connection as the next request arrives: libcurl sends it again, once, on a new
  // connection, and the caller gets the answer.
  net.fault("woc_balance", {{"drop", true}});
  EXPECT_TRUE(wallet::http_get(balance_url, body, error, 8)) << error;
  EXPECT_EQ(body, R"({"confirmed":0,"unconfirmed":0})");
  EXPECT_EQ(net.connections("woc_balance"), 2u);
  EXPECT_TRUE(slept.empty());

  // A batch look-up post takes the same open connection; a broadcast-style post opens its own.
  auto chain_connections = [&] { return net.counters()["listeners"]["chain"]["connections"].get<std::uint64_t>(); };
  const std::uint64_t before = chain_connections();
  const std::string txs_url = net.chain_url("/v1/bsv/main/txs");
  EXPECT_TRUE(wallet::http_post_json(txs_url, R"({"txids":[]})", body, error, 8, 1, true)) << error;
  EXPECT_EQ(chain_connections(), before);
  EXPECT_TRUE(wallet::http_post_json(txs_url, R"({"txids":[]})", body, error, 8, 1)) << error;
  EXPECT_EQ(chain_connections(), before + 1);

  // Handles made under other network settings (another authority or pin) are not lent again.
  platform::network_settings changed = platform::current_network();
  const platform::network_settings saved = changed;
  changed.service_host_ipv4 = "127.0.0.2";
  platform::set_network_for_tests(changed);
  {
    platform::kept_handle other;
    EXPECT_TRUE(other);
    EXPECT_EQ(platform::kept_handle_count(), 0u) << "the handle of the other settings was cleaned up";
  }
  platform::set_network_for_tests(saved);
  platform::close_kept_handles();
}

TEST_F(http_client, TimeOutKeepsTheSessionAResetEmptiesIt) {
  std::string url = net.host_url("/oi/submit");
  net.fault("submit", {{"status", 200}, {"body", R"({"ok":true})"}, {"count", 0}});
  wallet::http_session session;
  ASSERT_TRUE(wallet::http_post_json_keepalive(session, url, "{}", body, error, 6)) << error;
  CURL* handle = session.handle;
  curl_slist* pin = session.resolve_list;

  net.clear_faults("submit");
  net.fault("submit", {{"delay_ms", 2500}, {"status", 200}, {"body", R"({"ok":true})"}});
  net.fault("submit", {{"status", 200}, {"body", R"({"ok":true})"}, {"count", 0}});
  bool timed_out = false;
  EXPECT_FALSE(wallet::http_post_json_keepalive(session, url, "{}", body, error, 1, &timed_out));
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(error, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
  EXPECT_EQ(session.handle, handle) << "a time-out keeps the handle";
  EXPECT_EQ(session.resolve_list, pin);
  EXPECT_TRUE(wallet::http_post_json_keepalive(session, url, "{}", body, error, 6, &timed_out)) << error;
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(session.handle, handle);

  // libcurl silently retries a request once when a kept connection closes before any answer (it cannot tell that
  // from an idle close), so the connection breaks twice.
  net.clear_faults("submit");
  net.fault("submit", {{"drop", true}, {"count", 2}});
  net.fault("submit", {{"status", 200}, {"body", R"({"ok":true})"}, {"count", 0}});
  EXPECT_FALSE(wallet::http_post_json_keepalive(session, url, "{}", body, error, 6, &timed_out));
  EXPECT_FALSE(timed_out);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(session.handle, nullptr) << "a broken connection empties the session";
  EXPECT_EQ(session.resolve_list, nullptr);
  EXPECT_TRUE(wallet::http_post_json_keepalive(session, url, "{}", body, error, 6)) << error;
  EXPECT_NE(session.handle, nullptr);
  EXPECT_NE(session.resolve_list, nullptr) << "pinned again";
  wallet::close_http_session(session);

  // Nothing listening: the post fails at once and leaves the session empty.
  platform::network_settings closed = net.settings;
  closed.service_host_port = 1;
  platform::set_network_for_tests(closed);
  EXPECT_FALSE(wallet::http_post_json_keepalive(session, "https://veltrio.test:1/oi/submit", "{}", body, error, 2, &timed_out));
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(session.handle, nullptr);
}

TEST_F(http_client, PinReachesTheServiceHostByNameAndItsWwwName) {
  // The name has no DNS entry; only the pin to the configured address and port can reach it.
  net.register_handle("alice", "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
                      "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
  for (const std::string& host : {std::string("veltrio.test"), std::string("www.veltrio.test")}) {
    std::string url = "https://" + host + ":" + std::to_string(net.host_port) + "/api/bsvalias/id/alice@veltrio.test";
    EXPECT_TRUE(wallet::http_get(url, body, error, 8)) << host << ": " << error;
    EXPECT_NE(body.find("0279be66"), std::string::npos);
  }
}

TEST_F(http_client, RedirectsHttpsOnlyAtMostFive) {
  std::string target = net.chain_url("/v1/bsv/main/chain/info");
  net.fault("woc_balance", {{"status", 302}, {"location", target}});
  EXPECT_TRUE(wallet::http_get(balance_url, body, error, 8)) << error;
  EXPECT_NE(body.find("\"blocks\""), std::string::npos);

  // Plain http is refused before any request goes out, whether asked for or redirected to.
  std::string plain = "http://127.0.0.1:" + std::to_string(net.chain_port) + "/v1/bsv/main/chain/info";
  net.fault("woc_balance", {{"status", 302}, {"location", plain}});
  EXPECT_FALSE(wallet::http_get(balance_url, body, error, 8));
  EXPECT_EQ(error, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
  EXPECT_FALSE(wallet::http_post_json(plain, "{}", body, error, 8, 1));
  EXPECT_EQ(error, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));

  net.reset_counters();
  net.fault("woc_balance", {{"status", 302}, {"location", balance_url}, {"count", 0}});
  EXPECT_FALSE(wallet::http_get(balance_url, body, error, 8));
  EXPECT_EQ(error, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
  EXPECT_EQ(net.requests("woc_balance"), 6u) << "the first request and five redirects";

  // POSTs follow nothing: a redirect is a failed post.
  net.fault("woc_txs", {{"status", 307}, {"location", target}, {"body", ""}});
  EXPECT_FALSE(wallet::http_post_json(net.chain_url("/v1/bsv/main/txs"), "{}", body, error, 8, 1));
  EXPECT_EQ(error, "HTTP 307");
}

TEST_F(http_client, BodiesAreCappedNotCut) {
  net.fault("woc_balance", {{"status", 200}, {"body", "b"}, {"repeat", wallet::http_body_cap}});
  EXPECT_TRUE(wallet::http_get(balance_url, body, error, 20)) << error;
  EXPECT_EQ(body.size(), wallet::http_body_cap);
  net.fault("woc_balance", {{"status", 200}, {"body", "b"}, {"repeat", wallet::http_body_cap + 1}});
  EXPECT_FALSE(wallet::http_get(balance_url, body, error, 20));
  EXPECT_EQ(error, wallet::http_too_large_text);
}

TEST_F(http_client, CertificatesAreAlwaysChecked) {
  // Without the network's own authority, its certificate comes from an unknown issuer.
  platform::network_settings untrusting = net.settings;
  untrusting.ca_file.clear();
  platform::set_network_for_tests(untrusting);
  const std::string refused = curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_FALSE(wallet::http_get(balance_url, body, error, 8));
  EXPECT_EQ(error, refused);
  wallet::http_session session;
  EXPECT_FALSE(wallet::http_post_json_keepalive(session, net.host_url("/oi/submit"), "{}", body, error, 6));
  EXPECT_EQ(error, refused);
  EXPECT_EQ(session.handle, nullptr);
  EXPECT_EQ(net.requests("woc_balance"), 0u) << "nothing reached the server";
  EXPECT_EQ(net.requests("submit"), 0u);

  // The right authority and the right address and port, under a name the certificate does not carry.
  platform::network_settings renamed = net.settings;
  renamed.service_host = "other.test";
  platform::set_network_for_tests(renamed);
  EXPECT_FALSE(wallet::http_get("https://other.test:" + std::to_string(net.host_port) + "/api/bsvalias/id/alice@other.test",
                                body, error, 8));
  EXPECT_EQ(error, refused);
  EXPECT_EQ(net.requests("bsvalias_id"), 0u);
}

// A one-shot GET gets at least 2 s whatever its caller asks: an answer that takes 1.5 s arrives for a caller that
// asked for 1 s.
TEST_F(http_client, GetTimeOutHasAFloorOfTwoSeconds) {
  net.fault("woc_balance", {{"delay_ms", 1500}, {"status", 200}, {"body", "late"}});
  EXPECT_TRUE(wallet::http_get(balance_url, body, error, 1)) << error;
  EXPECT_EQ(body, "late");
}

// A server that takes the connection but never answers the TLS handshake: one-shot requests give up after the
// 8 s connect time-out, long before the 60 s their callers allow the whole transfer.
TEST_F(http_client, OneShotRequestsGiveUpConnectingAfterEightSeconds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/tx";

  auto post = std::async(std::launch::async, [&] {
    std::string response, post_error;
    const bool ok = wallet::http_post_json(url, "{}", response, post_error, 60, 1);
    return std::make_pair(ok, post_error);
  });
  // Far short of the 60 s, with room for a slow machine; closing the listener ends a request that would hang on.
  const bool ended = post.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::close(listener);
  const auto [ok, post_error] = post.get();
  EXPECT_TRUE(ended) << "the connect time-out did not end the request";
  EXPECT_FALSE(ok);
  EXPECT_EQ(post_error, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
}

}  // namespace
