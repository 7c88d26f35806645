/*
 * Edits blocked_handles in memory and, when a new block matches the ringing caller, ends that call
 * under the same lock. A key that is already listed returns early and leaves a ringing call alone.
 */
#include "phone/blocking.hpp"

#include <algorithm>

#include "phone/call_memory.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/store.hpp"
#include "wallet/text.hpp"

namespace phone {

std::string block_key(const std::string& handle) { return wallet::lowercase(wallet::handle_local_part(handle)); }

block_outcome block_handle_locked(const std::string& key) {
  if (string_list_contains(blocked_handles, key)) return block_outcome::already_blocked;
  blocked_handles.push_back(key);
  // An empty key can be listed but declines nothing; otherwise it would match a caller whose
  // handle has no local part.
  if (call_state == call_ringing && !key.empty() && block_key(peer_handle) == key) {
    note_declined_call(call_id);
    call_state = call_idle;
    call_caption.clear();
    ring_stop.store(true);
  }
  return block_outcome::added;
}

bool unblock_handle_locked(const std::string& key) {
  const auto found = std::find(blocked_handles.begin(), blocked_handles.end(), key);
  if (found == blocked_handles.end()) return false;
  blocked_handles.erase(found);
  return true;
}

}  // namespace phone
