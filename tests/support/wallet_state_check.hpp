#pragma once
// Which wallet values are still held in memory: every field of the wallet state and every coin container of the
// engine, each checked on its own. Caller holds wallet_mutex (or no other thread runs).
#include <string>
#include <vector>

namespace test_support {

// The names of the fields that are not at their start value (bound_wallet_id is not looked at); empty when the
// wallet state is wiped whole.
std::vector<std::string> wallet_state_leftovers();

// Fills every field and coin container with values of a wallet, so that a wipe has something to remove.
void fill_wallet_state_for_test();

}  // namespace test_support
