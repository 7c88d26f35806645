// What the user does to the stored lists from the card: keep a received message, delete a message, hide or show a
// call, and read what a row stands for. Each finds its item again by what identifies it, because a worker may have
// added or dropped entries (and so shifted every index) since the row was built; each takes state_mutex itself
// (never hold it when calling) and marks the store for the saver when it changed something.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace phone {

// The item a list row was built from: where it sat then and what identifies it. Received messages are told by
// id and time, saved messages by id, call-log entries by id, txid and time (one invite can leave several entries).
struct stored_item_key {
  std::int32_t at = -1;  // its index when the row was built; below 0 when the row stands for no item
  std::string id;
  std::int64_t ts = 0;
  std::string txid;
};

// Where the item sits now: at `at` when it is still there, else wherever it moved. Caller holds state_mutex.
std::optional<std::size_t> find_inbox_item_locked(const stored_item_key& key);
std::optional<std::size_t> find_saved_item_locked(const stored_item_key& key);
std::optional<std::size_t> find_call_item_locked(const stored_item_key& key);

// Copies a received message into the saved ones (as "gsm" when it names no codec) and marks it heard, so that the
// message is not taken in again. The number the saved message got; none when the message is gone.
std::optional<std::int32_t> save_inbox_message(const stored_item_key& key);
// Drops the message and keeps its id among the deleted ones, so that a later pass does not bring it back; the saved
// messages are numbered afresh. False when the message is gone already.
bool delete_inbox_message(const stored_item_key& key);
bool delete_saved_message(const stored_item_key& key);
// Hides a shown call or shows a hidden one: the call's new hidden state; none when the call is gone.
std::optional<bool> toggle_call_hidden(const stored_item_key& key);

// The voice of a received or saved message ("gsm" when it names no codec); empty audio when the message is gone.
struct message_voice {
  std::string audio;
  std::string codec = "gsm";
};
message_voice inbox_message_voice(const stored_item_key& key);
message_voice saved_message_voice(const stored_item_key& key);
// The transaction of a saved message or a call; empty when the item is gone or has none.
std::string saved_message_txid(const stored_item_key& key);
std::string call_txid(const stored_item_key& key);

// Numbers the saved messages for the handle signed in now (its own messages last), and marks the store for the
// saver when a number changed: the own handle may be learned after the list was loaded. Caller holds state_mutex.
void number_saved_messages_locked();

}  // namespace phone
