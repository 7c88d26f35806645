#pragma once
// The network's hosts and fixed addresses. Compiled-in defaults (CMake cache variables) are replaced at start by
// the JSON file named in $QUORVANE_NETWORK, when set; the local network (tools/localnet) writes such a file.
//
// The file is one JSON object; every member is optional and has the name of the field below, e.g.
//   {"service_host": "veltrio.test", "service_host_ipv4": "127.0.0.1", "service_host_port": 40123,
//    "woc_base_url": "https://127.0.0.1:40124/v1/bsv/main", "ca_file": "/tmp/localnet/ca.pem",
//    "house_oracle_table": [["1A..","1B..","1C.."], ...]}
// Members of other names are ignored. A file that does not parse, a value that is not a JSON object, or a member
// of the wrong type is an error at start naming the file. Ports are whole numbers from 1 to 65535;
// "service_fee_cap" a whole number of satoshis from 0 to 100000000;
// "service_host_ipv4" is a dotted IPv4 address; "house_oracle_table" is three rows of three texts.
#include <array>
#include <cstdint>
#include <string>

namespace platform {

struct network_settings {
  std::string service_host;        // the network's service host; also the paymail domain after every handle's @
  std::string service_host_ipv4;   // pinned address: the wallet engine never asks DNS for the service host
  int service_host_port = 443;
  std::string woc_base_url;        // WhatsOnChain API, up to and including "/v1/bsv/main"
  std::string ordinals_base_url;   // ordinals API, without a trailing "/"
  std::string arc_base_url;        // ARC broadcaster, without "/v1/tx"
  std::string maker_base_url;      // maker's web host: "/vphone/" update page, "/v-rate.json" rate file
  std::string explorer_base_url;   // block explorer, whose "/tx/<txid>" pages the card opens
  std::string resolver_host;       // local handle resolver (TLS)
  int resolver_port = 25443;
  std::string phone_service_address;
  std::string service_fee_address;
  // Most satoshis one dial's service fee may be (0 to 100,000,000; 0 pays none): the fee follows the maker's rate
  // file, and a wrong or hostile rate file must not make a dial pay more than this.
  std::int64_t service_fee_cap = 100'000;
  std::string maker_name;
  std::array<std::array<std::string, 3>, 3> house_oracle_table{};
  std::string ca_file;             // extra certificate authority for every HTTPS client; "" = system store

  bool operator==(const network_settings&) const = default;
};

// The settings in force: loaded once on first use (or by load_network_settings at start), then fixed. Safe to call
// from any thread. When the file is bad at first use the defaults stay in force: the program's start calls
// load_network_settings itself and stops on its error.
const network_settings& current_network();

// Loads the settings: defaults, then the file named in $QUORVANE_NETWORK when set and not empty. False with an
// error text naming the file when it cannot be read, does not parse, or holds a member of the wrong type; the
// settings in force are then left unchanged. Call once at start, before any thread runs.
bool load_network_settings(std::string& error);

// The compiled-in defaults alone.
network_settings default_network();

// Parses a settings file's text over the given base; false with an error text (without the file name).
bool apply_network_settings_json(const std::string& text, network_settings& settings, std::string& error);

// "https://" + service_host + (":" + port unless 443) + path.
std::string service_host_url(const std::string& path);

// The service host's authority as URLs and Host headers name it: its name, and ":" + port unless the port is 443.
std::string service_host_authority();

// What a kept connection depends on beyond its path: the certificate authority it was checked against and where the
// service host is (name, address, port). A connection made under another key is not used again.
std::string connection_settings_key();

// Replaces the settings in force; tests only, with no other thread using them.
void set_network_for_tests(const network_settings& settings);
// Forgets the settings in force, so that the next current_network() loads them again; tests only, as above.
void reset_network_for_tests();

}  // namespace platform
