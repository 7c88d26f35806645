// How localnet serves many clients and keeps its state: idle connections do not lock out others, a fault set on a
// route name no listener serves is refused, and with --persist the state reaches the disk without an explicit save.
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto.hpp"
#include "instance.hpp"
#include "support/localnet_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

using nlohmann::json;

// A client that connects and then says nothing: the server holds a worker for it until it times out.
struct idle_client {
  int fd = -1;
  explicit idle_client(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~idle_client() {
    if (fd >= 0) ::close(fd);
  }
  idle_client(const idle_client&) = delete;
  idle_client& operator=(const idle_client&) = delete;
};

TEST(localnet_service, IdleClientsDoNotLockOutTheNextOne) {
  test_support::localnet_fixture net;
  std::vector<std::unique_ptr<idle_client>> idle;
  for (int i = 0; i < 48; ++i) {
    idle.push_back(std::make_unique<idle_client>(net.chain_port));
    ASSERT_GE(idle.back()->fd, 0);
  }
  // The fixture's requests give up after 20 s; an idle client is only dropped after 30 s.
  const auto reply = net.get(net.chain_url("/admin/status"));
  EXPECT_EQ(reply.status, 200) << reply.error;
}

TEST(localnet_service, FaultsOnlyOnRoutesThatExist) {
  test_support::localnet_fixture net;
  for (const char* route : {"woc_balance", "submit", "resolver_address"}) {
    EXPECT_NO_THROW(net.fault(route, {{"status", 503}})) << route;
  }
  for (const char* route : {"woc_balanse", "WOC_BALANCE", "status", "/admin/fault"}) {
    const auto reply = net.post(net.chain_url("/admin/fault"), json{{"route", route}, {"status", 503}}.dump());
    EXPECT_EQ(reply.status, 400) << route;
    EXPECT_NE(reply.body.find(localnet::unknown_route_text), std::string::npos) << reply.body;
  }
  EXPECT_EQ(net.get(net.chain_url("/v1/bsv/main/chain/info")).status, 200) << "no stray fault fires";
}

// Changes are saved by a thread that batches them; whatever is pending when the network stops is saved then.
TEST(localnet_service, PersistedStateSurvivesARestartWithoutAnExplicitSave) {
  test_support::temp_folder folder;
  const std::string address = localnet::address_of(localnet::hash160_of(
      reinterpret_cast<const std::uint8_t*>("persisted"), 9));
  std::vector<std::string> txids;
  {
    localnet::instance in;
    in.options.state_folder = folder.path;
    in.options.persist = true;
    std::string error;
    ASSERT_TRUE(localnet::start_instance(in, error)) << error;
    for (int i = 0; i < 20; ++i) {
      std::lock_guard lock(in.mutex);
      txids.push_back(localnet::faucet(in.chain, address, 1000 + static_cast<std::uint64_t>(i), localnet::unix_now(),
                                       error));
      localnet::state_changed(in);
    }
    localnet::stop_instance(in);
  }
  localnet::instance again;
  again.options.state_folder = folder.path;
  again.options.persist = true;
  std::string error;
  ASSERT_TRUE(localnet::start_instance(again, error)) << error;
  {
    std::lock_guard lock(again.mutex);
    for (const std::string& txid : txids) EXPECT_NE(localnet::find_tx(again.chain, txid), nullptr) << txid;
  }
  localnet::stop_instance(again);
}

}  // namespace
