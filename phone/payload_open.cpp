#include "phone/payload_open.hpp"

#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "phone/call_hooks.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_messages_in.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/tx_inbox.hpp"
#include "phone/window_events.hpp"
#include "platform/json_access.hpp"

namespace phone {

namespace {

using nlohmann::json;

// A payload that does not read: forgotten, and tried again only after a growing pause.
void drop_unreadable(const std::string& txid) {
  set_unreadable_retry_time(txid);
  forget_txid(txid);
}

// The envelope's fields that the steps below read must have their types; a wrong one is an unreadable payload.
bool envelope_types_ok(const json& envelope) {
  if (!envelope.is_object()) return false;
  if (envelope.contains("type") && !envelope["type"].is_string()) return false;
  if (envelope.contains("enc_v") && !envelope["enc_v"].is_number()) return false;
  return !envelope.contains("ts") || platform::get_int64(envelope, "ts").has_value();
}

void start_ring_in_worker() {
  try {
    std::thread(current_call_hooks().ring_in_worker).detach();
  } catch (const std::system_error&) {
    // No thread, no ringing: the next message tries again.
    ring_started = false;
    return;
  }
  post_to_main(msg_ring_started);
}

}  // namespace

bool envelope_is_fresh(std::int64_t ts, std::int64_t now) {
  return ts <= 0 || (ts <= now + fresh_future_secs && now - ts <= fresh_past_secs);
}

void process_phone_payload(const std::string& txid, const std::string& payload) {
  std::string text = payload;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  if (text.empty() || text.back() != '}') return drop_unreadable(txid);

  // Both texts come from whoever paid the transaction: the guarded parser refuses what would nest too deep or grow
  // too large.
  const std::optional<json> envelope_read = platform::parse_json(text);
  if (!envelope_read || !envelope_types_ok(*envelope_read)) return drop_unreadable(txid);
  const json& envelope = *envelope_read;
  if (platform::string_or(envelope, "type") != call_record_type) return;

  std::string opened;
  if (!unseal_message(envelope, opened)) return;
  const std::optional<json> record_read = platform::parse_json(opened);
  if (!record_read) return drop_unreadable(txid);
  const json& record = *record_read;

  const std::int64_t now = unix_time();
  const std::int64_t ts = platform::int64_or(envelope, "ts", now);
  bool defer = false;
  const bool stored = handle_phone_message(record, envelope_is_fresh(ts, now), txid, ts, &defer);
  if (defer) {
    set_retry_time(txid, retry_deferred_ms);
    forget_txid(txid);
  }
  if (stored) post_to_card(msg_lists_changed);
  post_to_main(msg_status_changed);

  bool ringing = false;
  {
    std::lock_guard lock(state_mutex);
    ringing = call_state == call_ringing;
  }
  if (ringing && !ring_started.exchange(true)) start_ring_in_worker();
}

}  // namespace phone
