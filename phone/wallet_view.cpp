/*
 * Keeps one mutex-guarded snapshot of connection state and contacts; a refresh builds its
 * replacement before locking, so readers wait only for a copy or move.
 */
#include "phone/wallet_view.hpp"

#include <mutex>
#include <utility>

namespace phone {

namespace {

// A leaf: nothing else is locked while it is held.
std::mutex view_mutex;
wallet_view current_view;

}  // namespace

wallet_view read_wallet_view() {
  std::lock_guard lock(view_mutex);
  return current_view;
}

bool wallet_view_connected() {
  std::lock_guard lock(view_mutex);
  return current_view.connected;
}

void refresh_wallet_view() { note_wallet_connection(services().wallet_connected()); }

void note_wallet_connection(bool connected) {
  wallet_view fresh;
  fresh.connected = connected;
  // Without a connection the list stays empty, so storing this view also drops the previous
  // contacts.
  if (connected) services().list_contacts(fresh.contacts);
  std::lock_guard lock(view_mutex);
  current_view = std::move(fresh);
}

}  // namespace phone
