// Click-to-paint on the card, the real window under X, beside a bare GTK window clicked the same way in the same
// run, and the process's resident memory once every avatar is in:
//   card_clicks [--avatar-px N] [--clicks N] [--hold-wallet-seconds S] [--rounds N]
// The store holds 2,000 messages from 100 senders, each with an avatar of N x N pixels (2048 by default), and two
// senders whose names are 10,000 letters and one letter under 10,000 combining marks; those rows are on screen,
// and a saver writes the store as the phone's does. The clicks go through the X test extension: the time runs from
// the moment the button press is sent to the end of the first frame that shows what the click did (a row selected,
// a page opened, a caption changed). With --hold-wallet-seconds a thread holds the wallet lock that long from the
// first click on, as a slow broadcast does, and the main window and the card are driven through the commands that
// read or change the wallet: Contacts, Use, Add, Block and the display unit (--rounds times; the scripted wallet's
// contacts, adds and connection checks take the wallet lock as the engine's do). What each click should have done
// is checked, the adds and blocks once the lock is free again; a click that did not is reported and the run fails.
// Needs a display (see bench/card_clicks.sh); nothing reaches the internet: the pictures come from a local network
// started here.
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
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/temporary_home.hpp"
#include "phone/call_state.hpp"
#include "phone/services.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/wallet_view.hpp"
#include "phone/window_events.hpp"
#include "platform/gui/controls.hpp"
#include "platform/gui/list.hpp"
#include "platform/gui/gtk_internal.hpp"
#include "platform/gui/loop.hpp"
#include "platform/gui/snapshot.hpp"
#include "platform/gui/window.hpp"
#include "support/fake_services.hpp"
#include "support/localnet_fixture.hpp"
#include "ui/avatar_cache.hpp"
#include "ui/card_layout.hpp"
#include "ui/card_rows.hpp"
#include "ui/card_window.hpp"
#include "ui/main_layout.hpp"
#include "ui/main_window.hpp"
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

// The end of the first frame a watched window painted once the click's effect held (checked on the UI thread
// after every frame while a click is pending).
std::int64_t effect_paint_us = 0;
std::function<bool()> pending_effect;
void on_after_paint(GdkFrameClock*, gpointer) {
  if (pending_effect && pending_effect()) {
    effect_paint_us = now_us();
    pending_effect = nullptr;
  }
}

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
  std::vector<double> times_ms;
  int missed = 0;  // clicks after which no frame showed the effect within the bound
  double median_ms() const { return times_ms.empty() ? 0 : sorted()[times_ms.size() / 2]; }
  double worst_ms() const { return times_ms.empty() ? 0 : sorted().back(); }
  std::vector<double> sorted() const {
    std::vector<double> out = times_ms;
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Clicks a point of the screen from this (the UI) thread through a second display connection, runs the loop
// until a frame shows `effect` and adds the time from the press to that frame's end. The pointer goes there first
// and the hover settles before the clock runs.
void timed_click(Display* display, int x, int y, std::function<bool()> effect, figures& out) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  gui::ui_run_until([] { return false; }, 40);
  effect_paint_us = 0;
  pending_effect = std::move(effect);
  const std::int64_t sent = now_us();
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  if (gui::ui_run_until([] { return effect_paint_us != 0; }, 90'000)) {
    out.times_ms.push_back((effect_paint_us - sent) / 1000.0);
  } else {
    ++out.missed;
    pending_effect = nullptr;
  }
  gui::ui_run_until([] { return false; }, 40);
}

// A control's centre on the screen.
void control_centre(gui::ui_window_id window, int control, int& x, int& y) {
  int ox = 0, oy = 0;
  gui::client_origin(window, ox, oy);
  const gui::ui_rect r = gui::control_rect(window, control);
  x = ox + r.x + r.width / 2;
  y = oy + r.y + r.height / 2;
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

// A list row's centre on the screen.
void row_centre(gui::ui_window_id window, int row, int& x, int& y) {
  control_centre(window, ui::card_list_id, x, y);
  const gui::ui_rect list = gui::control_rect(window, ui::card_list_id);
  gui::ui_rect r{};
  gui::list_item_rect(window, ui::card_list_id, row, r);
  y += -list.height / 2 + r.y + r.height / 2;
}

// The scripted wallet answers at once; the engine's contact list, contact changes and connection check take the
// wallet lock first, and so do these.
phone::service_table scripted;
phone::service_table locking;
void use_locking_services() {
  scripted = phone::services();
  locking = scripted;
  locking.wallet_connected = [] {
    auto lock = wallet::lock_wallet();
    return scripted.wallet_connected();
  };
  locking.list_contacts = [](std::vector<phone::contact>& out) {
    auto lock = wallet::lock_wallet();
    return scripted.list_contacts(out);
  };
  locking.add_contact = [](const std::string& dest, const std::string& note) {
    auto lock = wallet::lock_wallet();
    return scripted.add_contact(dest, note);
  };
  locking.remove_contact = [](const std::string& dest) {
    auto lock = wallet::lock_wallet();
    return scripted.remove_contact(dest);
  };
  phone::install_services(&locking);
}

}  // namespace

int main(int argc, char** argv) {
  int avatar_px = 2048;
  int clicks = 200;
  int hold_wallet_seconds = 0;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--avatar-px") avatar_px = value;
    if (option == "--clicks") clicks = value;
    if (option == "--hold-wallet-seconds") hold_wallet_seconds = value;
    if (option == "--rounds") rounds = value;
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "card_clicks: needs a display (bench/card_clicks.sh starts one)\n");
    return 1;
  }
  bench::use_temporary_home();
  test_support::localnet_fixture net;
  test_support::fake_services_scope services;
  use_locking_services();
  {
    std::lock_guard lock(test_support::fake_mutex());
    test_support::fake().contacts = {{"carol", ""}, {"dave", ""}};
  }
  phone::refresh_wallet_view();
  {
    auto lock = wallet::lock_wallet();
    phone::paymail_alias = "bench";  // the handle a block is kept under
  }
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
  // The store is the handle's own, written by the saver as the phone's is.
  phone::switch_handle("bench");
  phone::start_store_saver();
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
  phone::save_all_taking_state();
  malloc_trim(0);  // the benchmark's own making of the pictures is not the program's memory
  const long before_kib = resident_kib();
  ui::open_card_page(2);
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

  // The main window beside the card, for the commands that start there.
  gui::ui_window_id main = 0;
  if (hold_wallet_seconds > 0) {
    gui::move_window(card, 10, 10);
    main = ui::create_main_window(true, 1280 - ui::main_client_width() - 20, 10, error);
    if (main == 0) {
      std::fprintf(stderr, "card_clicks: %s\n", error.c_str());
      return 1;
    }
    gui::show_window(main);
    gui::ui_run_until([main] { return gui::window_visible(main); }, 10'000);
    gui::ui_run_until([] { return false; }, 300);
    watch_paints(platform::gui::detail::find_window(main)->window);
  }
  watch_paints(platform::gui::detail::find_window(card)->window);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "card_clicks: cannot open a second display connection\n");
    return 1;
  }

  std::atomic<bool> lock_held{false};
  std::thread holder;
  if (hold_wallet_seconds > 0) {
    holder = std::thread([hold_wallet_seconds, &lock_held] {
      auto lock = wallet::lock_wallet();
      lock_held = true;
      std::this_thread::sleep_for(std::chrono::seconds(hold_wallet_seconds));
      lock_held = false;
    });
    while (!lock_held) std::this_thread::yield();
  }
  // Row 0 (the long name) and row 2 (the marks), both on screen, each click selecting its row.
  int row0_x = 0, row0_y = 0, row2_x = 0, row2_y = 0;
  row_centre(card, 0, row0_x, row0_y);
  row_centre(card, 2, row2_x, row2_y);
  figures row_figures;
  for (int i = 0; i < clicks; ++i) {
    const int row = i % 2 == 0 ? 0 : 2;
    timed_click(display, row == 0 ? row0_x : row2_x, row == 0 ? row0_y : row2_y,
                [card, row] { return gui::list_selection(card, ui::card_list_id) == row; }, row_figures);
  }

  // The commands that read or change the wallet, while it stays locked.
  figures command_figures;
  std::map<std::string, figures> by_command;  // the same clicks, each command apart
  std::vector<std::string> added, blocked;
  auto click_at = [&](const char* name, int x, int y, std::function<bool()> effect) {
    figures one;
    timed_click(display, x, y, std::move(effect), one);
    for (figures* f : {&command_figures, &by_command[name]}) {
      f->times_ms.insert(f->times_ms.end(), one.times_ms.begin(), one.times_ms.end());
      f->missed += one.missed;
    }
  };
  auto click_control = [&](const char* name, gui::ui_window_id window, int control, std::function<bool()> effect) {
    int x = 0, y = 0;
    control_centre(window, control, x, y);
    click_at(name, x, y, std::move(effect));
  };
  auto page_is = [](int page) { return [page] { return ui::current_page == page; }; };
  for (int round = 0; main != 0 && round < rounds; ++round) {
    click_control("Contacts", main, ui::id_contacts, [] {
      return ui::current_page == 1 && !ui::list_rows.empty() && ui::list_rows[0].item_id == "carol";
    });
    gui::set_control_text(main, ui::id_handle_edit, "");
    int rx = 0, ry = 0;
    row_centre(card, 0, rx, ry);
    click_at("contact row", rx, ry, [card] { return gui::list_selection(card, ui::card_list_id) == 0; });
    click_control("Use", card, 2002, [main] { return gui::control_text(main, ui::id_handle_edit) == "carol"; });
    added.push_back("erin" + std::to_string(round));
    gui::set_control_text(card, ui::card_edit_id, added.back());
    click_control("Add", card, 2027, [] { return true; });
    click_control("Settings", main, ui::id_settings, page_is(4));
    click_control("Options", card, 2037, page_is(10));
    const bool bsv = !phone::display_bsv.load();
    click_control("Display", card, 2015, [card, bsv] {
      return phone::display_bsv.load() == bsv &&
             gui::control_text(card, 2015) == (bsv ? "Display BSV" : "Display sats");
    });
    click_control("Back", card, 2040, page_is(4));
    click_control("Blocked", card, 2030, page_is(7));
    blocked.push_back("mallory" + std::to_string(round));
    gui::set_control_text(card, ui::card_edit_id, blocked.back());
    click_control("Block", card, 2031, [] { return true; });
  }
  const bool held_throughout = hold_wallet_seconds == 0 || lock_held.load();
  if (holder.joinable()) holder.join();
  XCloseDisplay(display);

  // The adds and blocks waited for the wallet; once it is free they go through.
  auto all_in = [&] {
    std::vector<std::string> contacts;
    {
      std::lock_guard lock(test_support::fake_mutex());
      for (const phone::contact& c : test_support::fake().contacts) contacts.push_back(c.dest);
    }
    std::lock_guard lock(phone::state_mutex);
    for (const std::string& handle : added) {
      if (std::find(contacts.begin(), contacts.end(), handle) == contacts.end()) return false;
    }
    for (const std::string& handle : blocked) {
      if (!phone::is_blocked(handle)) return false;
    }
    return true;
  };
  const bool changes_made = gui::ui_run_until(all_in, 120'000);
  if (main != 0) gui::destroy_window(main);
  if (gui::window_exists(card)) gui::destroy_window(card);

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
  display = XOpenDisplay(nullptr);
  figures bare_figures;
  for (int i = 0; display != nullptr && i < clicks; ++i) {
    timed_click(display, bx + 200, i % 2 == 0 ? by + 100 : by + 300, [] { return true; }, bare_figures);
  }
  if (display != nullptr) XCloseDisplay(display);
  gtk_widget_destroy(bare);

  std::printf("avatars %d px: %d of 100 in the cache, %zu bytes of pictures\n", avatar_px, avatars, ui::avatar_cache_bytes());
  std::printf("resident memory: %.1f MB before the card opened, %.1f MB with every avatar in\n", before_kib / 1024.0,
              loaded_kib / 1024.0);
  const char* held = hold_wallet_seconds > 0 ? ", wallet lock held" : "";
  std::printf("click to paint, card rows (%d clicks%s): median %.2f ms, worst %.2f ms, %d without their frame\n", clicks,
              held, row_figures.median_ms(), row_figures.worst_ms(), row_figures.missed);
  if (main != 0) {
    std::printf("click to paint, Contacts/row/Use/Add/Settings/Options/Display/Back/Blocked/Block (%zu clicks%s): "
                "median %.2f ms, worst %.2f ms, %d without their frame\n",
                command_figures.times_ms.size() + static_cast<std::size_t>(command_figures.missed), held,
                command_figures.median_ms(), command_figures.worst_ms(), command_figures.missed);
    for (const auto& [name, f] : by_command) {
      std::printf("  %s: median %.2f ms, worst %.2f ms\n", name.c_str(), f.median_ms(), f.worst_ms());
    }
    std::printf("the wallet lock was %s while they were clicked; the %zu adds and %zu blocks %s once it was free\n",
                held_throughout ? "held throughout" : "NOT held throughout", added.size(), blocked.size(),
                changes_made ? "all went through" : "did NOT all go through");
  }
  std::printf("click to paint, bare GTK window (%d clicks): median %.2f ms, worst %.2f ms, %d without a frame\n", clicks,
              bare_figures.median_ms(), bare_figures.worst_ms(), bare_figures.missed);
  std::fflush(stdout);
  const bool all_did = row_figures.missed == 0 && command_figures.missed == 0 && held_throughout &&
                       (main == 0 || changes_made);
  std::_Exit(all_did ? 0 : 2);  // the avatar workers and the local network need no orderly end here
}
