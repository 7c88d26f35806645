/*
 * Holds the data of the signed-in handle and swaps it when the handle changes. switch_handle saves
 * the old lists, clears them and loads the new ones under state_mutex and then store_mutex, and
 * tells the windows after releasing both. An empty store_id means no handle's data is loaded. The
 * list helpers at the end take no lock themselves.
 */
#include "phone/store.hpp"

#include <algorithm>
#include <thread>

#include "phone/call_memory.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/handle_file.hpp"
#include "phone/settings.hpp"
#include "phone/store_files.hpp"
#include "phone/store_saver.hpp"
#include "phone/window_events.hpp"
#include "wallet/text.hpp"

namespace phone {

std::mutex store_mutex;

std::string store_id;
std::vector<saved_item> saved_list;
std::vector<call_item> call_log;
std::vector<inbox_item> inbox;
std::vector<std::string> blocked_handles;
std::vector<std::string> heard_ids;
std::vector<std::string> tomb_ids;
bool answer_phone_on = false;
std::int32_t phone_fee = 1;
bool greet_on = false;
std::string greet_audio;

std::atomic<bool> full_history_pending{false};
std::atomic<bool> restore_positions_pending{false};

namespace {

std::atomic<sign_in_worker> installed_sign_in_worker{nullptr};

std::string reduced_handle(const std::string& handle) {
  return wallet::lowercase(wallet::handle_local_part(handle));
}

}  // namespace

void set_sign_in_worker(sign_in_worker worker) { installed_sign_in_worker = worker; }

// Leaves store_id alone; switch_handle sets it just before calling this.
void clear_store_lists() {
  saved_list.clear();
  call_log.clear();
  heard_ids.clear();
  tomb_ids.clear();
  inbox.clear();
  blocked_handles.clear();
  answer_phone_on = false;
  phone_fee = 1;
  greet_on = false;
  greet_audio.clear();
  restart_pending_save();
}

void switch_handle(const std::string& handle) {
  const std::string id = handle_file_id(handle);
  {
    std::lock_guard state(state_mutex);
    std::lock_guard store(store_mutex);
    // Switching to the handle already loaded ends here, so its lists are not reloaded and no
    // worker or window message is started.
    if (id == store_id) return;
    // Has to run while store_id and the lists still belong to the old handle.
    if (!store_id.empty()) save_handle_file();
    store_id = id;
    clear_store_lists();
    if (!store_id.empty()) {
      // A load that failed leaves the store empty, and save_handle_file then leaves the file alone.
      load_handle_file();
      load_call_memory_locked();
      // Runs after the loads and before the save, so that the file receives the new numbers.
      renumber_saved();
      save_handle_file();
    }
  }
  // With an empty id no worker starts, yet the flags and messages below still go out.
  if (sign_in_worker worker = installed_sign_in_worker.load(); worker != nullptr && !store_id.empty()) {
    std::thread(worker).detach();  // a failed start throws and ends the process, as every failed thread start does
  }
  full_history_pending = true;
  restore_positions_pending = true;
  post_to_main(msg_wallet_connection, 1);
  post_to_card(msg_lists_changed);
}

// Takes store_mutex itself, which is not recursive, so the caller must not hold it. Both saves run
// before the results are combined, so a failed settings save does not skip the handle's file.
bool save_all() {
  forget_pending_save();
  std::lock_guard store(store_mutex);
  const bool settings_saved = save_settings_file();
  const bool handle_saved = save_handle_file();
  return settings_saved && handle_saved;
}

bool save_all_taking_state() {
  // Taken before store_mutex, the same order as in switch_handle; the reverse order could
  // deadlock.
  std::lock_guard state(state_mutex);
  return save_all();
}

// Numbers items from others first and one's own after them, without moving anything in the list.
// Senders own, A, own, B get 3, 1, 4, 2. With no own handle every item falls in the first group.
// Returns whether a number changed.
bool renumber_saved() {
  const std::string own = reduced_handle(own_handle);
  bool changed = false;
  std::int32_t next = 1;
  auto number = [&](bool own_group) {
    for (saved_item& item : saved_list) {
      const bool from_self = !own.empty() && reduced_handle(item.from) == own;
      if (from_self != own_group) continue;
      if (item.n != next) changed = true;
      item.n = next++;
    }
  };
  number(false);
  number(true);
  return changed;
}

// The list is compared with the reduced form, so its entries must be stored reduced to match. A
// handle that reduces to nothing is never blocked.
bool is_blocked(const std::string& handle) {
  const std::string reduced = reduced_handle(handle);
  return !reduced.empty() && string_list_contains(blocked_handles, reduced);
}

bool string_list_contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Drops from the front and keeps the last inbox_limit items.
void cap_inbox() {
  if (inbox.size() > inbox_limit) inbox.erase(inbox.begin(), inbox.end() - static_cast<std::ptrdiff_t>(inbox_limit));
}

// New items go to the back, so trimming the front removes the earliest added.
void append_call_item(call_item item) {
  call_log.push_back(std::move(item));
  if (call_log.size() > call_log_limit)
    call_log.erase(call_log.begin(), call_log.end() - static_cast<std::ptrdiff_t>(call_log_limit));
}

}  // namespace phone
