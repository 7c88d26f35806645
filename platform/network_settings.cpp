/*
 * Builds one process-wide set of network settings from the compiled-in defaults overlaid with an
 * optional JSON file, and derives URLs, the host authority and a connection key from it. File text
 * is checked into copies that replace their target only when all of it has passed, so a bad file
 * changes nothing. The result sits in a static store whose flag is raised after the settings are
 * written; readers that see the flag use the settings without locking. That holds only while
 * nobody replaces the settings under a reader.
 */
#include "platform/network_settings.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/files.hpp"
#include "platform/json_access.hpp"

#if !defined(QUORVANE_DEFAULT_SERVICE_HOST) || !defined(QUORVANE_DEFAULT_SERVICE_HOST_PORT) || \
    !defined(QUORVANE_DEFAULT_RESOLVER_PORT) || !defined(QUORVANE_DEFAULT_MAKER_NAME) || \
    !defined(QUORVANE_DEFAULT_SERVICE_FEE_CAP)
#error "the network defaults come from cmake/network_defaults.cmake"
#endif

namespace platform {
namespace {

// The numeric defaults get the same range checks as the file's members, but at build time, so a
// bad CMake value stops the build.
static_assert(QUORVANE_DEFAULT_SERVICE_HOST_PORT >= 1 && QUORVANE_DEFAULT_SERVICE_HOST_PORT <= 65535);
static_assert(QUORVANE_DEFAULT_RESOLVER_PORT >= 1 && QUORVANE_DEFAULT_RESOLVER_PORT <= 65535);
// Bounds both the compiled-in default and the file's member. The error text in read_fee_cap_member
// spells the number out, so the two must change together.
constexpr std::int64_t largest_service_fee_cap = 100'000'000;
static_assert(QUORVANE_DEFAULT_SERVICE_FEE_CAP >= 0 && QUORVANE_DEFAULT_SERVICE_FEE_CAP <= largest_service_fee_cap);

struct settings_store {
  std::mutex mutex;
  // Stored with release order after settings is filled and loaded with acquire order, so a thread
  // that sees true also sees the complete settings.
  std::atomic<bool> loaded{false};
  network_settings settings;
};

settings_store& store() {
  // A function-local static is constructed on first use, under the language's own locking, so even
  // an early caller finds it ready.
  static settings_store s;
  return s;
}

// The file named in the environment, or "" for none.
std::string settings_path() {
  const char* v = std::getenv("QUORVANE_NETWORK");
  return v == nullptr ? std::string() : std::string(v);
}

// Defaults, then the file when one is named; false with an error naming the file.
bool read_settings(network_settings& out, std::string& error) {
  // Works on a local copy, so that out stays untouched when the file cannot be read or is refused.
  network_settings settings = default_network();
  std::string path = settings_path();
  if (!path.empty()) {
    std::string text;
    if (!read_file(path, text)) {
      error = "network settings file " + path + " cannot be read";
      return false;
    }
    std::string why;
    if (!apply_network_settings_json(text, settings, why)) {
      error = "network settings file " + path + ": " + why;
      return false;
    }
  }
  out = std::move(settings);
  return true;
}

// An absent member counts as success and leaves the field alone, which is how the value
// underneath, usually a default, shows through. An empty text is accepted and does replace it.
bool read_text_member(const json& doc, const char* key, std::string& field, std::string& error) {
  const json* m = member(doc, key);
  if (m == nullptr) return true;
  if (!m->is_string()) {
    error = std::string("member \"") + key + "\" must be a text";
    return false;
  }
  field = m->get<std::string>();
  return true;
}

bool read_port_member(const json& doc, const char* key, int& field, std::string& error) {
  const json* m = member(doc, key);
  if (m == nullptr) return true;
  auto port = as_int64(*m);
  // The empty result is tested before it is dereferenced. The range test also makes the later cast
  // to int lossless: 65535 passes, 0 and 65536 are refused.
  if (!port || *port < 1 || *port > 65535) {
    error = std::string("member \"") + key + "\" must be a port number from 1 to 65535";
    return false;
  }
  field = static_cast<int>(*port);
  return true;
}

bool read_fee_cap_member(const json& doc, std::int64_t& field, std::string& error) {
  const json* m = member(doc, "service_fee_cap");
  if (m == nullptr) return true;
  auto cap = as_int64(*m);
  // Unlike a port, zero is valid here. 100000000 still passes and 100000001 is refused.
  if (!cap || *cap < 0 || *cap > largest_service_fee_cap) {
    error = "member \"service_fee_cap\" must be a whole number of satoshis from 0 to 100000000";
    return false;
  }
  field = *cap;
  return true;
}

bool read_oracle_table(const json& doc, network_settings& settings, std::string& error) {
  const json* m = member(doc, "house_oracle_table");
  if (m == nullptr) return true;
  const char* shape = "member \"house_oracle_table\" must be three rows of three texts";
  if (!m->is_array() || m->size() != 3) {
    error = shape;
    return false;
  }
  // Filled apart and moved in at the end, so a wrong cell in the last row cannot leave a
  // half-replaced table.
  std::array<std::array<std::string, 3>, 3> table;
  for (std::size_t r = 0; r < 3; ++r) {
    const json& row = (*m)[r];
    if (!row.is_array() || row.size() != 3) {
      error = shape;
      return false;
    }
    for (std::size_t c = 0; c < 3; ++c) {
      if (!row[c].is_string()) {
        error = shape;
        return false;
      }
      table[r][c] = row[c].get<std::string>();
    }
  }
  settings.house_oracle_table = std::move(table);
  return true;
}

}  // namespace

// Members not assigned here keep their initialisers: ca_file and every cell of house_oracle_table
// start empty.
network_settings default_network() {
  network_settings s;
  s.service_host = QUORVANE_DEFAULT_SERVICE_HOST;
  s.service_host_ipv4 = QUORVANE_DEFAULT_SERVICE_HOST_IPV4;
  s.service_host_port = QUORVANE_DEFAULT_SERVICE_HOST_PORT;
  s.woc_base_url = QUORVANE_DEFAULT_WOC_BASE_URL;
  s.ordinals_base_url = QUORVANE_DEFAULT_ORDINALS_BASE_URL;
  s.arc_base_url = QUORVANE_DEFAULT_ARC_BASE_URL;
  s.maker_base_url = QUORVANE_DEFAULT_MAKER_BASE_URL;
  s.explorer_base_url = QUORVANE_DEFAULT_EXPLORER_BASE_URL;
  s.resolver_host = QUORVANE_DEFAULT_RESOLVER_HOST;
  s.resolver_port = QUORVANE_DEFAULT_RESOLVER_PORT;
  s.phone_service_address = QUORVANE_DEFAULT_PHONE_SERVICE_ADDRESS;
  s.service_fee_address = QUORVANE_DEFAULT_SERVICE_FEE_ADDRESS;
  s.maker_name = QUORVANE_DEFAULT_MAKER_NAME;
  s.service_fee_cap = QUORVANE_DEFAULT_SERVICE_FEE_CAP;
  return s;
}

bool apply_network_settings_json(const std::string& text, network_settings& settings, std::string& error) {
  auto doc = parse_json(text);
  if (!doc) {
    error = "not valid JSON";
    return false;
  }
  if (!doc->is_object()) {
    error = "not a JSON object";
    return false;
  }
  // Every member is checked into a copy first, so that a bad one leaves the caller's settings as they were.
  network_settings s = settings;
  // Pairs each JSON name with a pointer to its field, so one loop handles all the text members; a
  // new text setting needs a row here to be readable from the file.
  const std::pair<const char*, std::string network_settings::*> texts[] = {
      {"service_host", &network_settings::service_host},
      {"service_host_ipv4", &network_settings::service_host_ipv4},
      {"woc_base_url", &network_settings::woc_base_url},
      {"ordinals_base_url", &network_settings::ordinals_base_url},
      {"arc_base_url", &network_settings::arc_base_url},
      {"maker_base_url", &network_settings::maker_base_url},
      {"explorer_base_url", &network_settings::explorer_base_url},
      {"resolver_host", &network_settings::resolver_host},
      {"phone_service_address", &network_settings::phone_service_address},
      {"service_fee_address", &network_settings::service_fee_address},
      {"maker_name", &network_settings::maker_name},
      {"ca_file", &network_settings::ca_file},
  };
  // Checking stops at the first bad member, so the error names just that one even when several are
  // wrong.
  for (const auto& [key, field] : texts)
    if (!read_text_member(*doc, key, s.*field, error)) return false;
  if (!read_port_member(*doc, "service_host_port", s.service_host_port, error)) return false;
  if (!read_port_member(*doc, "resolver_port", s.resolver_port, error)) return false;
  if (!read_fee_cap_member(*doc, s.service_fee_cap, error)) return false;
  if (!read_oracle_table(*doc, s, error)) return false;
  // The pinned address goes straight into the HTTPS client's resolve list; a wrong one must show here, at start.
  if (member(*doc, "service_host_ipv4") != nullptr) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, s.service_host_ipv4.c_str(), &parsed) != 1) {
      error = "member \"service_host_ipv4\" must be a dotted IPv4 address";
      return false;
    }
  }
  settings = std::move(s);
  return true;
}

bool load_network_settings(std::string& error) {
  network_settings loaded;
  // The file is read before the lock is taken, and a failure returns before the store or its flag
  // is touched.
  if (!read_settings(loaded, error)) return false;
  auto& st = store();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.settings = std::move(loaded);
  st.loaded.store(true, std::memory_order_release);
  return true;
}

const network_settings& current_network() {
  auto& st = store();
  if (!st.loaded.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(st.mutex);
    // Looked at again under the lock, because another thread may have finished loading while this
    // one waited. Relaxed order is enough here, as the mutex already orders the two threads.
    if (!st.loaded.load(std::memory_order_relaxed)) {
      network_settings loaded;
      std::string ignored;
      // The error text is dropped and the flag is still raised below, so a bad file is not tried
      // again on later calls.
      if (!read_settings(loaded, ignored)) loaded = default_network();
      st.settings = std::move(loaded);
      st.loaded.store(true, std::memory_order_release);
    }
  }
  return st.settings;
}

std::string service_host_url(const std::string& path) { return "https://" + service_host_authority() + path; }

std::string service_host_authority() {
  const network_settings& s = current_network();
  // With the host "veltrio.test", port 443 gives "veltrio.test" and port 40123 gives
  // "veltrio.test:40123".
  if (s.service_host_port == 443) return s.service_host;
  return s.service_host + ":" + std::to_string(s.service_host_port);
}

std::string connection_settings_key() {
  const network_settings& s = current_network();
  // The line breaks keep neighbouring fields apart: without them, name "ab" with address "c" would
  // give the same key as "a" with "bc".
  return s.ca_file + '\n' + s.service_host + '\n' + s.service_host_ipv4 + '\n' + std::to_string(s.service_host_port);
}

void set_network_for_tests(const network_settings& settings) {
  auto& st = store();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.settings = settings;
  st.loaded.store(true, std::memory_order_release);
}

void reset_network_for_tests() {
  auto& st = store();
  std::lock_guard<std::mutex> lock(st.mutex);
  // Only the flag is lowered; the old values stay in the store until the next load overwrites them
  // in place, so references taken earlier then show the new ones.
  st.loaded.store(false, std::memory_order_release);
}

}  // namespace platform
