// Placing a call: the checks in the order the user meets them, the callee's price and its question, the first toll,
// the invite, and the threads that carry the call on.
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cstdio>

#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/microphone.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/call_hooks.hpp"
#include "phone/call_memory.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_state.hpp"
#include "phone/calling.hpp"
#include "phone/clock.hpp"
#include "phone/phone_record.hpp"
#include "phone/service_loop.hpp"
#include "phone/services.hpp"
#include "phone/tolls.hpp"
#include "phone/window_events.hpp"
#include "phone/worker_threads.hpp"
#include "platform/audio/sound.hpp"
#include "platform/network_settings.hpp"
#include "platform/text.hpp"

namespace phone {

namespace {

std::atomic<price_question> installed_question{nullptr};

// The wallet's published handle, made current first; empty without a wallet or a handle. Takes wallet_mutex, which
// a broadcast may hold for long: never called under state_mutex.
std::string published_alias() {
  std::unique_lock lock(wallet_mutex);
  if (!services().load_wallet()) return {};
  services().ensure_paymail_alias();
  return paymail_alias;
}

bool phone_has_sound() {
  return platform::audio::sound().input_available() && audio::output_device_available();
}

// Ends the dial's own call after a failure once it was in state 1: a call that took the phone meanwhile stays.
void abandon_own_call(const std::string& id, const char* status) {
  std::lock_guard lock(state_mutex);
  if (call_id != id) return;
  call_state = call_idle;
  call_caption.clear();
  if (status != nullptr) status_text = status;
  post_to_main(msg_status_changed);
}

}  // namespace

std::string finding_text(const std::string& handle) { return "Finding " + handle + "."; }
std::string no_paymail_key_text(const std::string& handle) { return "No paymail key for " + handle + "."; }
std::string charges_text(const std::string& handle, std::int32_t price) {
  return handle + " charges " + std::to_string(price) + " sats a second.";
}
std::string price_question_text(const std::string& handle, std::int32_t price) {
  return charges_text(handle, price) + "\nThe first 10 seconds are paid before they answer.\n\nCall them?";
}

void set_price_question(price_question ask) { installed_question.store(ask); }

std::string new_call_id() {
  std::array<unsigned char, 8> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) std::abort();
  char text[17];
  for (std::size_t i = 0; i < random.size(); ++i) std::snprintf(text + 2 * i, 3, "%02x", random[i]);
  return std::string(text, 16);
}

std::string dial_handle_from_typed(const std::string& typed) {
  return handle_local_part(platform::first_characters(typed, typed_handle_limit));
}

void dial_worker(const std::string& typed_handle) {
  const std::string handle = dial_handle_from_typed(typed_handle);
  if (handle.empty()) return set_status_text(status_type_a_handle);
  {
    std::lock_guard lock(state_mutex);
    if (message_in_flight) return set_status_text_locked(status_still_sending_message);
  }
  if (!services().wallet_connected() || published_alias().empty()) return set_status_text(status_connect_first);
  if (!phone_has_sound()) return set_status_text(status_needs_microphone);

  set_status_text(finding_text(handle));
  std::string error;
  const std::string address = services().resolve_recipient(handle, error);
  if (address.empty()) return set_status_text(error.empty() ? status_no_payment_address : error);
  const std::string key = services().pki_pubkey(handle, handle + "@" + platform::current_network().service_host);
  if (key.empty()) return set_status_text(no_paymail_key_text(handle));
  const phone_record callee = lookup_phone_record(handle);
  const std::int32_t price = clamp_phone_fee(callee.fee);

  if (price > 1) {
    set_status_text(charges_text(handle, price));
    const price_question ask = installed_question.load();
    if (ask == nullptr || !ask(price_question_caption, price_question_text(handle, price)))
      return set_status_text(status_call_cancelled);
    std::lock_guard lock(state_mutex);
    if (call_state != call_idle) return set_status_text_locked(status_call_cancelled);
  }

  if (!pay_toll(address, price)) return set_status_text(status_not_enough_for_fee);

  audio::clear_capture();
  // Asked of the wallet before state_mutex is taken: the wallet may be held across a broadcast, and the window
  // must not wait for it through state_mutex.
  const std::string alias = published_alias();
  const std::string main_address = services().get_main_address();
  std::string id;
  {
    std::lock_guard lock(state_mutex);
    // The toll took its time: a call that came in meanwhile keeps the phone (the toll stays paid).
    if (call_state != call_idle || message_in_flight) return set_status_text_locked(status_call_cancelled);
    own_handle = alias;
    own_pay_address = main_address;
    peer_handle = handle;
    peer_pay_address = address;
    peer_pubkey = key;
    peer_greet_address = callee.greet_address;
    id = new_call_id();
    call_id = id;
    note_own_call(id, handle);
    current_call_hooks().reset_voice_counters(true);
    message_sending = false;
    stop_recording = false;
    tape_sound_started = false;
    fee_total = 0;
    invite_txid.clear();
    call_started_at = unix_time();
    call_state = call_calling;
    wake_call_workers();
    call_caption = calling_caption_prefix + handle;
    ring_stop = false;
    post_to_main(msg_status_changed);
  }

  if (!audio::open_microphone()) return abandon_own_call(id, status_needs_microphone);
  if (!send_call_message(address, key, {{"kind", "invite"}, {"id", id}}, true)) return abandon_own_call(id, nullptr);

  start_worker([id] { ring_out_worker(id); });
  start_worker([job = toll_job{price, address, id}] { toll_worker(job); });
  start_worker(&service_fee_worker);
  if (services().count_ready_coins() <= dial_coin_threshold) start_worker(&coin_prepare_thread_b);
}

}  // namespace phone
