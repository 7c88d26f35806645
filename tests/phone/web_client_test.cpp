// The phone's HTTPS client against the local network over real TLS: time-out floors, back-off deadlines, bodies of
// every status, the two kept service-host connections, the body cuts, the update page and certificate checks.
#include <atomic>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "phone/clock.hpp"
#include "phone/web_client.hpp"
#include "support/localnet_fixture.hpp"

namespace {

using phone::phase_timeouts;

const std::string some_address = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";

TEST(WebClientRules, TimeOutFloorsAndBackOffDeadlines) {
  struct floor_case {
    phase_timeouts got, expected;
  } floors[] = {
      {phone::host_session_timeouts(300), {800, 800, 800, 800}},
      {phone::host_session_timeouts(2500), {800, 800, 2500, 2500}},
      {phone::host_session_timeouts(8000), {800, 800, 8000, 8000}},
      {phone::other_host_timeouts(1000), {1500, 1500, 1500, 1500}},
      {phone::other_host_timeouts(20000), {20000, 20000, 20000, 20000}},
      {phone::post_timeouts(), {4000, 4000, 8000, 8000}},
      {phone::update_page_timeouts(), {8000, 8000, 15000, 15000}},
  };
  for (const auto& c : floors)
    EXPECT_EQ(c.got, c.expected) << c.expected.resolve << " " << c.expected.send;

  struct backoff_case {
    std::uint32_t backoff;
    std::uint64_t deadline;
  } backoffs[] = {{0, 6000}, {500, 6000}, {1000, 6000}, {2000, 7000}, {8000, 13000}};
  for (const auto& c : backoffs) EXPECT_EQ(phone::backoff_deadline_after(5000, c.backoff), c.deadline) << c.backoff;
}

struct web_client : ::testing::Test {
  test_support::localnet_fixture net;
  std::string host = net.settings.service_host;
  std::string chain = "127.0.0.1:" + std::to_string(net.chain_port);
  std::string inbox_path = "/oi/oracle/vphone/txids?address=" + some_address + "&kind=all&limit=20";
  std::string balance_path = "/v1/bsv/main/address/" + some_address + "/balance";

  void SetUp() override {
    phone::close_host_session();
    phone::backoff_deadline = 0;
    phone::test_clock_start(50'000, 1'800'000'000);
  }
  void TearDown() override {
    phone::test_clock_stop();
    phone::close_host_session();
    phone::backoff_deadline = 0;
  }
  std::uint64_t host_connections() const { return net.counters()["listeners"]["host"]["connections"].get<std::uint64_t>(); }
};

TEST_F(web_client, ServiceHostRequestsShareTheKeptConnectionAndSayWhoTheyAre) {
  for (int i = 0; i < 3; ++i) {
    std::string body = phone::https_get(host, inbox_path, 2500, nullptr, 2000);
    EXPECT_NE(body.find("\"txids\""), std::string::npos) << body;
  }
  EXPECT_EQ(net.requests("oi_txids"), 3u);
  EXPECT_EQ(net.connections("oi_txids"), 1u);
  EXPECT_NE(phone::host_session[0].handle, nullptr);
  EXPECT_EQ(phone::host_session[1].handle, nullptr) << "slot 1 serves only its own callers";
  auto headers = net.counters()["routes"]["oi_txids"]["last_headers"];
  EXPECT_EQ(headers["user-agent"], phone::web_user_agent);
  EXPECT_FALSE(headers.contains("accept")) << headers.dump();

  // A time-out below the floor still waits 800 ms for the answer.
  net.fault("oi_txids", {{"delay_ms", 500}});
  EXPECT_NE(phone::host_session_get(inbox_path, 300, nullptr, 2000, 0).find("\"txids\""), std::string::npos);

  // The service host spelled in other capitals is another host to the client: handles of its own, a new
  // connection, the same answer.
  std::string mixed = "Veltrio.Test";
  ASSERT_EQ(host, "veltrio.test");
  EXPECT_NE(phone::https_get(mixed, inbox_path, 2500, nullptr, 2000).find("\"txids\""), std::string::npos);
  EXPECT_EQ(net.connections("oi_txids"), 2u);
  EXPECT_NE(phone::https_get(host, inbox_path, 2500, nullptr, 2000).find("\"txids\""), std::string::npos);
  EXPECT_EQ(net.connections("oi_txids"), 2u) << "slot 0 kept its connection";
}

TEST_F(web_client, BackOffAnswersMoveTheRightDeadline) {
  const std::uint64_t now = phone::tick_ms();
  std::atomic<std::uint64_t> own{0};
  struct backoff_case {
    std::string what;
    int status;
    bool own_deadline;
    bool service_host;
    std::uint32_t backoff;
  } cases[] = {
      {"429 from the host, shared", 429, false, true, 500},
      {"503 from the host, caller's own", 503, true, true, 2000},
      {"429 from the chain, shared", 429, false, false, 8000},
      {"503 from the chain, caller's own", 503, true, false, 700},
  };
  for (const auto& c : cases) {
    phone::backoff_deadline = 0;
    own = 0;
    std::string route = c.service_host ? "oi_txids" : "woc_balance";
    net.fault(route, {{"status", c.status}, {"body", "slow down"}});
    std::atomic<std::uint64_t>* deadline = c.own_deadline ? &own : nullptr;
    std::string body = c.service_host ? phone::https_get(host, inbox_path, 2500, deadline, c.backoff)
                                      : phone::https_get(chain, balance_path, 2500, deadline, c.backoff);
    EXPECT_EQ(body, "") << c.what;
    std::uint64_t expected = phone::backoff_deadline_after(now, c.backoff);
    EXPECT_EQ(c.own_deadline ? own.load() : phone::backoff_deadline.load(), expected) << c.what;
    EXPECT_EQ(c.own_deadline ? phone::backoff_deadline.load() : own.load(), 0u) << c.what << ": the other one stays";
  }
  // On the service host a back-off answer is an answer: the slot keeps its connection.
  EXPECT_NE(phone::host_session[0].handle, nullptr);
}

TEST_F(web_client, BodiesOfEveryOtherStatusReachTheCaller) {
  struct status_case {
    int status;
    std::string body;
  } cases[] = {{404, "<html><body>Not here</body></html>"}, {500, R"({"error":"busy"})"}, {400, "bad"}, {200, ""}};
  for (const auto& c : cases) {
    net.fault("oi_txids", {{"status", c.status}, {"body", c.body}});
    EXPECT_EQ(phone::https_get(host, inbox_path, 2500, nullptr, 2000), c.body) << c.status;
    net.fault("woc_balance", {{"status", c.status}, {"body", c.body}});
    EXPECT_EQ(phone::https_get(chain, balance_path, 2500, nullptr, 2000), c.body) << c.status;
    net.fault("phone_publish", {{"status", c.status}, {"body", c.body}});
    EXPECT_EQ(phone::https_post_json(host, "/api/paymail/phone", "{}"), c.body) << c.status;
  }
  EXPECT_EQ(phone::backoff_deadline.load(), 0u);
  // The service's own error page for a record it does not hold.
  std::string missing = phone::https_get(host, "/api/bsvalias/id/nobody@veltrio.test", 4000, nullptr, 8000);
  EXPECT_NE(missing.find("\"error\""), std::string::npos) << missing;
  // A post carries the content type; its reply comes back whole.
  EXPECT_NE(phone::https_post_json(host, "/api/paymail/phone", "not json").find("\"ok\":false"), std::string::npos);
  auto posted = net.counters()["routes"]["phone_publish"]["last_headers"];
  EXPECT_EQ(posted["content-type"], "application/json");
  EXPECT_EQ(posted["user-agent"], phone::web_user_agent);
  EXPECT_FALSE(posted.contains("accept"));
}

TEST_F(web_client, AFailedRequestEmptiesOnlyItsOwnSlot) {
  std::string tx_path = "/oi/tx/" + std::string(64, 'a');
  EXPECT_NE(phone::host_session_get(tx_path, 8000, nullptr, 2000, 1), "");  // the not-found answer
  EXPECT_NE(phone::host_session_get(inbox_path, 2500, nullptr, 2000, 0), "");
  CURL* slot1 = phone::host_session[1].handle;
  ASSERT_NE(slot1, nullptr);
  ASSERT_EQ(host_connections(), 2u);

  // libcurl quietly retries once on a fresh connection when a kept one closes before any answer, so the
  // connection breaks twice before the request fails.
  net.fault("oi_txids", {{"drop", true}, {"count", 2}});
  EXPECT_EQ(phone::host_session_get(inbox_path, 2500, nullptr, 2000, 0), "");
  EXPECT_EQ(phone::host_session[0].handle, nullptr) << "the failure emptied slot 0";
  EXPECT_EQ(phone::host_session[1].handle, slot1);
  EXPECT_EQ(host_connections(), 3u);

  EXPECT_NE(phone::host_session_get(inbox_path, 2500, nullptr, 2000, 0), "");
  EXPECT_NE(phone::host_session[0].handle, nullptr);
  EXPECT_EQ(host_connections(), 4u) << "slot 0 opened a new connection";
  EXPECT_NE(phone::host_session_get(tx_path, 8000, nullptr, 2000, 1), "");
  EXPECT_EQ(host_connections(), 4u) << "slot 1 kept its own";
  EXPECT_EQ(net.connections("oi_tx"), 1u);

  // Any slot number but 1 means slot 0; a request that cannot be sent opens nothing.
  EXPECT_NE(phone::host_session_get(inbox_path, 2500, nullptr, 2000, 7), "");
  EXPECT_EQ(host_connections(), 4u);
  EXPECT_EQ(phone::host_session_get("no-slash", 2500, nullptr, 2000, 0), "");
  EXPECT_EQ(phone::https_get(host, "/a b", 2500, nullptr, 2000), "");
  EXPECT_EQ(phone::https_get("evil.test/x?", "/", 2500, nullptr, 2000), "");
}

// A slot follows a redirect on its own handle (https only), asking the first host once.
TEST_F(web_client, RedirectsAndProxiesOfTheSlotsGoThroughLibcurl) {
  const std::string target = net.chain_url(balance_path);
  net.fault("oi_txids", {{"status", 302}, {"location", target}, {"count", 1}});
  EXPECT_NE(phone::host_session_get(inbox_path, 2500, nullptr, 2000, 0).find("\"confirmed\""), std::string::npos);
  EXPECT_EQ(net.requests("oi_txids"), 1u);
  EXPECT_EQ(net.requests("woc_balance"), 1u);
  EXPECT_NE(phone::host_session[0].handle, nullptr);
  net.fault("oi_txids",
            {{"status", 302}, {"location", "http://127.0.0.1:" + std::to_string(net.chain_port) + "/"}, {"count", 1}});
  EXPECT_EQ(phone::host_session_get(inbox_path, 2500, nullptr, 2000, 0), "") << "no redirect to plain http";
  EXPECT_NE(phone::host_session_get(inbox_path, 2500, nullptr, 2000, 0).find("\"txids\""), std::string::npos);

  // A proxy named in the environment takes the request, as libcurl would send it; this one is not there.
  const char* saved = std::getenv("https_proxy");
  const std::string saved_value = saved != nullptr ? saved : "";
  net.reset_counters();
  ::setenv("https_proxy", "http://127.0.0.1:1", 1);
  const std::string proxied = phone::host_session_get(inbox_path, 2500, nullptr, 2000, 1);
  if (saved != nullptr) ::setenv("https_proxy", saved_value.c_str(), 1);
  else ::unsetenv("https_proxy");
  EXPECT_EQ(proxied, "");
  EXPECT_EQ(net.requests("oi_txids"), 0u);
  EXPECT_NE(phone::host_session_get(inbox_path, 2500, nullptr, 2000, 1), "");
}

TEST_F(web_client, LongRepliesAreCutAfterTheReadThatPassesTheLimit) {
  // Reads are at most libcurl's write size (16 KiB), so a cut body lies within one read of the limit.
  const std::size_t read_size = CURL_MAX_WRITE_SIZE;
  struct cut_case {
    std::string what;
    std::string route;
    std::size_t reply, limit;
    bool reaching;  // the post stops on reaching its limit, the others after passing it
  } cases[] = {
      {"service host GET", "oi_txids", 9u << 20, phone::host_body_cap, false},
      {"other host GET", "woc_balance", 9u << 20, phone::host_body_cap, false},
      {"POST", "phone_publish", 300u << 10, phone::post_body_cap, true},
      {"update page", "maker_update", 500'000, phone::update_page_cap, false},
  };
  for (const auto& c : cases) {
    net.fault(c.route, {{"status", 200}, {"body", "x"}, {"repeat", c.reply}});
    std::string body = c.route == "oi_txids"      ? phone::https_get(host, inbox_path, 20000, nullptr, 2000)
                       : c.route == "woc_balance" ? phone::https_get(chain, balance_path, 20000, nullptr, 2000)
                       : c.route == "phone_publish" ? phone::https_post_json(host, "/api/paymail/phone", "{}")
                                                    : phone::fetch_update_page();
    if (c.reaching) EXPECT_GE(body.size(), c.limit) << c.what;
    else EXPECT_GT(body.size(), c.limit) << c.what;
    EXPECT_LT(body.size(), c.limit + read_size + (c.reaching ? 0 : 1)) << c.what;
    EXPECT_EQ(body.find_first_not_of('x'), std::string::npos) << c.what;
  }
  // Exactly at a GET's limit nothing is cut.
  net.fault("woc_balance", {{"status", 200}, {"body", "y"}, {"repeat", phone::host_body_cap}});
  EXPECT_EQ(phone::https_get(chain, balance_path, 20000, nullptr, 2000).size(), phone::host_body_cap);
}

TEST_F(web_client, UpdatePageGivesABodyOnlyForSuccessAndRedirectStatuses) {
  EXPECT_NE(phone::fetch_update_page().find("Version 0.005"), std::string::npos);
  std::string page_url = net.settings.maker_base_url + phone::update_page_path;
  std::string plain = "http://127.0.0.1:" + std::to_string(net.chain_port) + "/maker/vphone/";
  struct page_case {
    std::string what;
    nlohmann::json fault;
    bool has_body;
    std::string body;  // when not the normal page
  } cases[] = {
      {"404", {{"status", 404}, {"body", "missing"}}, false, ""},
      {"500", {{"status", 500}, {"body", "broken"}}, false, ""},
      {"503", {{"status", 503}, {"body", "later"}}, false, ""},
      {"redirect followed", {{"status", 302}, {"location", page_url}}, true, ""},
      {"final 300 without a target", {{"status", 300}, {"body", "choose"}}, true, "choose"},
      {"304", {{"status", 399}, {"body", "odd"}}, true, "odd"},
      {"redirect to plain http", {{"status", 301}, {"location", plain}}, false, ""},
  };
  for (const auto& c : cases) {
    net.fault("maker_update", c.fault);
    std::string body = phone::fetch_update_page();
    if (!c.has_body) EXPECT_EQ(body, "") << c.what;
    else if (!c.body.empty()) EXPECT_EQ(body, c.body) << c.what;
    else EXPECT_NE(body.find("Version 0.005"), std::string::npos) << c.what;
    net.clear_faults("maker_update");
  }
  EXPECT_EQ(phone::backoff_deadline.load(), 0u) << "the update page knows no back-off";
}

TEST_F(web_client, CertificatesFromAnUnknownAuthorityAreRefused) {
  // Other hosts are reached over kept connections: the second GET takes the first one's.
  for (int i = 0; i < 2; ++i) EXPECT_NE(phone::https_get(chain, balance_path, 2500, nullptr, 2000), "");
  EXPECT_EQ(net.connections("woc_balance"), 1u);
  EXPECT_NE(phone::https_get(host, inbox_path, 2500, nullptr, 2000), "") << "slot 0 holds a connection too";
  // Those connections were checked against the network's authority; under another one they are not used again.
  net.reset_counters();
  platform::network_settings untrusting = net.settings;
  untrusting.ca_file.clear();
  platform::set_network_for_tests(untrusting);
  EXPECT_EQ(phone::https_get(host, inbox_path, 2500, nullptr, 2000), "");
  EXPECT_EQ(phone::host_session[0].handle, nullptr);
  EXPECT_EQ(phone::host_session_get(inbox_path, 2500, nullptr, 2000, 1), "");
  EXPECT_EQ(phone::https_get(chain, balance_path, 2500, nullptr, 2000), "");
  EXPECT_EQ(phone::https_post_json(host, "/api/paymail/phone", "{}"), "");
  EXPECT_EQ(phone::fetch_update_page(), "");
  for (const char* route : {"oi_txids", "woc_balance", "phone_publish", "maker_update"})
    EXPECT_EQ(net.requests(route), 0u) << route;
  EXPECT_EQ(phone::backoff_deadline.load(), 0u);

  // Back with the network's authority, the emptied slot connects again.
  platform::set_network_for_tests(net.settings);
  EXPECT_NE(phone::https_get(host, inbox_path, 2500, nullptr, 2000), "");
}

}  // namespace
