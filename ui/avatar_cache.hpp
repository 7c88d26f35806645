#pragma once
// The pictures of the handles the card lists: one entry per handle, fetched once from the handle's public profile
// on the service host, decoded on the worker straight to the size of the row's circle, and drawn by the list's
// painter without further work. The fetches run on a few short-lived workers fed from a queue, so a long inbox
// never means as many threads, and on a back-off deadline of their own, so a picture host that asks to slow down
// slows down only pictures. The pictures kept are bounded in memory: past the bound the one drawn longest ago
// goes, and its handle is fetched again when a page lists it again.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/gui/picture.hpp"

namespace ui {

inline constexpr std::size_t avatar_min_bytes = 16;
inline constexpr std::size_t avatar_max_bytes = 2'097'151;
inline constexpr int avatar_fetches_at_once = 4;
inline constexpr std::uint32_t avatar_timeout_ms = 8000;
inline constexpr std::uint32_t avatar_backoff_ms = 8000;
// The memory the kept pictures may take: some 2,600 circles at 96 dpi, 650 at 192.
inline constexpr std::size_t avatar_cache_max_bytes = 16 * 1024 * 1024;
// The side of the circle a picture is drawn in (and decoded to) at the current resolution.
int avatar_side();

// Guards the cache and the queue; held only for a look-up, an insert or a store.
extern std::mutex avatar_mutex;

// The picture stored for a handle, or null (unknown, still being fetched, or no usable picture); the reference keeps
// it alive after the mutex is released, whatever the cache does meanwhile. Counts as a use for the bound. Takes
// avatar_mutex itself.
platform::gui::ready_picture_ref find_avatar(const std::string& handle);
// The memory the kept pictures take now.
std::size_t avatar_cache_bytes();
// Whether the handle has an entry (asked for), and whether its fetch has ended.
bool avatar_requested(const std::string& handle);
bool avatar_settled(const std::string& handle);

// UI thread: queues the handle's fetch unless it was asked for before in this run (an empty handle is ignored).
void request_avatar(const std::string& handle);

// The fetch itself (a worker runs it): the profile's "avatar" URL, then the picture; the decoded picture or null.
// Posts msg_avatar_loaded to the card when it is open, after every fetch.
void avatar_fetch(const std::string& handle);

// Splits "https://" + host + path (path from the first "/" after the host, a query included). False, with the
// outputs untouched, for any other scheme or spelling of it, an empty host or nothing after the host.
bool split_https_url(const std::string& url, std::string& host, std::string& path);

// When the picture requests may go out again after a 429 or 503 of a picture's host or of the profile request
// (tick_ms); only the avatar workers wait for it.
extern std::atomic<std::uint64_t> avatar_backoff_deadline;

// What tests look at: fetches running now and the most ever run at once, the fetches waiting in the queue.
int avatar_fetches_running();
int avatar_fetches_most_at_once();
std::size_t avatar_fetches_waiting();

// Starts one worker thread; false when the thread cannot be started. Tests put a failing one in place.
using avatar_thread_starter = bool (*)(void (*body)());
void set_avatar_thread_starter(avatar_thread_starter starter);  // null: the real one
// Tests: a smaller bound in place of avatar_cache_max_bytes (0: that one again).
void set_avatar_cache_bound(std::size_t bytes);
// Tests only, with no fetch running: forgets every entry and counter and the back-off.
void reset_avatar_cache();

}  // namespace ui
