/*
 * Checks how the service host's request URLs are built from the network settings in force and how
 * caller-supplied names are escaped into them. The fixture swaps in a test host through the
 * process-wide settings, and the URL functions read those at each call, so a test can change them
 * midway.
 */
#include "wallet/service_host.hpp"

#include <gtest/gtest.h>

#include "platform/network_settings.hpp"

namespace {

namespace sh = wallet::service_host;

struct service_host_fixture : ::testing::Test {
  void SetUp() override {
    saved = platform::current_network();
    auto settings = saved;
    settings.service_host = "veltrio.test";
    settings.service_host_port = 443;
    platform::set_network_for_tests(settings);
  }
  // The settings outlive the test, so they must be put back for the tests that follow.
  void TearDown() override { platform::set_network_for_tests(saved); }
  platform::network_settings saved;
};

TEST(ServiceHostPaths, EncodeKeepsOnlyUnreservedCharacters) {
  struct encode_case {
    std::string in;
    const char* out;
  };
  // Bytes are escaped one by one, so a two-byte UTF-8 letter gives two escapes. The zero-byte case
  // passes its length, or the string would end at "a".
  const encode_case cases[] = {
      {"alice", "alice"},
      {"A-z_0.9~", "A-z_0.9~"},
      {"", ""},
      {"a b", "a%20b"},
      {"a/b", "a%2Fb"},              // cannot leave its segment
      {"..", ".."},
      {"../x", "..%2Fx"},
      {"a@b", "a%40b"},
      {"a?b#c%d", "a%3Fb%23c%25d"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& c : cases) EXPECT_EQ(sh::encode_path_segment(c.in), c.out) << c.in;
}

TEST_F(service_host_fixture, UrlsOfTheFourRequests) {
  EXPECT_EQ(sh::paymail_domain(), "veltrio.test");
  EXPECT_EQ(sh::submit_url(), "https://veltrio.test/oi/submit");
  EXPECT_EQ(sh::identity_url("alice"), "https://veltrio.test/api/bsvalias/id/alice@veltrio.test");
  EXPECT_EQ(sh::address_url("bob smith/x"), "https://veltrio.test/api/bsvalias/address/bob%20smith%2Fx@veltrio.test");
  const std::string key = "02" + std::string(64, 'a');
  EXPECT_EQ(sh::quota_url(key), "https://veltrio.test/api/paymail/quota/" + key);
}

TEST_F(service_host_fixture, UrlsFollowTheNetworkInForce) {
  auto settings = platform::current_network();
  settings.service_host = "localhost";
  settings.service_host_port = 40123;
  platform::set_network_for_tests(settings);
  EXPECT_EQ(sh::submit_url(), "https://localhost:40123/oi/submit");
  // The port goes into the URL's authority but not into the paymail domain after the @. Port 443
  // is left out altogether.
  EXPECT_EQ(sh::identity_url("al@ice"), "https://localhost:40123/api/bsvalias/id/al%40ice@localhost");
}

}  // namespace
