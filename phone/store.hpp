// What the phone remembers for the signed-in handle, in memory: saved voice messages, the call log, received
// answer-phone messages, blocked handles, the ids of messages saved or deleted, the answer-phone switch, the price
// per second and the own greeting. The lists are guarded by state_mutex; store_mutex serialises the store files.
// Lock order: state_mutex, then store_mutex, then the settings file's lock, then the per-handle file's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace phone {

struct saved_item {
  std::int32_t n = 0;      // order number shown to the user
  std::string id;          // the call id the sender's message carried
  std::string from;        // sender's handle
  std::string audio;       // encoded voice of the whole message
  std::string codec = "gsm";
  std::string txid;        // 64 hex digits when known
};

struct call_item {
  std::string from;
  std::string to;
  std::int32_t secs = 0;
  std::int64_t sats = 0;
  std::int64_t ts = 0;     // Unix seconds when the entry was made
  bool missed = false;
  bool hide = false;
  std::string id;          // call id, when the logger knows it
  std::string txid;        // the call's invite transaction, when known
};

struct inbox_part {
  std::int32_t n = 0;
  std::string audio;
};

struct inbox_item {
  std::string id;
  std::string from;
  std::string audio;       // the parts' audio joined in the order of their numbers
  std::string codec = "gsm";
  std::string txid;
  std::int64_t ts = 0;
  std::int32_t secs = 0;
  std::vector<inbox_part> parts;  // kept sorted by n; never stored in a file
};

inline constexpr std::size_t call_log_limit = 80;
inline constexpr std::size_t inbox_limit = 2000;

extern std::mutex store_mutex;

extern std::string store_id;  // file id of the signed-in handle; empty when none
extern std::vector<saved_item> saved_list;
extern std::vector<call_item> call_log;
extern std::vector<inbox_item> inbox;
extern std::vector<std::string> blocked_handles;
extern std::vector<std::string> heard_ids;
extern std::vector<std::string> tomb_ids;
extern bool answer_phone_on;
extern std::int32_t phone_fee;  // satoshis per second callers pay, 1 to 100
extern bool greet_on;
extern std::string greet_audio;

extern std::atomic<bool> full_history_pending;
extern std::atomic<bool> restore_positions_pending;

// Started on a detached thread after every sign-in to a handle; the phone record's sync installs it.
using sign_in_worker = void (*)();
void set_sign_in_worker(sign_in_worker worker);

// Signs the store in to a handle (or out, with an empty one). Takes state_mutex and store_mutex itself.
void switch_handle(const std::string& handle);

// Writes the settings file and the signed-in handle's file now, holding state_mutex across the write: for the
// closing of the program and the change of handle, where nothing else may run first. Caller holds state_mutex.
// False when a file could not be written.
bool save_all();
// The same for callers that do not hold state_mutex.
bool save_all_taking_state();

// Every other change is marked here and written by the store saver: a write of the whole store takes up to a second
// with a full inbox, and whoever waits for state_mutex meanwhile (the window, a call's audio) would wait with it.
// The store is copied under state_mutex and written under store_mutex alone. Any thread, with or without
// state_mutex; it waits for nothing.
void save_all_soon();
// Writes a marked change when deferred_save_interval_ms have passed since the last such write, so that a sender of
// many message parts cannot keep the store busy; the inbox's passes and the saver call it. Takes state_mutex
// briefly, then store_mutex; caller holds neither.
void save_if_pending();
// Writes a marked change now, whatever the interval. False when a file could not be written; true when nothing
// was marked. Caller holds neither lock.
bool save_pending_now();
// The thread that writes marked changes; stopping it joins it and writes what is still marked.
void start_store_saver();
void stop_store_saver();
inline constexpr std::uint64_t deferred_save_interval_ms = 1000;

// Gives the saved messages their order numbers: messages from others first, then the own ones, each in list
// order. True when a number changed. Caller holds state_mutex.
bool renumber_saved();
// The handle's lower-cased local part is in blocked_handles. Caller holds state_mutex.
bool is_blocked(const std::string& handle);
bool string_list_contains(const std::vector<std::string>& list, const std::string& item);
// Drops the oldest received messages beyond inbox_limit.
void cap_inbox();
// Appends a call-log entry, dropping the oldest beyond call_log_limit. Caller holds state_mutex.
void append_call_item(call_item item);

// Empties the lists and values of the signed-in handle (not store_id).
void clear_store_lists();

}  // namespace phone
