/*
 * Gives the program its time and its sleeps, from the real clock or from a test clock that moves
 * only when told to. While the test clock is active, sleepers park on one shared condition; an
 * advance, a start, a stop or a raised signal notifies them all, and each rechecks its own reason
 * to leave. Sleepers notify too when they park and leave, which lets a test wait until the workers
 * have settled before it advances again.
 */
#include "phone/clock.hpp"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

namespace phone {
namespace {

struct test_clock {
    std::mutex mutex;
    std::condition_variable moved;
    bool active = false;
    std::uint64_t tick = 0;
    std::int64_t unix_start = 0;
    // Tick at the start; unix_time counts the seconds passed from here.
    std::uint64_t tick_start = 0;
    int sleepers = 0;
    std::multiset<std::uint64_t> wake_times;  // of the sleepers
    std::uint64_t epoch = 0;  // raised by every start and stop, so a sleeper of an earlier clock leaves
};

test_clock& clock_state() {
    static test_clock clock;
    return clock;
}

// Parks the caller (holding c.mutex through lock) until the test clock has moved ms on, was stopped or restarted,
// or woken() holds; counted among the sleepers meanwhile, so that tests can wait for every worker to park.
template <class Woken>
void park_on_test_clock(test_clock& c, std::unique_lock<std::mutex>& lock, std::uint64_t ms, Woken woken) {
    const std::uint64_t until = c.tick + ms;
    // A restarted clock may begin at a lower tick, where the old wake time might never be reached;
    // the changed epoch frees the sleeper instead.
    const std::uint64_t epoch = c.epoch;
    ++c.sleepers;
    // Two sleepers may share a wake time, so the iterator is kept to erase just this entry.
    const auto wake_time = c.wake_times.insert(until);
    c.moved.notify_all();
    // Parked at tick 1000 for 100 ms, the wake time is 1100: an advance of 60 leaves it waiting, a
    // further 40 frees it.
    c.moved.wait(lock, [&] { return c.epoch != epoch || c.tick >= until || woken(); });
    c.wake_times.erase(wake_time);
    --c.sleepers;
    c.moved.notify_all();
}

}  // namespace

std::uint64_t tick_ms() {
    test_clock& c = clock_state();
    {
        std::lock_guard lock(c.mutex);
        if (c.active) return c.tick;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::int64_t unix_time() {
    test_clock& c = clock_state();
    {
        std::lock_guard lock(c.mutex);
        // Whole seconds only: started at tick 5000, tick 7999 gives 2999 / 1000 = 2 seconds past
        // unix_start.
        if (c.active) return c.unix_start + static_cast<std::int64_t>((c.tick - c.tick_start) / 1000);
    }
    return static_cast<std::int64_t>(std::time(nullptr));
}

void sleep_ms(std::uint64_t ms) {
    test_clock& c = clock_state();
    std::unique_lock lock(c.mutex);
    if (!c.active) {
        // The real sleep must not hold the clock's mutex, or every other reader of the time would
        // wait for it.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    park_on_test_clock(c, lock, ms, [] { return false; });
}

void sleep_ms_or_signal(std::uint64_t ms, wake_signal& signal) {
    test_clock& c = clock_state();
    std::unique_lock lock(c.mutex);
    if (!c.active) {
        lock.unlock();
        std::unique_lock own(signal.mutex);
        // A signal raised before the wait began ends it at once.
        signal.raised_changed.wait_for(own, std::chrono::milliseconds(ms), [&] { return signal.raised.load(); });
        // Lowered on a timeout as well, so one signal serves one sleeper.
        signal.raised = false;
        return;
    }
    park_on_test_clock(c, lock, ms, [&] { return signal.raised.load(); });
    signal.raised = false;
}

void raise_signal(wake_signal& signal) {
    {
        // Raising under the mutex keeps it from falling between a sleeper's check and its wait,
        // where the notification would be lost.
        std::lock_guard own(signal.mutex);
        signal.raised = true;
    }
    signal.raised_changed.notify_all();
    // A sleeper on the test clock waits on the clock's own condition.
    test_clock& c = clock_state();
    // Taken only after signal.mutex is released, so the two locks never nest.
    std::lock_guard lock(c.mutex);
    c.moved.notify_all();
}

void test_clock_start(std::uint64_t start_tick_ms, std::int64_t start_unix) {
    test_clock& c = clock_state();
    std::lock_guard lock(c.mutex);
    c.active = true;
    c.tick = start_tick_ms;
    c.tick_start = start_tick_ms;
    c.unix_start = start_unix;
    ++c.epoch;
    c.moved.notify_all();
}

void test_clock_advance(std::uint64_t ms) {
    test_clock& c = clock_state();
    std::lock_guard lock(c.mutex);
    if (!c.active) return;
    // A long step is not replayed: a worker looping on 100 ms sleeps wakes once from an advance of
    // 1000, then parks from the new tick.
    c.tick += ms;
    c.moved.notify_all();
}

void test_clock_stop() {
    test_clock& c = clock_state();
    std::lock_guard lock(c.mutex);
    c.active = false;
    ++c.epoch;
    c.moved.notify_all();
}

bool test_clock_active() {
    test_clock& c = clock_state();
    std::lock_guard lock(c.mutex);
    return c.active;
}

int test_clock_sleepers() {
    test_clock& c = clock_state();
    std::lock_guard lock(c.mutex);
    return c.sleepers;
}

bool test_clock_wait_for_sleepers(int count, std::uint64_t real_timeout_ms) {
    test_clock& c = clock_state();
    std::unique_lock lock(c.mutex);
    // The timeout runs in real time. Sleepers already due but not yet gone still count.
    return c.moved.wait_for(lock, std::chrono::milliseconds(real_timeout_ms), [&] { return c.sleepers >= count; });
}

bool test_clock_wait_for_parked(int count, std::uint64_t real_timeout_ms) {
    test_clock& c = clock_state();
    std::unique_lock lock(c.mutex);
    return c.moved.wait_for(lock, std::chrono::milliseconds(real_timeout_ms), [&] {
        // The earliest wake time must lie ahead: at tick 1100 a sleeper due at 1100 holds this
        // back until it has left.
        return c.sleepers >= count && (c.wake_times.empty() || *c.wake_times.begin() > c.tick);
    });
}

}  // namespace phone
