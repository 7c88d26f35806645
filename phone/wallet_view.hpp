#pragma once
// What the windows show of the wallet, as a copy the engine's own threads keep current. The wallet's lock can be
// held across a broadcast for as long as the explorer takes to answer, so the UI thread reads this copy instead
// and never waits on that lock.
#include <string>
#include <vector>

#include "phone/services.hpp"

namespace phone {

struct wallet_view {
  bool connected = false;
  std::vector<contact> contacts;
};

// A copy taken under the view's own leaf lock; cheap and never waits on the wallet.
wallet_view read_wallet_view();
bool wallet_view_connected();

// Asks the wallet afresh and stores the answer. May wait on wallet_mutex for a long time: never on the UI thread.
void refresh_wallet_view();
// Stores a connection state just learnt and, when connected, the wallet's contacts (asked as refresh_wallet_view
// asks them).
void note_wallet_connection(bool connected);

}  // namespace phone
