#include "phone/tolls.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "phone/app_state.hpp"
#include "phone/call_state.hpp"
#include "phone/calling.hpp"
#include "phone/clock.hpp"
#include "phone/services.hpp"
#include "phone/web_client.hpp"
#include "platform/json_access.hpp"
#include "platform/network_settings.hpp"

namespace phone {

namespace {

constexpr const char* success_prefix = "success:";
constexpr std::int32_t lowest_price = 1;
constexpr std::int32_t highest_price = 100;
constexpr double penny_in_pounds = 0.01;
constexpr double satoshis_per_coin = 100'000'000.0;

// The maker's base address split into the host ("name" or "name:port") and the path the rate file sits under;
// false unless it is an https address.
bool maker_host_and_path(std::string& host, std::string& path) {
  static constexpr std::string_view scheme = "https://";
  const std::string& base = platform::current_network().maker_base_url;
  if (base.compare(0, scheme.size(), scheme) != 0) return false;
  const std::size_t slash = base.find('/', scheme.size());
  host = base.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
  std::string prefix = slash == std::string::npos ? std::string() : base.substr(slash);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  path = prefix + rate_file_name;
  return !host.empty();
}

// The job's call still goes on in a state that pays tolls.
bool call_still_pays(const toll_job& job) {
  std::lock_guard lock(state_mutex);
  return call_id == job.call_id &&
         (call_state == call_calling || call_state == call_connected || call_state == call_leaving_message);
}

}  // namespace

std::int64_t toll_amount(std::int32_t price) {
  return toll_seconds * std::clamp(price, lowest_price, highest_price);
}

bool pay_toll(const std::string& address, std::int32_t price) {
  if (address.empty()) return false;
  const std::string reply = services().send_to_address(address, toll_amount(price), toll_memo);
  return reply.rfind(success_prefix, 0) == 0;
}

void toll_worker(const toll_job& job) {
  // Tolls fall due every ten seconds from the invite on, by the clock: on a busy machine each short wait overshoots
  // and a payment takes its time, and counting waits instead would let the tolls fall ever further behind the call.
  constexpr std::uint64_t interval_ms = toll_wait_steps * toll_wait_step_ms;
  std::uint64_t due = tick_ms() + interval_ms;
  while (app_running.load()) {
    for (std::uint64_t now = tick_ms(); now < due; now = tick_ms()) {
      if (!app_running.load() || !call_still_pays(job)) return;
      sleep_ms(std::min(toll_wait_step_ms, due - now));
    }
    if (!call_still_pays(job)) return;
    if (pay_toll(job.address, job.price)) {
      due += interval_ms;
      continue;
    }
    {
      std::lock_guard lock(state_mutex);
      if (call_id != job.call_id) return;
      set_status_text_locked(status_fee_did_not_send);
    }
    hang_up(job.call_id);
    return;
  }
}

std::string fetch_rate_file() {
  std::string host, path;
  if (!maker_host_and_path(host, path)) return {};
  return https_get(host, path, rate_file_timeout_ms, nullptr, rate_file_backoff_ms);
}

std::int64_t service_fee_from_rate_file(const std::string& body, std::int64_t cap) {
  if (body.empty()) return 0;
  const std::optional<platform::json> rate = platform::parse_json(body);
  if (!rate || !rate->is_object() || !platform::bool_or(*rate, "ok", false)) return 0;
  const platform::json* gbp = platform::member(*rate, "gbp");
  if (gbp == nullptr || !gbp->is_number()) return 0;
  const double pounds_per_coin = gbp->get<double>();
  if (!(pounds_per_coin > 0)) return 0;
  // Checked as a double first: a tiny rate gives a value no integer holds.
  const double satoshis = penny_in_pounds / pounds_per_coin * satoshis_per_coin + 0.5;
  if (!(satoshis >= 1.0 && satoshis < static_cast<double>(largest_service_fee + 1))) return 0;
  const auto fee = static_cast<std::int64_t>(satoshis);
  return std::min(fee, std::max<std::int64_t>(cap, 0));
}

void service_fee_worker() {
  const std::string body = fetch_rate_file();
  const platform::network_settings& net = platform::current_network();
  const std::int64_t satoshis = service_fee_from_rate_file(body, net.service_fee_cap);
  if (satoshis < 1 || net.service_fee_address.empty()) return;
  services().send_to_address(net.service_fee_address, satoshis, "");
}

}  // namespace phone
