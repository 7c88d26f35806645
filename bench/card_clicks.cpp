// Click-to-paint on the card's answer-phone page, the real window under X, beside a bare GTK window clicked the
// same way in the same run, and the process's resident memory once every avatar is in:
//   card_clicks [--avatar-px N] [--clicks N] [--hold-wallet-seconds S]
// The store holds 2,000 messages from 100 senders, each with an avatar of N x N pixels (2048 by default), and two
// senders whose names are 10,000 letters and one letter under 10,000 combining marks; those rows are on screen.
// With --hold-wallet-seconds a thread holds the wallet lock that long from the first click on, as a slow
// broadcast does. The clicks go through the X test extension on a second display connection: the time runs from
// the moment the button press is sent to the end of the next frame the window paints. Needs a display (see
// bench/card_clicks.sh); nothing reaches the internet: the pictures come from a local network started here.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/temporary_home.hpp"
#include "phone/call_state.hpp"
#include "phone/store.hpp"
#include "phone/window_events.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/gtk_internal.hpp"
#include "platform/gui/loop.hpp"
#include "platform/gui/snapshot.hpp"
#include "platform/gui/window.hpp"
#include "support/fake_services.hpp"
#include "support/localnet_fixture.hpp"
#include "ui/avatar_cache.hpp"
#include "ui/card_layout.hpp"
#include "ui/card_window.hpp"
#include "ui/ui_state.hpp"
#include "wallet/text.hpp"
#include "wallet/wallet_state.hpp"

namespace {

namespace gui = platform::gui;
using clock_type = std::chrono::steady_clock;

constexpr const char* some_key = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr const char* some_address = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now().time_since_epoch()).count();
}

// The end of the latest frame a watched window painted.
std::atomic<std::int64_t> last_paint_us{0};
void on_after_paint(GdkFrameClock*, gpointer) { last_paint_us.store(now_us()); }

void watch_paints(GtkWidget* toplevel) {
  g_signal_connect(gtk_widget_get_frame_clock(toplevel), "after-paint", G_CALLBACK(on_after_paint), nullptr);
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// A picture of side x side pixels with a gradient, as a PNG.
std::string avatar_png(int side, const std::string& folder) {
  gui::image picture;
  gui::paint_image(side, side, [side](gui::canvas& c) {
    gui::path all;
    all.rectangle({0, 0, static_cast<double>(side), static_cast<double>(side)});
    gui::fill(c, all, gui::vertical_gradient(0, side, 0xFF2060C0, 0xFFC06020));
  }, picture);
  std::string error;
  const std::string path = folder + "/avatar.png";
  if (!gui::save_png(picture, path, error)) std::fprintf(stderr, "card_clicks: %s\n", error.c_str());
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct figures {
  double median_ms = 0;
  double worst_ms = 0;
  int missed = 0;  // clicks after which no frame came within the bound
};

// Clicks alternately at two points of the screen from another thread while this one runs the loop; each time
// from the press to the end of the next frame.
figures click_and_time(int x, int y1, int y2, int clicks) {
  std::vector<double> times;
  std::atomic<bool> done{false};
  int missed = 0;
  std::thread clicker([&] {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      done = true;
      return;
    }
    for (int i = 0; i < clicks; ++i) {
      XTestFakeMotionEvent(display, -1, x, i % 2 == 0 ? y1 : y2, CurrentTime);
      XFlush(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));  // let the hover settle before the clock runs
      const std::int64_t sent = now_us();
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XFlush(display);
      const std::int64_t bound = sent + 90'000'000;
      while (last_paint_us.load() <= sent && now_us() < bound) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (last_paint_us.load() <= sent) {
        ++missed;
      } else {
        times.push_back((last_paint_us.load() - sent) / 1000.0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    XCloseDisplay(display);
    done = true;
  });
  gui::ui_run_until([&] { return done.load(); }, 24 * 3600 * 1000);
  clicker.join();
  figures out;
  out.missed = missed;
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    out.median_ms = times[times.size() / 2];
    out.worst_ms = times.back();
  }
  return out;
}

gboolean bare_pressed(GtkWidget* widget, GdkEventButton*, gpointer) {
  gtk_widget_queue_draw(widget);
  return TRUE;
}
gboolean bare_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0.1, 0.2, 0.4);
  cairo_paint(cr);
  return FALSE;
}

void post_to_window(std::uint64_t window, unsigned message, std::uintptr_t wparam) {
  gui::ui_post(static_cast<gui::ui_window_id>(window), message, wparam);
}

}  // namespace

int main(int argc, char** argv) {
  int avatar_px = 2048;
  int clicks = 200;
  int hold_wallet_seconds = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--avatar-px") avatar_px = value;
    if (option == "--clicks") clicks = value;
    if (option == "--hold-wallet-seconds") hold_wallet_seconds = value;
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "card_clicks: needs a display (bench/card_clicks.sh starts one)\n");
    return 1;
  }
  bench::use_temporary_home();
  test_support::localnet_fixture net;
  test_support::fake_services_scope services;
  const std::string picture = avatar_png(avatar_px, std::getenv("HOME"));

  std::string error;
  if (!gui::ui_start(error)) {
    std::fprintf(stderr, "card_clicks: %s\n", error.c_str());
    return 1;
  }
  ui::current_dpi.store(96);
  phone::set_window_poster(&post_to_window);
  ui::install_card_window();

  std::vector<std::string> senders;
  for (int i = 0; i < 100; ++i) {
    senders.push_back("sender" + std::to_string(i));
    net.register_handle(senders.back(), some_key, some_address);
    net.admin_post("avatar", {{"handle", senders.back()}, {"data_hex", wallet::to_hex(picture)}, {"url", ""}});
  }
  std::string marks = "e";
  for (int i = 0; i < 10000; ++i) marks += "\xCC\x81";
  {
    std::lock_guard lock(phone::state_mutex);
    for (int i = 0; i < 2000; ++i) {
      phone::inbox_item item;
      item.id = "message" + std::to_string(i);
      item.from = i == 0 ? std::string(10000, 'W') : i == 2 ? marks : senders[static_cast<std::size_t>(i) % 100];
      item.ts = 1'700'000'000 + i;
      item.secs = 12;
      phone::inbox.push_back(item);
    }
  }
  malloc_trim(0);  // the benchmark's own making of the pictures is not the program's memory
  const long before_kib = resident_kib();
  ui::open_card_page(ui::card_page::answer_phone);
  const gui::ui_window_id card = ui::card_window();
  if (card == 0) {
    std::fprintf(stderr, "card_clicks: the card did not open\n");
    return 1;
  }
  gui::ui_run_until([&] {
    return std::all_of(senders.begin(), senders.end(), [](const std::string& h) { return ui::avatar_settled(h); });
  }, 600'000);
  int avatars = 0;
  for (const std::string& h : senders) avatars += ui::find_avatar(h) != nullptr ? 1 : 0;
  gui::ui_run_until([] { return false; }, 500);
  const long loaded_kib = resident_kib();

  int cx = 0, cy = 0;
  gui::client_origin(card, cx, cy);
  const gui::ui_rect list = gui::control_rect(card, ui::card_list_id);
  watch_paints(platform::gui::detail::find_window(card)->window);

  std::thread holder;
  if (hold_wallet_seconds > 0) {
    holder = std::thread([hold_wallet_seconds] {
      auto lock = wallet::lock_wallet();
      std::this_thread::sleep_for(std::chrono::seconds(hold_wallet_seconds));
    });
  }
  // Row 0 (the long name) and row 2 (the marks), both on screen.
  const figures card_figures = click_and_time(cx + list.x + list.width / 2, cy + list.y + 30, cy + list.y + 30 + 2 * 68, clicks);
  if (holder.joinable()) holder.join();
  gui::destroy_window(card);

  GtkWidget* bare = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(bare), 40, 40);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 460, 552);
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(area, "draw", G_CALLBACK(bare_draw), nullptr);
  g_signal_connect(area, "button-press-event", G_CALLBACK(bare_pressed), nullptr);
  gtk_container_add(GTK_CONTAINER(bare), area);
  gtk_widget_show_all(bare);
  gui::ui_run_until([&] { return gtk_widget_get_mapped(area); }, 10'000);
  gui::ui_run_until([] { return false; }, 300);
  watch_paints(bare);
  int bx = 0, by = 0;
  gdk_window_get_origin(gtk_widget_get_window(area), &bx, &by);
  const figures bare_figures = click_and_time(bx + 200, by + 100, by + 300, clicks);
  gtk_widget_destroy(bare);

  std::printf("avatars %d px: %d of 100 in the cache, %zu bytes of pictures\n", avatar_px, avatars, ui::avatar_cache_bytes());
  std::printf("resident memory: %.1f MB before the card opened, %.1f MB with every avatar in\n", before_kib / 1024.0,
              loaded_kib / 1024.0);
  std::printf("click to paint, card rows (%d clicks%s): median %.2f ms, worst %.2f ms, %d without a frame\n", clicks,
              hold_wallet_seconds > 0 ? ", wallet lock held" : "", card_figures.median_ms, card_figures.worst_ms,
              card_figures.missed);
  std::printf("click to paint, bare GTK window (%d clicks): median %.2f ms, worst %.2f ms, %d without a frame\n", clicks,
              bare_figures.median_ms, bare_figures.worst_ms, bare_figures.missed);
  std::fflush(stdout);
  std::_Exit(0);  // the avatar workers and the local network need no orderly end here
}
