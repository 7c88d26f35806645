// The local network shows each route's latest request target as the client sent it (undecoded), so that tests can
// see how a client encoded a name; a name whose encoded slash decodes into the path still reaches its route.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/localnet_fixture.hpp"

namespace {

std::string last_target(const test_support::localnet_fixture& net, const std::string& route) {
  const nlohmann::json counters = net.counters();
  return counters["routes"][route].value("last_target", std::string());
}

TEST(LocalnetRequestTargets, EncodedNamesReachTheirRouteAndAreShownAsSent) {
  test_support::localnet_fixture net;
  const struct {
    std::string route;
    std::string url;
    std::string target;
  } cases[] = {
      {"bsvalias_id", net.host_url("/api/bsvalias/id/a%2Fb@veltrio.test"), "/api/bsvalias/id/a%2Fb@veltrio.test"},
      {"bsvalias_address", net.host_url("/api/bsvalias/address/x%3Fy%25z@veltrio.test"),
       "/api/bsvalias/address/x%3Fy%25z@veltrio.test"},
      {"resolver_address", net.resolver_url("/api/bsvalias/address/..%2F..@veltrio.test"),
       "/api/bsvalias/address/..%2F..@veltrio.test"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(net.get(c.url).status, 404) << c.url;
    EXPECT_EQ(net.requests(c.route), 1u) << c.route;
    EXPECT_EQ(last_target(net, c.route), c.target);
  }
}

}  // namespace
