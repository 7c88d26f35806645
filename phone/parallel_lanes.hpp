#pragma once
// Runs a bounded number of independent jobs side by side: the inbox looks many transactions up at once, each a
// network round trip that mostly waits, so a few threads finish a listing in the time of one or two look-ups.
#include <cstddef>
#include <functional>

namespace phone {

// Calls job(0) ... job(count - 1), on at most `lanes` threads at once (the calling thread is one of them), and
// returns when all have returned. Jobs are started in index order. With one job or one lane it all runs on the
// calling thread. A thread that cannot be started ends the process, as every failed thread start does.
void run_in_lanes(std::size_t count, std::size_t lanes, const std::function<void(std::size_t)>& job);

}  // namespace phone
