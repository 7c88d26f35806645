#include "phone/connect_flow.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "phone/answer_phone.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_state.hpp"
#include "phone/service_loop.hpp"
#include "phone/services.hpp"
#include "phone/store.hpp"
#include "phone/wallet_view.hpp"
#include "phone/window_events.hpp"

namespace phone {
namespace {

std::mutex flow_mutex;  // one flow at a time, taken before any lock of the engine
std::atomic<int> flows_running{0};

void report_failure(const std::string& reply) {
  set_status_text(reply);
  post_to_main(msg_status_changed);
}

// Counted from the click (before the flow may wait for an earlier one) to its end.
void run_on_thread(void (*flow)()) {
  ++flows_running;
  std::thread([flow] {
    flow();
    --flows_running;
  }).detach();
}

}  // namespace

bool connect_reply_succeeded(const std::string& reply) { return reply.rfind("success", 0) == 0 || reply == "ok"; }

void disconnect_flow() {
  std::lock_guard flow(flow_mutex);
  const std::string reply = services().disconnect_wallet();
  if (!connect_reply_succeeded(reply)) {
    report_failure(reply);
    return;
  }
  {
    std::lock_guard lock(state_mutex);
    identity_line.clear();
    own_handle.clear();
    forget_all_ids(seen_txids);
    forget_all_ids(declined_calls);
  }
  note_wallet_connection(false);
  {
    std::lock_guard lock(state_mutex);
    status_text = status_keldra_closed;
  }
  post_to_main(msg_status_changed);
  post_to_main(msg_wallet_connection, 0);
  post_to_main(msg_status_changed);
}

void connect_flow() {
  std::lock_guard flow(flow_mutex);
  const std::string reply = services().connect_wallet();
  if (!connect_reply_succeeded(reply)) {
    report_failure(reply);
    return;
  }
  refresh_wallet_view();
  services().refresh_wallet_status(true);
  const std::int64_t balance = services().get_wallet_balance();
  // The wallet may be busy for a long time (a broadcast waits for the network under its lock): it is asked
  // without state_mutex, which the window needs to paint.
  std::string alias;
  {
    std::lock_guard wallet(wallet_mutex);
    if (services().load_wallet()) {
      services().ensure_paymail_alias();
      alias = paymail_alias;
    }
  }
  {
    std::lock_guard lock(state_mutex);
    balance_sats = balance;
    balance_known = true;
    // A balance that could not be fetched shows no amount rather than "-1 sats".
    identity_line = identity_line_text(alias, balance);
  }
  {
    std::lock_guard lock(state_mutex);
    bool answer_phone = false;
    {
      std::lock_guard store(store_mutex);
      answer_phone = answer_phone_on;
    }
    status_text = answer_phone ? status_answer_phone_on : status_answer_phone_off;
  }
  post_to_main(msg_status_changed);
  post_to_main(msg_wallet_connection, 1);
  post_to_main(msg_status_changed);
}

void connect_thread() { run_on_thread(&connect_flow); }
// Whether the wallet is bound is asked on the flow's thread: the question waits for the wallet's lock.
void toggle_connection_thread() {
  run_on_thread([] {
    if (services().wallet_connected()) {
      disconnect_flow();
    } else {
      connect_flow();
    }
  });
}
void disconnect_thread() { run_on_thread(&disconnect_flow); }

int connect_flows_running() { return flows_running.load(); }

}  // namespace phone
