#pragma once
// What the tests steer and read per route: faults to inject into the next requests, and counts of requests and of
// the distinct connections that carried them (so that a test can tell one kept connection from many).
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace localnet {

struct fault {
  int status = 0;                  // 0: answer normally after the delay
  std::string body;                // as given, or the given text repeated "repeat" times (large replies)
  std::string content_type = "text/plain";
  std::string location;            // a Location header, for redirects
  int delay_ms = 0;                // before answering (or dropping)
  bool drop = false;               // close the connection without an answer
  int remaining = 1;               // requests it applies to; 0 = every request until cleared
};

struct route_counter {
  std::uint64_t requests = 0;
  std::set<std::string> connections;
  std::map<std::string, std::string> last_headers;  // of the latest request, for tests of what clients send
  std::string last_target;                          // the latest request's path and query as sent, undecoded
};

struct traffic {
  std::mutex mutex;
  std::map<std::string, std::deque<fault>> faults;
  std::map<std::string, route_counter> routes;
  std::map<std::string, std::set<std::string>> listeners;  // connections seen per listener
  std::set<std::string> known_routes;                      // every route name a listener serves
};

inline constexpr const char* unknown_route_text = "route: no route of that name (see /admin/routes)";

// Names a route that faults may be set on; add_route does it for every route it registers.
void register_route(traffic& t, const std::string& route);

// Reads a fault from the admin request's JSON; false with a reason for a malformed one.
bool fault_from_json(const nlohmann::json& j, fault& f, std::string& error);

// Queues a fault for the route; false (nothing queued) for a name no listener serves, since such a fault would
// never fire and the test that set it would test nothing.
bool add_fault(traffic& t, const std::string& route, const fault& f);
void clear_faults(traffic& t, const std::string& route);  // empty route: all
// The fault that applies to this request of the route, if any; counts it down.
std::optional<fault> take_fault(traffic& t, const std::string& route);

void count_request(traffic& t, const std::string& listener, const std::string& route, const std::string& connection,
                   const std::map<std::string, std::string>& headers, const std::string& target = {});
nlohmann::json counters_json(traffic& t);
void reset_counters(traffic& t);

}  // namespace localnet
