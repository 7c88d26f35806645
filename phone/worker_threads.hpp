#pragma once
// The short-lived detached threads of a call (dialling, ringing, answering, hanging up, tolls, the service fee, coin
// preparation) are started here, so that the number still running is known: tests wait for it to reach zero before
// the next case, and nothing else depends on it.
#include <functional>

namespace phone {

// Starts body on a detached thread. A thread that cannot be started ends the process.
void start_worker(std::function<void()> body);

// How many threads started by start_worker have not returned yet.
int workers_running();

}  // namespace phone
