// Blocking and unblocking a handle from the card, and what a block does to a call that is ringing in from that
// handle. Blocked handles are kept as lower-cased local parts ("ALICE@host" is "alice").
#pragma once

#include <string>

namespace phone {

// The form a handle is blocked under: its local part, lower-cased; empty when nothing precedes an at-sign.
std::string block_key(const std::string& handle);

enum class block_outcome { added, already_blocked };

// Appends the key to blocked_handles unless it is there. When the phone is ringing with a caller of that key, the
// call is declined in the same step, so that no worker sees it half-declined: its id joins declined_calls (it never
// rings again), the phone goes idle, the caption empties and the ring stops. Caller holds state_mutex.
block_outcome block_handle_locked(const std::string& key);

// Removes the first entry equal to the key, keeping the order of the rest; false when it was not there. Caller
// holds state_mutex.
bool unblock_handle_locked(const std::string& key);

}  // namespace phone
