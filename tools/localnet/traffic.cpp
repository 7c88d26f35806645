/*
 * Keeps injected faults and request counts per route in one traffic object that several threads
 * may use. A fault passes from JSON through fault_from_json into a route's queue by add_fault,
 * which accepts only routes named earlier by register_route, and take_fault hands it out request
 * by request. count_request gathers what counters_json reports. Functions that take the traffic
 * object hold its mutex for their whole body, so their calls do not interleave.
 */
#include "traffic.hpp"

namespace localnet {

// f is reset first, so absent fields get their defaults. On false it may be partly filled and must
// not be queued.
bool fault_from_json(const nlohmann::json& j, fault& f, std::string& error) {
  f = fault{};
  if (!j.is_object()) {
    error = "a fault is a JSON object";
    return false;
  }
  try {
    if (j.contains("status")) f.status = j.at("status").get<int>();
    if (j.contains("body")) f.body = j.at("body").get<std::string>();
    if (j.contains("content_type")) f.content_type = j.at("content_type").get<std::string>();
    if (j.contains("location")) f.location = j.at("location").get<std::string>();
    if (j.contains("delay_ms")) f.delay_ms = j.at("delay_ms").get<int>();
    if (j.contains("drop")) f.drop = j.at("drop").get<bool>();
    if (j.contains("count")) f.remaining = j.at("count").get<int>();
    if (j.contains("repeat")) {
      auto times = j.at("repeat").get<std::uint64_t>();
      // Dividing the limit avoids an overflowing product: a 1024-byte body may be repeated up to
      // 65536 times. The empty body is ruled out first because it would divide by zero.
      if (f.body.empty() || times == 0 || times > (64u << 20) / f.body.size()) {
        error = "repeat: the body repeated must stay within 64 MiB";
        return false;
      }
      // The original text is kept apart, since appending the growing body to itself would double
      // it each round. The loop starts at 1 because body already holds one copy.
      std::string one = f.body;
      f.body.reserve(one.size() * times);
      for (std::uint64_t i = 1; i < times; ++i) f.body += one;
    }
  } catch (const nlohmann::json::exception& e) {
    error = std::string("bad fault: ") + e.what();
    return false;
  }
  if ((f.status != 0 && (f.status < 100 || f.status > 599)) || f.delay_ms < 0 || f.delay_ms > 120000 ||
      f.remaining < 0) {
    error = "fault values out of range";
    return false;
  }
  return true;
}

void register_route(traffic& t, const std::string& route) {
  std::lock_guard lock(t.mutex);
  t.known_routes.insert(route);
}

bool add_fault(traffic& t, const std::string& route, const fault& f) {
  std::lock_guard lock(t.mutex);
  if (t.known_routes.count(route) == 0) return false;
  t.faults[route].push_back(f);
  return true;
}

void clear_faults(traffic& t, const std::string& route) {
  std::lock_guard lock(t.mutex);
  if (route.empty()) t.faults.clear();
  else t.faults.erase(route);
}

// The copy is made before the countdown. With remaining 2, the first call leaves 1 and the second
// reaches 0 and removes the fault, so the next in the queue takes over. A fault queued with 0 is
// not counted down and holds back those behind it until clear_faults.
std::optional<fault> take_fault(traffic& t, const std::string& route) {
  std::lock_guard lock(t.mutex);
  auto it = t.faults.find(route);
  if (it == t.faults.end() || it->second.empty()) return std::nullopt;
  fault f = it->second.front();
  if (f.remaining > 0 && --it->second.front().remaining == 0) it->second.pop_front();
  return f;
}

void count_request(traffic& t, const std::string& listener, const std::string& route, const std::string& connection,
                   const std::map<std::string, std::string>& headers, const std::string& target) {
  std::lock_guard lock(t.mutex);
  // The counter is created by the first request, so a route without requests does not appear in
  // counters_json.
  auto& r = t.routes[route];
  ++r.requests;
  r.last_headers = headers;
  r.last_target = target;
  r.connections.insert(connection);
  t.listeners[listener].insert(connection);
}

nlohmann::json counters_json(traffic& t) {
  std::lock_guard lock(t.mutex);
  nlohmann::json routes = nlohmann::json::object();
  for (const auto& [name, r] : t.routes)
    routes[name] = {{"requests", r.requests}, {"connections", r.connections.size()}, {"last_headers", r.last_headers},
                    {"last_target", r.last_target}};
  nlohmann::json listeners = nlohmann::json::object();
  for (const auto& [name, c] : t.listeners) listeners[name] = {{"connections", c.size()}};
  return {{"routes", routes}, {"listeners", listeners}};
}

// Faults and known routes stay. A connection still open is counted again at its next request.
void reset_counters(traffic& t) {
  std::lock_guard lock(t.mutex);
  t.routes.clear();
  t.listeners.clear();
}

}  // namespace localnet
