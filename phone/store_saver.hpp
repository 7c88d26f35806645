// The store saver's own bookkeeping, for the store's sign-in and closing save (the saver's interface is in
// store.hpp).
#pragma once

namespace phone {

// Drops a marked change: a save that writes everything now, or a store emptied for another handle, has nothing
// left for the saver. Caller holds state_mutex.
void forget_pending_save();
// The same, and the next deferred write goes through at once (a store emptied for another handle).
void restart_pending_save();

}  // namespace phone
