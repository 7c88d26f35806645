#pragma once
// A local network (tools/localnet) for one test: started on free ports with a fresh state folder, its settings
// made the network in force, and stopped (with its whole process group) when the fixture goes away, also when the
// test fails. Several fixtures may run at once, in one process or in parallel test processes.
#include <string>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "platform/network_settings.hpp"
#include "support/temp_home.hpp"

namespace test_support {

struct http_reply {
  long status = 0;    // 0 when the transfer failed
  std::string body;
  std::string error;  // libcurl's text when the transfer failed
};

struct localnet_options {
  std::string service_host = "veltrio.test";
  std::vector<std::string> extra_args;  // further command-line options, e.g. {"--fee-rate", "100"}
  bool apply_settings = true;           // make its settings the network in force for the test's process
};

struct localnet_fixture {
  explicit localnet_fixture(const localnet_options& options = {});
  ~localnet_fixture();
  localnet_fixture(const localnet_fixture&) = delete;
  localnet_fixture& operator=(const localnet_fixture&) = delete;

  std::string state_folder;
  std::string settings_file;  // for QUORVANE_NETWORK
  std::string ca_file;
  int host_port = 0, chain_port = 0, resolver_port = 0;
  pid_t pid = -1;
  platform::network_settings settings;  // what the settings file says, over the compiled-in defaults

  // Base URLs: "https://127.0.0.1:<chain port>" and "https://<service host>:<host port>" (pinned to 127.0.0.1).
  std::string chain_url(const std::string& path) const;
  std::string host_url(const std::string& path) const;
  std::string resolver_url(const std::string& path) const;

  // Plain requests trusting the network's authority, with the service host pinned to 127.0.0.1.
  http_reply get(const std::string& url) const;
  http_reply post(const std::string& url, const std::string& body) const;

  // Admin requests; a transfer failure or a status other than 200 throws with the reply in the message.
  nlohmann::json admin_get(const std::string& path) const;
  nlohmann::json admin_post(const std::string& path, const nlohmann::json& body = nlohmann::json::object()) const;

  std::string fund(const std::string& address, std::uint64_t satoshis) const;  // the faucet's txid
  int mine(int blocks = 1) const;                                               // the new tip
  void register_handle(const std::string& handle, const std::string& identity_pubkey, const std::string& address,
                       const std::string& role = "", bool on_host = true, bool on_resolver = false) const;
  // A fault for the next requests of a route: e.g. {{"status", 429}, {"count", 3}} or {{"drop", true}}.
  void fault(const std::string& route, nlohmann::json fields) const;
  void clear_faults(const std::string& route = "") const;
  nlohmann::json counters() const;
  std::uint64_t requests(const std::string& route) const;
  std::uint64_t connections(const std::string& route) const;
  void reset_counters() const;

  // The log the program wrote (stdout and stderr).
  std::string log() const;

 private:
  void stop();
  temp_folder folder_;
  platform::network_settings previous_;
  bool applied_ = false;
};

}  // namespace test_support
