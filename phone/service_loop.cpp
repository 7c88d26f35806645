#include "phone/service_loop.hpp"

#include <thread>

#include "phone/app_state.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_messages_in.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/heap_memory.hpp"
#include "phone/services.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/store_files.hpp"
#include "phone/tx_inbox.hpp"
#include "phone/wallet_view.hpp"
#include "phone/window_events.hpp"
#include "phone/worker_threads.hpp"

namespace phone {

std::int64_t balance_sats = -1;
bool balance_known = false;
std::atomic<bool> coin_prepare_busy{false};

namespace {

constexpr std::int64_t satoshis_per_coin = 100'000'000;

// The wallet's published handle, made current first; empty without a wallet. Takes wallet_mutex alone.
std::string published_alias() {
  std::unique_lock lock(wallet_mutex);
  if (!services().load_wallet()) return {};
  services().ensure_paymail_alias();
  return paymail_alias;
}

std::int32_t read_call_state() {
  std::lock_guard lock(state_mutex);
  return call_state;
}

// Keeps own_handle and own_pay_address in step with the wallet and signs the store in to a changed handle; answers
// the inbox address.
std::string sign_in() {
  const std::string alias = published_alias();
  std::string address;
  bool same_store = false;
  {
    std::lock_guard lock(state_mutex);
    if (alias != own_handle) forget_all_ids(seen_txids);
    same_store = handle_file_id(alias) == store_id;
    own_handle = alias;
    own_pay_address = services().get_main_address();
    address = own_pay_address;
  }
  if (!same_store) {
    const std::string again = published_alias();
    if (!again.empty()) switch_handle(again);
  }
  return address;
}

// Tells the main window when the connection was first seen connected or changed.
void watch_connection(service_loop_state& loop, bool connected) {
  if (loop.wallet_seen && connected == loop.wallet_was_connected) return;
  const bool first = !loop.wallet_seen;
  loop.wallet_seen = true;
  loop.wallet_was_connected = connected;
  if (!(first && !connected)) post_to_main(msg_wallet_connection, connected ? 1 : 0);
  std::lock_guard lock(state_mutex);
  if (!connected) {
    if (first) return;
    identity_line.clear();
    balance_known = false;
    post_to_main(msg_status_changed);
    return;
  }
  balance_known = false;
  if (call_state == call_idle) set_status_text_locked(answer_phone_hint());
}

void keep_coins_ready_while_idle() {
  if (read_call_state() != call_idle) return;
  if (services().count_ready_coins() < idle_coin_target) {
    const std::string reply = services().prepare_call_coins();
    if (reply.rfind("success", 0) == 0 && services().count_ready_coins() < 1) set_status_text(status_preparing_coins);
  }
  {
    std::lock_guard lock(state_mutex);
    if (call_state != call_idle || status_text != status_holding_for_coin) return;
  }
  if (services().count_ready_coins() < 1) return;
  std::lock_guard lock(state_mutex);
  if (call_state == call_idle && status_text == status_holding_for_coin) set_status_text_locked(answer_phone_hint());
}

void refresh_identity_line() {
  services().refresh_wallet_status(true);
  const std::int64_t balance = services().get_wallet_balance();
  const std::string alias = published_alias();
  std::lock_guard lock(state_mutex);
  balance_sats = balance;
  balance_known = true;
  identity_line = identity_line_text(alias, balance);
  post_to_main(msg_status_changed);
}

}  // namespace

std::string format_amount(std::int64_t sats) {
  if (!display_bsv) return std::to_string(sats) + " sats";
  // The magnitude as unsigned, so that the lowest int64 has one too.
  const std::uint64_t magnitude = sats < 0 ? 0 - static_cast<std::uint64_t>(sats) : static_cast<std::uint64_t>(sats);
  std::string text = sats < 0 ? "-" : "";
  text += std::to_string(magnitude / satoshis_per_coin);
  if (const std::uint64_t rest = magnitude % satoshis_per_coin; rest != 0) {
    std::string digits = std::to_string(rest);
    digits.insert(0, 8 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + " bsv";
}

std::string identity_line_text(const std::string& alias, std::int64_t balance) {
  if (balance == -1) return alias;
  if (alias.empty()) return format_amount(balance);
  return alias + "   " + format_amount(balance);
}

void coin_prepare_thread() {
  services().prepare_call_coins();
  coin_prepare_busy = false;
}

void coin_prepare_thread_b() { services().prepare_call_coins(); }

void service_loop_pass(service_loop_state& loop) {
  const std::int32_t state = read_call_state();
  const bool in_call = state >= call_calling && state <= call_recording_greeting;
  sleep_ms(in_call ? pass_sleep_in_call_ms : pass_sleep_idle_ms);
  // In a call the pass comes ten times a second for the inbox's sake: the wallet connection and the handle are
  // looked at on every tenth pass, and the passes between poll the address that look found. Each look reads
  // several shared files, which cost more than the poll itself; a wallet lost or a handle changed in a call is
  // still seen within a second, and payments check the connection themselves.
  const bool look = !in_call || loop.inbox_address.empty() || ++loop.passes_since_look >= in_call_look_passes;
  if (look) {
    loop.passes_since_look = 0;
    loop.inbox_address.clear();
    if (!services().wallet_connected()) {
      note_wallet_connection(false);
      return watch_connection(loop, false);
    }
    loop.inbox_address = sign_in();
  }
  run_inbox_pass(loop.inbox_address);

  // In a call what follows only may start a coin preparation that checks the connection itself: the last look
  // stands. Idle, the connection is looked at afresh after the inbox, as the identity line and the coin
  // preparation that follow use it.
  const bool connected = in_call || services().wallet_connected();
  watch_connection(loop, connected);
  if (!connected) return note_wallet_connection(false);

  if (in_call) {
    if (loop.pass % in_call_coin_passes == 1 && services().count_ready_coins() < in_call_coin_floor) {
      bool idle = false;
      if (coin_prepare_busy.compare_exchange_strong(idle, true)) start_worker(&coin_prepare_thread);
    }
    ++loop.pass;
    return;
  }
  if (loop.pass % view_refresh_passes == 0 || !wallet_view_connected()) note_wallet_connection(true);
  if (loop.pass % idle_coin_passes == 1) keep_coins_ready_while_idle();
  ++loop.pass;
  bool known = false;
  {
    std::lock_guard lock(state_mutex);
    known = balance_known;
  }
  if (loop.pass % idle_balance_passes == 0 || !known) refresh_identity_line();
  trim_heap_now_and_then();
}

void phone_service_worker() {
  std::thread(&call_txid_worker).detach();
  service_loop_state loop;
  while (app_running.load()) service_loop_pass(loop);
}

}  // namespace phone
