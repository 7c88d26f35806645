#include "platform/gui/loop.hpp"

#include "platform/gui/dpi.hpp"
#include "platform/gui/window.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/gui/gtk_internal.hpp"

#include <glib-unix.h>
#include <csignal>

namespace platform::gui {
namespace {

struct question_slot {
  std::function<int()> question;
  int answer = 0;
  bool settled = false;   // ran (or failed): the asker stops waiting
  bool answered = false;  // ran and gave `answer`
};

struct queued_item {
  ui_window_id window = 0;  // 0 for a question
  unsigned message = 0;
  std::uintptr_t wparam = 0;
  std::shared_ptr<question_slot> question;
};

// Everything other threads touch, under one lock.
struct post_queue {
  std::mutex mutex;
  std::condition_variable answered;
  std::deque<queued_item> items;
  std::unordered_set<ui_window_id> live_windows;
  bool drain_scheduled = false;
  bool started = false;
  bool loop_ended = false;
  int waiting_questions = 0;
};

post_queue& queue() {
  static post_queue* q = new post_queue;  // never destroyed: workers may still post while the process exits
  return *q;
}

std::atomic<std::thread::id> ui_thread{};
std::atomic<int> toolkit_warnings{0};

// How many queued items one pass delivers before letting input and painting run.
constexpr int drain_batch = 64;

gboolean drain_queue(gpointer) {
  post_queue& q = queue();
  for (int handled = 0; handled < drain_batch; ++handled) {
    queued_item item;
    {
      std::lock_guard lock(q.mutex);
      if (q.items.empty()) {
        q.drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      item = std::move(q.items.front());
      q.items.pop_front();
    }
    if (item.question) {
      int answer = 0;
      try {
        answer = item.question->question();
      } catch (...) {
        std::lock_guard lock(q.mutex);
        item.question->settled = true;  // a question that throws answers the asker's fallback
        q.answered.notify_all();
        continue;
      }
      std::lock_guard lock(q.mutex);
      item.question->answer = answer;
      item.question->answered = true;
      item.question->settled = true;
      q.answered.notify_all();
    } else {
      detail::deliver_message(item.window, item.message, item.wparam);
    }
  }
  return G_SOURCE_CONTINUE;
}

// Called with the queue's lock held. The drain may recurse: a handler that runs a modal loop (a message box) must
// still see the messages posted meanwhile, in order.
void schedule_drain(post_queue& q) {
  if (q.drain_scheduled) return;
  q.drain_scheduled = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_can_recurse(source, TRUE);
  g_source_set_callback(source, drain_queue, nullptr, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void count_warnings(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
  if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) ++toolkit_warnings;
  g_log_default_handler(domain, level, message, data);
}

}  // namespace

bool ui_start(std::string& error) {
  post_queue& q = queue();
  {
    std::lock_guard lock(q.mutex);
    if (q.started) return true;
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    error = "no display (DISPLAY is not set)";
    return false;
  }
  // Window positions are read and set, which only X11 allows; the windows scale themselves by the DPI, so the
  // toolkit must not scale them a second time.
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("GDK_SCALE", "1", 1);
  ::unsetenv("GDK_DPI_SCALE");
  gdk_set_allowed_backends("x11");
  // Everything is drawn with cairo: the toolkit's OpenGL probe would only load the GL driver (tens of megabytes of
  // a software renderer on many machines) for nothing. The toolkit reads the switch while it starts; it is taken
  // back afterwards so that programs started from here (a browser) do not inherit it.
  const bool gl_switch_ours = std::getenv("GDK_GL") == nullptr;
  if (gl_switch_ours) ::setenv("GDK_GL", "disable", 1);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (gl_switch_ours) ::unsetenv("GDK_GL");
  if (!opened) {
    error = std::string("cannot open the display ") + display;
    return false;
  }
  g_log_set_default_handler(count_warnings, nullptr);
  ui_thread = std::this_thread::get_id();
  // The windows follow the desktop's resolution while they run, unless the tests' override fixes it.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_connect(settings, "notify::gtk-xft-dpi", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {
                       if (!dpi_override(std::getenv("QUORVANE_DPI"))) announce_dpi_change(screen_dpi());
                     }),
                     nullptr);
  }
  std::lock_guard lock(q.mutex);
  q.started = true;
  q.loop_ended = false;
  return true;
}

bool on_ui_thread() { return std::this_thread::get_id() == ui_thread.load(); }

void ui_steady_look() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-enable-animations", FALSE, "gtk-cursor-blink", FALSE, nullptr);
  }
}

void ui_run_loop() {
  {
    post_queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.loop_ended = false;
  }
  gtk_main();
  ui_end_loop();
}

void ui_end_loop() {
  post_queue& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.loop_ended = true;
    q.items.clear();
  }
  q.answered.notify_all();
  if (gtk_main_level() > 0) gtk_main_quit();
}

bool ui_loop_ended() {
  post_queue& q = queue();
  std::lock_guard lock(q.mutex);
  return q.loop_ended;
}

bool ui_run_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // A timeout source wakes the blocking iteration at least this often, so the deadline is noticed.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = done();
  while (!met && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  g_source_remove(tick);
  return met;
}

void ui_hold_before_loop(ui_window_id window) {
  const char* hold = std::getenv("QUORVANE_HOLD_BEFORE_LOOP_MS");
  if (hold == nullptr || *hold == '\0') return;
  ui_run_until([window] { return !window_exists(window); }, std::atoi(hold));
}

void ui_pump_pending() {
  if (!on_ui_thread() || ui_loop_ended()) return;
  // Bounded: a source that is always ready (an idle handler that re-arms itself) must not keep the work waiting.
  for (int round = 0; round < 1000 && g_main_context_pending(nullptr); ++round) {
    g_main_context_iteration(nullptr, FALSE);
    if (ui_loop_ended()) return;
  }
}

bool ui_post(ui_window_id window, unsigned message, std::uintptr_t wparam) {
  if (window == 0) return false;
  post_queue& q = queue();
  std::lock_guard lock(q.mutex);
  if (!q.started || q.loop_ended || !q.live_windows.contains(window)) return false;
  q.items.push_back(queued_item{window, message, wparam, nullptr});
  schedule_drain(q);
  return true;
}

int ui_invoke_sync(std::function<int()> question, int fallback) {
  post_queue& q = queue();
  if (on_ui_thread()) {
    {
      std::lock_guard lock(q.mutex);
      if (q.loop_ended) return fallback;
    }
    return question();
  }
  auto slot = std::make_shared<question_slot>();
  slot->question = std::move(question);
  std::unique_lock lock(q.mutex);
  if (!q.started || q.loop_ended) return fallback;
  q.items.push_back(queued_item{0, 0, 0, slot});
  schedule_drain(q);
  ++q.waiting_questions;
  q.answered.wait(lock, [&] { return slot->settled || q.loop_ended; });
  --q.waiting_questions;
  return slot->answered ? slot->answer : fallback;
}

void ui_reopen_loop() {
  post_queue& q = queue();
  std::lock_guard lock(q.mutex);
  q.loop_ended = false;
}

int ui_waiting_questions() {
  post_queue& q = queue();
  std::lock_guard lock(q.mutex);
  return q.waiting_questions;
}

int ui_toolkit_warnings() { return toolkit_warnings.load(); }

namespace detail {

void note_window_created(ui_window_id window) {
  post_queue& q = queue();
  std::lock_guard lock(q.mutex);
  q.live_windows.insert(window);
}

void note_window_gone(ui_window_id window) {
  post_queue& q = queue();
  std::lock_guard lock(q.mutex);
  q.live_windows.erase(window);
  std::erase_if(q.items, [window](const queued_item& item) { return item.window == window; });
}

}  // namespace detail
void on_quit_signals(std::function<void()> handler) {
  static std::function<void()>* installed = nullptr;
  if (installed == nullptr) {
    installed = new std::function<void()>(std::move(handler));  // lives for the process, as the sources do
    auto run = +[](gpointer data) -> gboolean {
      auto* h = static_cast<std::function<void()>*>(data);
      if (*h) (*h)();
      return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, run, installed);
    g_unix_signal_add(SIGTERM, run, installed);
  } else {
    *installed = std::move(handler);
  }
}

}  // namespace platform::gui
