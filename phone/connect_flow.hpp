#pragma once
// The Connect button's two flows: binding the phone to a Keldra wallet and releasing it. Each runs on a detached
// thread of its own (connect_wallet blocks for up to a minute while Keldra is asked), reports in the status line
// and tells the main window with msg_wallet_connection.
//
// Only one flow runs at a time: a later click waits until the earlier flow has finished, so the flows report in
// the order they were asked for and a Connect that finishes late never reports a connection after a Disconnect.
#include <string>

namespace phone {

inline constexpr const char* status_keldra_closed = "Keldra closed.";

// A reply of connect_wallet or disconnect_wallet that counts as success: it begins "success", or it is "ok".
bool connect_reply_succeeded(const std::string& reply);

void connect_flow();
void disconnect_flow();

// Start the flows on detached threads.
void connect_thread();
void disconnect_thread();
// Disconnects a bound wallet, connects otherwise.
void toggle_connection_thread();

// How many flows have been started and not yet finished (tests wait for it).
int connect_flows_running();

}  // namespace phone
