// What a dial pays besides its messages: the toll (amount, memo bytes, the wallet's reply) and the service fee worked
// out from the maker's rate file, with the cap that keeps any rate file from making a dial pay more.
#include <string>

#include <gtest/gtest.h>

#include "phone/clock.hpp"
#include "phone/tolls.hpp"
#include "phone/web_client.hpp"
#include "platform/curl_transfer.hpp"
#include "support/fake_services.hpp"
#include "support/localnet_fixture.hpp"
#include "tools/independent_signer.hpp"

namespace {

const std::string callee = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";

std::vector<test_support::sent_payment> payments() {
  std::lock_guard lock(test_support::fake_mutex());
  return test_support::fake().payments;
}

TEST(Tolls, TenSecondsAtThePriceWithTheTollMemo) {
  test_support::fake_services_scope scope;
  struct toll_case {
    std::int32_t price;
    std::int64_t satoshis;
  } cases[] = {{7, 70}, {1, 10}, {0, 10}, {-5, 10}, {100, 1000}, {250, 1000}};
  for (const auto& c : cases) EXPECT_TRUE(phone::pay_toll(callee, c.price)) << c.price;

  const auto paid = payments();
  ASSERT_EQ(paid.size(), std::size(cases));
  for (std::size_t i = 0; i < paid.size(); ++i) {
    EXPECT_EQ(paid[i].address, callee);
    EXPECT_EQ(paid[i].satoshis, cases[i].satoshis) << cases[i].price;
    // The OP_RETURN data, byte for byte.
    EXPECT_EQ(signer::hex(signer::bytes(paid[i].data.begin(), paid[i].data.end())),
              "7b2270726f746f636f6c223a22564c2d50686f6e65222c2274797065223a22746f6c6c227d");
  }
  EXPECT_EQ(std::string(phone::toll_memo), R"({"protocol":"VL-Phone","type":"toll"})");
}

TEST(Tolls, OnlyAReplyThatBeginsSuccessColonIsPaid) {
  test_support::fake_services_scope scope;
  struct reply_case {
    std::string reply;
    bool paid;
  } cases[] = {
      {"success: " + std::string(64, 'a'), true},
      {"success:", true},
      {"success", false},
      {"succes", false},
      {"", false},
      {"error: nothing to spend", false},
      {"hold: waiting for a confirmed coin", false},
      {" success: x", false},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(test_support::fake_mutex());
      test_support::fake().payment_replies = {c.reply};
    }
    EXPECT_EQ(phone::pay_toll(callee, 7), c.paid) << c.reply;
  }
  EXPECT_FALSE(phone::pay_toll("", 7));
  EXPECT_EQ(payments().size(), std::size(cases)) << "an empty address pays nothing";
}

TEST(ServiceFee, ThePennyTheRateFileAsksForUpToTheCap) {
  struct rate_case {
    std::string body;
    std::int64_t cap;
    std::int64_t satoshis;
  } cases[] = {
      {R"({"ok":true,"gbp":40})", 100'000, 25'000},
      {R"({"gbp":40.0,"ok":true,"usd":50})", 100'000, 25'000},
      {R"({"ok":true,"gbp":7})", 1'000'000, 142'857},  // 142857.14 rounds down
      {R"({"ok":true,"gbp":6.4})", 1'000'000, 156'250},  // 156250 exactly
      {R"({"ok":true,"gbp":3})", 1'000'000, 333'333},
      {R"({"ok":true,"gbp":1500000})", 100'000, 1},     // two thirds of a satoshi rounds to 1
      {R"({"ok":true,"gbp":3000000})", 100'000, 0},     // a third rounds to nothing
      {R"({"ok":true,"gbp":1e12})", 100'000, 0},
      // The cap: a rate file cannot make a dial pay more.
      {R"({"ok":true,"gbp":3})", 100'000, 100'000},
      {R"({"ok":true,"gbp":10})", 100'000, 100'000},
      {R"({"ok":true,"gbp":40})", 20'000, 20'000},
      {R"({"ok":true,"gbp":40})", 0, 0},
      {R"({"ok":true,"gbp":0.01})", 100'000'000, 100'000'000},
      {R"({"ok":true,"gbp":0.0001})", 100'000'000, 0},
      // A fee outside 1 to 100,000,000 satoshis is no fee, whatever the cap.
      {R"({"ok":true,"gbp":0.000000001})", 100'000'000, 0},
      {R"({"ok":true,"gbp":1e-300})", 100'000'000, 0},
      // Anything but "ok" true and a "gbp" number above 0 is no fee.
      {R"({"ok":false,"gbp":40})", 100'000, 0},
      {R"({"ok":"true","gbp":40})", 100'000, 0},
      {R"({"ok":1,"gbp":40})", 100'000, 0},
      {R"({"gbp":40})", 100'000, 0},
      {R"({"ok":true,"gbp":0})", 100'000, 0},
      {R"({"ok":true,"gbp":-40})", 100'000, 0},
      {R"({"ok":true,"gbp":"40"})", 100'000, 0},
      {R"({"ok":true,"gbp":null})", 100'000, 0},
      {R"({"ok":true})", 100'000, 0},
      {R"([{"ok":true,"gbp":40}])", 100'000, 0},
      {R"({"ok":true,"gbp":40)", 100'000, 0},
      {"<html>moved</html>", 100'000, 0},
      {"", 100'000, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(phone::service_fee_from_rate_file(c.body, c.cap), c.satoshis) << c.body << " cap " << c.cap;
}

struct service_fee : ::testing::Test {
  test_support::localnet_fixture net;
  test_support::fake_services_scope scope;
  std::string fee_address = net.settings.service_fee_address;

  void SetUp() override {
    ASSERT_FALSE(fee_address.empty());
    phone::test_clock_start();
    phone::backoff_deadline = 0;
  }
  void TearDown() override {
    phone::test_clock_stop();
    phone::backoff_deadline = 0;
  }
  void with_cap(std::int64_t cap) {
    platform::network_settings s = platform::current_network();
    s.service_fee_cap = cap;
    platform::set_network_for_tests(s);
  }
};

TEST_F(service_fee, EachDialFetchesTheRateFileAndPaysThePennyOnce) {
  phone::service_fee_worker();
  EXPECT_EQ(net.requests("maker_rate"), 1u);
  EXPECT_EQ(net.counters()["routes"]["maker_rate"]["last_target"], "/maker/v-rate.json");
  ASSERT_EQ(payments().size(), 1u);
  EXPECT_EQ(payments()[0].address, fee_address);
  EXPECT_EQ(payments()[0].satoshis, 25'000) << "one penny at 40 pounds a coin";
  EXPECT_EQ(payments()[0].data, "") << "no memo";

  // A rate far below the real one pays the cap from the settings, not the rate file's figure.
  net.admin_post("config", {{"gbp", 0.5}});
  phone::service_fee_worker();
  with_cap(30'000);
  phone::service_fee_worker();
  with_cap(0);
  phone::service_fee_worker();
  ASSERT_EQ(payments().size(), 3u);
  EXPECT_EQ(payments()[1].satoshis, 100'000) << "the default cap";
  EXPECT_EQ(payments()[2].satoshis, 30'000);

  // The maker's address may end in a slash; one that is not https is never asked.
  platform::network_settings s = platform::current_network();
  s.service_fee_cap = 100'000;
  s.maker_base_url += "/";
  platform::set_network_for_tests(s);
  net.reset_counters();
  phone::service_fee_worker();
  EXPECT_EQ(net.counters()["routes"]["maker_rate"]["last_target"], "/maker/v-rate.json");
  s.maker_base_url = "http" + s.maker_base_url.substr(5);
  platform::set_network_for_tests(s);
  phone::service_fee_worker();
  EXPECT_EQ(net.requests("maker_rate"), 1u);
  EXPECT_EQ(payments().size(), 4u);
}

TEST_F(service_fee, NoUsableRateFileMeansNoFee) {
  net.fault("maker_rate", {{"status", 200}, {"body", R"({"ok":false,"gbp":40})"}, {"content_type", "application/json"}});
  phone::service_fee_worker();
  net.fault("maker_rate", {{"status", 404}, {"body", "not here"}});
  phone::service_fee_worker();
  platform::close_kept_handles();  // a new connection, which libcurl never sends again as it does a kept one
  net.fault("maker_rate", {{"drop", true}});
  phone::service_fee_worker();
  EXPECT_EQ(phone::backoff_deadline.load(), 0u);
  net.fault("maker_rate", {{"status", 503}, {"body", R"({"ok":true,"gbp":40})"}});
  phone::service_fee_worker();
  EXPECT_EQ(phone::backoff_deadline.load(), phone::tick_ms() + phone::rate_file_backoff_ms) << "the shared deadline";
  EXPECT_EQ(net.requests("maker_rate"), 4u);
  EXPECT_TRUE(payments().empty());

  // No service-fee address set: nothing to pay to.
  platform::network_settings s = platform::current_network();
  s.service_fee_address.clear();
  platform::set_network_for_tests(s);
  phone::service_fee_worker();
  EXPECT_TRUE(payments().empty());
}

}  // namespace
