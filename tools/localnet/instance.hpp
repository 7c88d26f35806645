#pragma once
// One running local network: its state, its three HTTPS listeners on 127.0.0.1 and the files it writes into its
// state folder (certificate authority, network settings for QUORVANE_NETWORK, an index of its own ports).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "directory.hpp"
#include "ledger.hpp"
#include "tls_setup.hpp"
#include "traffic.hpp"

namespace localnet {

struct instance_options {
  std::string state_folder;
  std::string service_host = "veltrio.test";
  int host_port = 0;      // the service host's HTTPS port (0: any free port)
  int chain_port = 0;     // chain services, maker's web host, explorer and the admin interface
  int resolver_port = 0;  // the loopback handle resolver
  std::int64_t fee_rate = 1;
  std::size_t page_size = 100;
  bool persist = false;   // restore the state at start and save it after every change
};

struct maker_config {
  double gbp = 40.0;             // price of one coin in pounds, served in the rate file
  std::string version = "0.005"; // the build the update page announces
  std::string update_page;       // when not empty, the whole update page instead
};

struct instance {
  instance_options options;

  std::mutex mutex;  // guards chain, names, inscriptions, maker and truncate_over
  ledger chain;
  directory names;
  std::map<std::string, nlohmann::json> inscriptions;  // "txid:vout" -> data the ordinals API shows
  maker_config maker;
  std::size_t truncate_over = 100'000;

  traffic net;
  tls_files tls;
  std::string state_folder;   // absolute
  std::string settings_file;  // network settings for QUORVANE_NETWORK
  std::string index_file;     // ports and admin URL, for scripts and test fixtures
  std::string state_file;     // saved ledger and handles
  int host_port = 0, chain_port = 0, resolver_port = 0;

  std::unique_ptr<httplib::SSLServer> host_server, chain_server, resolver_server;
  std::vector<std::thread> threads;

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stop_requested = false;

  // With --persist, changes are saved by one thread that writes the whole state at most once per save_interval_ms,
  // so a run of submissions costs one write, not one each. save_pending and the stop flag share stop_mutex.
  bool save_pending = false;
  std::thread saver;
  std::mutex write_mutex;           // one writer of the state file at a time
  std::uint64_t snapshot_count = 0;  // snapshots taken (under mutex)
  std::uint64_t written_snapshot = 0;  // the newest snapshot in the file (under write_mutex)
};

inline constexpr int save_interval_ms = 100;

// Creates the state folder, the TLS files and the listeners, restores saved state when asked, starts serving and
// writes the settings files. False with a reason when anything fails (nothing keeps listening then).
bool start_instance(instance& in, std::string& error);
void request_stop(instance& in);
// Blocks until request_stop, or for at most timeout_ms (negative: no limit); true when a stop was requested.
bool wait_for_stop(instance& in, int timeout_ms);
// Stops the listeners and joins their threads.
void stop_instance(instance& in);

// Writes the saved state now (caller holds in.mutex). False with a reason on a write failure.
bool save_state(instance& in, std::string& error);
// After a change: when the instance persists its state, has it saved within save_interval_ms (caller holds
// in.mutex). Stopping the instance saves what is still pending.
void state_changed(instance& in);

// Route registration, one file per side of the network.
using route_handler = std::function<void(const httplib::Request&, httplib::Response&)>;
void add_route(instance& in, httplib::Server& server, const std::string& listener, const std::string& method,
               const std::string& pattern, const std::string& name, route_handler handler);
void add_chain_routes(instance& in, httplib::Server& server);
void add_host_routes(instance& in, httplib::Server& server);
void add_resolver_routes(instance& in, httplib::Server& server);
void add_maker_routes(instance& in, httplib::Server& server);
void add_admin_routes(instance& in, httplib::Server& server);

// Shared answer helpers.
void answer_json(httplib::Response& res, int status, const nlohmann::json& body);
void answer_text(httplib::Response& res, int status, const std::string& body);
// Parses a request body as JSON; nullopt-like: returns false when it is not JSON.
bool body_json(const httplib::Request& req, nlohmann::json& out);
std::int64_t unix_now();

// The outcome of offering a transaction to the network, through whichever service.
submit_result broadcast(instance& in, const bytes& raw);

}  // namespace localnet
