/*
 * Collects window posts in one list guarded by a mutex, since posts may come from other threads
 * than the test's. Installing empties the list and sets the window ids before the callback goes
 * in; removing takes the callback out first and leaves the list readable.
 */
#include "support/window_post_recorder.hpp"

#include <mutex>

#include "phone/window_events.hpp"

namespace test_support {
namespace {

std::mutex posts_mutex;
std::vector<recorded_post> posts;

void record(std::uint64_t window, unsigned message, std::uintptr_t wparam) {
    std::lock_guard lock(posts_mutex);
    posts.push_back({window, message, wparam});
}

}  // namespace

void install_post_recorder() {
    clear_recorded_posts();
    phone::main_hwnd = recorder_main_window;
    phone::card_hwnd = recorder_card_window;
    phone::set_window_poster(record);
}

void remove_post_recorder() {
    phone::set_window_poster(nullptr);
    phone::main_hwnd = 0;
    phone::card_hwnd = 0;
}

std::vector<recorded_post> recorded_posts() {
    std::lock_guard lock(posts_mutex);
    // The copy is made under the lock, so the caller can walk it while new posts arrive.
    return posts;
}

void clear_recorded_posts() {
    std::lock_guard lock(posts_mutex);
    posts.clear();
}

int count_posts(unsigned message) {
    std::lock_guard lock(posts_mutex);
    int n = 0;
    for (const auto& p : posts) n += p.message == message ? 1 : 0;
    return n;
}

}  // namespace test_support
