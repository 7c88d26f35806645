/*
 * Fetches profile pictures on background threads and keeps the decoded results in memory up to a
 * byte bound. request_avatar makes an empty entry, queues the handle and starts a worker if the
 * limit allows; workers take handles until the queue is empty, fetch and decode without the lock,
 * store the outcome and post msg_avatar_loaded, after which find_avatar can return the picture.
 * avatar_mutex guards the cache, the queue and their totals, while the atomics can be read without
 * it.
 */
#include "ui/avatar_cache.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "phone/clock.hpp"
#include "phone/host_requests.hpp"
#include "phone/web_client.hpp"
#include "phone/window_events.hpp"
#include "platform/gui/picture.hpp"
#include "platform/network_settings.hpp"
#include "ui/ui_state.hpp"

namespace ui {

std::mutex avatar_mutex;
// Compared with phone::tick_ms(); at zero the workers do not wait.
std::atomic<std::uint64_t> avatar_backoff_deadline{0};

namespace {

// Unsettled means queued or being fetched. Settled without a picture means the fetch failed; such
// an entry takes no picture bytes, is passed over by eviction and keeps the handle from being
// requested again.
struct avatar_entry {
  platform::gui::ready_picture_ref picture;  // null: none (yet)
  bool settled = false;
  std::uint64_t last_use = 0;  // when it was stored or last drawn, in uses
};

// Workers may still be inside a fetch when the program ends: what they touch is made once and never destroyed.
struct avatar_state {
  std::map<std::string, avatar_entry> cache;
  std::deque<std::string> queue;
  int workers = 0;        // started and not yet finished
  std::size_t bytes = 0;  // of the pictures kept
  std::uint64_t uses = 0;
};
// Callers hold avatar_mutex for as long as they use the reference.
avatar_state& state() {
  static avatar_state* const s = new avatar_state;
  return *s;
}

std::atomic<std::size_t> cache_bound{avatar_cache_max_bytes};
// Counts fetches under way, unlike workers in the state, which also includes threads waiting for
// the backoff or between two handles.
std::atomic<int> running{0};
std::atomic<int> most_at_once{0};

// std::thread throws when the system cannot start a thread; false lets request_avatar take back
// the worker it had counted.
bool start_detached(void (*body)()) {
  try {
    std::thread(body).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
std::atomic<avatar_thread_starter> thread_starter{&start_detached};

// Drops the pictures drawn longest ago until the kept ones fit the bound again; their entries go with them, so a
// page that lists the handle again fetches it again. Caller holds avatar_mutex.
void keep_within_bound_locked(avatar_state& s) {
  // A picture that alone exceeds the bound is dropped too, after all older ones. Each round
  // searches the whole map for the smallest last_use.
  while (s.bytes > cache_bound.load()) {
    auto oldest = s.cache.end();
    for (auto it = s.cache.begin(); it != s.cache.end(); ++it) {
      if (it->second.picture != nullptr && (oldest == s.cache.end() || it->second.last_use < oldest->second.last_use)) {
        oldest = it;
      }
    }
    if (oldest == s.cache.end()) return;
    s.bytes -= platform::gui::ready_picture_bytes(*oldest->second.picture);
    s.cache.erase(oldest);
  }
}

void store_picture(const std::string& handle, platform::gui::ready_picture_ref picture) {
  std::lock_guard lock(avatar_mutex);
  avatar_state& s = state();
  avatar_entry& entry = s.cache[handle];
  // Only the first result for an entry counts, so its bytes are not added twice. If a reset
  // removed the entry during the fetch, the lookup above has made a new one.
  if (!entry.settled && picture != nullptr) {
    s.bytes += platform::gui::ready_picture_bytes(*picture);
    entry.picture = std::move(picture);
    entry.last_use = ++s.uses;
  }
  // This must come before the trimming, which may erase this very entry and leave the reference
  // dangling.
  entry.settled = true;
  keep_within_bound_locked(s);
}

// A 429 or 503 moved the deadline: the next picture request waits for it (only avatar workers ever do).
void wait_for_backoff() {
  for (;;) {
    const std::uint64_t deadline = avatar_backoff_deadline.load();
    const std::uint64_t now = phone::tick_ms();
    if (deadline <= now) return;
    // Each sleep is capped and the deadline read again afterwards, so one that was moved or
    // cleared meanwhile is noticed.
    phone::sleep_ms(std::min<std::uint64_t>(deadline - now, avatar_backoff_ms));
  }
}

void worker() {
  for (;;) {
    std::string handle;
    {
      std::lock_guard lock(avatar_mutex);
      // The empty test and the decrement happen under one lock. request_avatar therefore either
      // finds this worker still counted and able to take the new handle, or finds it gone and may
      // start another.
      if (state().queue.empty()) {
        --state().workers;
        return;
      }
      handle = std::move(state().queue.front());
      state().queue.pop_front();
    }
    wait_for_backoff();
    const int now = running.fetch_add(1) + 1;
    int most = most_at_once.load();
    // Raises the maximum without a lock. A failed exchange reloads most, so with now = 3 the loop
    // ends if another thread has already stored 4.
    while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
    }
    avatar_fetch(handle);
    running.fetch_sub(1);
  }
}

// Makes two requests, the public profile for the picture's URL and then the picture itself, both
// sharing the backoff deadline. Failures along the way give null, which store_picture records as
// settled without a picture.
platform::gui::ready_picture_ref fetch_picture(const std::string& handle) {
  const std::string& service_host = platform::current_network().service_host;
  if (service_host.empty()) return nullptr;
  const std::string profile =
      phone::https_get_apart(service_host, phone::public_profile_path(handle), avatar_timeout_ms,
                             &avatar_backoff_deadline, avatar_backoff_ms, phone::host_body_cap);
  std::string host;
  std::string path;
  if (!split_https_url(phone::parse_public_profile(profile), host, path)) return nullptr;
  const std::string body = phone::https_get_apart(host, path, avatar_timeout_ms, &avatar_backoff_deadline,
                                                  avatar_backoff_ms, avatar_max_bytes);
  if (body.size() < avatar_min_bytes || body.size() > avatar_max_bytes) return nullptr;
  platform::gui::picture_limits limits;
  limits.max_bytes = avatar_max_bytes;
  // The size is read at fetch time; a kept picture is not decoded again if avatar_side changes
  // later.
  const int side = avatar_side();
  platform::gui::ready_picture_ref picture;
  std::string error;
  if (!platform::gui::decode_picture_at_size(body, limits, side, side, picture, error)) return nullptr;
  return picture;
}

}  // namespace

int avatar_side() { return S(40); }

// Finding a picture counts as a use and moves it to the back of the eviction order. Null does not
// tell a pending fetch from a failed one; avatar_settled does.
platform::gui::ready_picture_ref find_avatar(const std::string& handle) {
  std::lock_guard lock(avatar_mutex);
  avatar_state& s = state();
  auto it = s.cache.find(handle);
  if (it == s.cache.end() || it->second.picture == nullptr) return nullptr;
  it->second.last_use = ++s.uses;
  return it->second.picture;
}

std::size_t avatar_cache_bytes() {
  std::lock_guard lock(avatar_mutex);
  return state().bytes;
}

// Stays true after a failed fetch, and turns false again when the picture is evicted or the cache
// is reset.
bool avatar_requested(const std::string& handle) {
  std::lock_guard lock(avatar_mutex);
  return state().cache.contains(handle);
}

bool avatar_settled(const std::string& handle) {
  std::lock_guard lock(avatar_mutex);
  auto it = state().cache.find(handle);
  return it != state().cache.end() && it->second.settled;
}

void request_avatar(const std::string& handle) {
  if (handle.empty()) return;
  {
    std::lock_guard lock(avatar_mutex);
    avatar_state& s = state();
    // Lookup and insertion are one step under the lock, so a handle already waiting, failed or
    // kept is not queued twice.
    if (!s.cache.try_emplace(handle).second) return;
    s.queue.push_back(handle);
    if (s.workers >= avatar_fetches_at_once) return;
    // The place is taken before the lock is released, so simultaneous calls cannot exceed the
    // limit. The starter runs without the lock because the worker needs it straight away.
    ++s.workers;
  }
  if (thread_starter.load()(&worker)) return;
  // No worker could start: the handles that no running worker will take count as failed fetches (their entries
  // stay empty for the run) and the program carries on.
  std::deque<std::string> failed;
  {
    std::lock_guard lock(avatar_mutex);
    avatar_state& s = state();
    if (--s.workers == 0) failed.swap(s.queue);
    for (const std::string& h : failed) s.cache[h].settled = true;
  }
  if (!failed.empty()) phone::post_to_card(phone::msg_avatar_loaded);
}

// The message goes out after storing, so its receiver finds the outcome in place, and it is sent
// for failures too.
void avatar_fetch(const std::string& handle) {
  store_picture(handle, fetch_picture(handle));
  phone::post_to_card(phone::msg_avatar_loaded);
}

// The path keeps its leading slash and a port stays part of the host. A URL without a slash after
// the host, or with an empty host, is refused and leaves both outputs unchanged.
bool split_https_url(const std::string& url, std::string& host, std::string& path) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size() || !url.starts_with(scheme)) return false;
  const std::size_t slash = url.find('/', scheme.size());
  if (slash == std::string::npos || slash == scheme.size()) return false;
  host = url.substr(scheme.size(), slash - scheme.size());
  path = url.substr(slash);
  return true;
}

int avatar_fetches_running() { return running.load(); }
int avatar_fetches_most_at_once() { return most_at_once.load(); }

std::size_t avatar_fetches_waiting() {
  std::lock_guard lock(avatar_mutex);
  return state().queue.size();
}

void set_avatar_thread_starter(avatar_thread_starter starter) {
  thread_starter.store(starter != nullptr ? starter : &start_detached);
}

// Zero restores the default. A lower bound drops nothing by itself; the next stored result does
// the trimming.
void set_avatar_cache_bound(std::size_t bytes) { cache_bound.store(bytes != 0 ? bytes : avatar_cache_max_bytes); }

// The worker and running counts stay, since threads may still be busy; a fetch already under way
// stores its result in the emptied cache.
void reset_avatar_cache() {
  std::lock_guard lock(avatar_mutex);
  state().cache.clear();
  state().queue.clear();
  state().bytes = 0;
  most_at_once.store(0);
  avatar_backoff_deadline.store(0);
}

}  // namespace ui
