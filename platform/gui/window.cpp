/*
 * Keeps the program's top-level GTK windows in a map from number to record, and turns toolkit
 * signals into calls of each window's handlers. Signals and timers carry the number, not a
 * pointer, so one that arrives late looks it up and finds nothing. Handlers may destroy windows,
 * so code that goes on after such a call looks the record up again. A window is created hidden,
 * shown by a separate call, and taken down through destroy_window, which marks the record first so
 * that handlers_of gives nothing for it from then on.
 */
#include "platform/gui/window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/gui/gtk_internal.hpp"

namespace platform::gui {
namespace {

// Made on first use and never freed, so it stays usable while the process's static objects are
// destroyed. Records are held by pointer, so their addresses stay the same when the map grows.
std::unordered_map<ui_window_id, std::unique_ptr<detail::window_record>>& windows() {
  static auto* all = new std::unordered_map<ui_window_id, std::unique_ptr<detail::window_record>>;
  return *all;
}

ui_window_id last_window_id = 0;  // numbers only grow: a number is never given to a second window

// Handlers are copied before a call, so a handler that destroys its window does not destroy itself mid-call.
std::shared_ptr<const window_handlers> handlers_of(ui_window_id window) {
  // Null for a missing window and for one being destroyed, so callers need a single check to drop
  // an event that comes too late.
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || record->destroying) return nullptr;
  return record->handlers;
}

// The number itself travels in the pointer value; nothing is allocated or has to be freed with the
// signal.
gpointer id_data(ui_window_id window) { return GUINT_TO_POINTER(window); }
ui_window_id id_of(gpointer data) { return GPOINTER_TO_UINT(data); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  close_window(id_of(data));
  return TRUE;  // the layer destroys its windows itself, in its own order
}

// The toolkit's own reading of a shown window's place minus the X window's: what a move must add so that the X
// window (what window_position reads) lands where it was asked to be. Zero but for windows that draw their own
// title bar, whose X window may reach a border's width past what they show.
void own_title_bar_offset(detail::window_record& record, GdkWindow* gdk_window, int& dx, int& dy) {
  dx = dy = 0;
  if (record.title_css == nullptr || gdk_window == nullptr) return;
  int toolkit_x = 0, toolkit_y = 0;
  GdkRectangle frame{};
  gtk_window_get_position(GTK_WINDOW(record.window), &toolkit_x, &toolkit_y);
  gdk_window_get_frame_extents(gdk_window, &frame);
  // With a toolkit reading of 200 and an X window at 190, dx is 10: asking the toolkit for 210
  // puts the X window at 200.
  dx = toolkit_x - frame.x;
  dy = toolkit_y - frame.y;
}

// Corrects the place of a themed window once the server has mapped it, because the offset of its
// border can only be measured then.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  detail::window_record* record = detail::find_window(id_of(data));
  if (record == nullptr || !record->place_pending) return FALSE;
  // Cleared before anything else, so a later map, after the user has moved the window, does not
  // pull it back.
  record->place_pending = false;
  GdkRectangle frame{};
  GdkWindow* gdk_window = gtk_widget_get_window(record->window);
  if (gdk_window == nullptr) return FALSE;
  gdk_window_get_frame_extents(gdk_window, &frame);
  // The X window is already where it was asked to be, so no second move is sent.
  if (frame.x == record->pending_x && frame.y == record->pending_y) return FALSE;
  int dx = 0, dy = 0;
  own_title_bar_offset(*record, gdk_window, dx, dy);
  gtk_window_move(GTK_WINDOW(record->window), record->pending_x + dx, record->pending_y + dy);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (detail::window_record* record = detail::find_window(id_of(data))) {
    // The event holds the whole new state, not just the change, so this one bit sets the flag both
    // ways. is_minimized answers from it.
    record->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  return FALSE;
}

// The taskbar stops flashing once the user comes to the window.
gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  return FALSE;
}

gboolean on_client_draw(GtkWidget* layout, cairo_t* cr, gpointer data) {
  // A layout has an outer window and an inner bin window that carries the controls. The handler
  // paints on the inner one only, where its coordinates match those of the mouse events.
  if (!gtk_cairo_should_draw_window(cr, gtk_layout_get_bin_window(GTK_LAYOUT(layout)))) return FALSE;
  const ui_window_id window = id_of(data);
  auto handlers = handlers_of(window);
  if (!handlers || !handlers->paint) return FALSE;
  canvas target{cr, gtk_widget_get_allocated_width(layout), gtk_widget_get_allocated_height(layout)};
  // Saved and restored so that a clip, transform or colour left by the painter does not reach the
  // controls drawn next.
  cairo_save(cr);
  handlers->paint(window, target);
  cairo_restore(cr);
  return FALSE;  // the controls are drawn over it
}

// Asks the window's handler whether the pointer is over something clickable, and touches the
// cursor only when the answer changes, since this runs for each mouse move.
void update_client_cursor(ui_window_id window, int x, int y) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || !record->handlers->hand_cursor_at) return;
  // This copy keeps the handlers alive through the call, even if the call destroys the window and
  // its record.
  auto handlers = record->handlers;
  const bool hand = handlers->hand_cursor_at(window, x, y);
  // The handler may have destroyed the window, so the record is looked up afresh before it is
  // changed.
  record = detail::find_window(window);
  if (record == nullptr || record->destroying || hand == record->hand_cursor) return;
  GdkWindow* bin = gtk_layout_get_bin_window(GTK_LAYOUT(record->layout));
  if (bin == nullptr) return;
  record->hand_cursor = hand;
  // Without a cursor of its own the bin window takes its parent's, which brings the normal arrow
  // back.
  GdkCursor* cursor = hand ? gdk_cursor_new_from_name(gdk_window_get_display(bin), "pointer") : nullptr;
  gdk_window_set_cursor(bin, cursor);
  // The GDK window holds its own reference, so ours is given up here.
  if (cursor != nullptr) g_object_unref(cursor);
}

void send_mouse(ui_window_id window, mouse_action action, double x, double y, unsigned button) {
  auto handlers = handlers_of(window);
  if (!handlers || !handlers->mouse) return;
  // Positions lose their fraction: 12.7 becomes 12. Moves come with button 0.
  handlers->mouse(window, mouse_event{action, static_cast<int>(x), static_cast<int>(y), static_cast<int>(button)});
}

gboolean on_client_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // A double click sends two ordinary presses plus an extra event for the pair. Dropping the extra
  // one leaves the handler with press, release, press, release.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;  // the extra events of double clicks
  send_mouse(id_of(data), mouse_action::press, event->x, event->y, event->button);
  return TRUE;
}

gboolean on_client_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  send_mouse(id_of(data), mouse_action::release, event->x, event->y, event->button);
  return TRUE;
}

gboolean on_client_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  const ui_window_id window = id_of(data);
  // The cursor comes before the move. If that handler destroys the window, send_mouse finds no
  // handlers and does nothing.
  update_client_cursor(window, static_cast<int>(event->x), static_cast<int>(event->y));
  send_mouse(window, mouse_action::move, event->x, event->y, 0);
  return TRUE;
}

// What a timer's source carries: both numbers and no pointer to the record. GLib deletes it
// through the function given in set_timer.
struct timer_ref {
  ui_window_id window = 0;
  int timer = 0;
};

gboolean on_timer(gpointer data) {
  const timer_ref ref = *static_cast<timer_ref*>(data);
  detail::window_record* record = detail::find_window(ref.window);
  if (record == nullptr || record->destroying) return G_SOURCE_REMOVE;
  auto handlers = record->handlers;
  if (handlers->timer) handlers->timer(ref.window, ref.timer);
  // Stays true even when the handler has just killed this timer: a source already removed is not
  // brought back by it.
  return G_SOURCE_CONTINUE;
}

// Builds rules that select by widget name. The names hold the window's number, which is never
// reused, so one window's colours cannot reach another's. create_window gives the widgets the same
// names; both places must change together.
std::string title_bar_css(ui_window_id window, const title_bar_colors& colors) {
  const std::string bar = "#quorvane-title-" + std::to_string(window);
  const std::string frame = "#quorvane-window-" + std::to_string(window);
  const std::string text = detail::css_colour(colors.text);
  // Without a compositor the toolkit draws a solid frame with room for resize handles; these windows do not
  // resize, so the frame is one line in the border colour.
  return frame + " decoration { margin: 0; padding: 0; border: 1px solid " + detail::css_colour(colors.border) +
         "; border-radius: 0; box-shadow: none; background: " + detail::css_colour(colors.border) + "; }\n" + bar + " { background: " + detail::css_colour(colors.caption) + "; background-image: none; box-shadow: none;"
         " border: none; border-bottom: 1px solid " + detail::css_colour(colors.border) + "; }\n" +
         bar + " label, " + bar + " button { color: " + text + "; }\n" +
         bar + " button { background: none; border: none; box-shadow: none; }\n";
}

void apply_title_bar(detail::window_record& record, const title_bar_colors& colors) {
  const std::string css = title_bar_css(record.id, colors);
  // Loading replaces the provider's earlier rules, so calling this again changes the colours of a
  // bar already on the screen.
  gtk_css_provider_load_from_data(record.title_css, css.c_str(), static_cast<gssize>(css.size()), nullptr);
}

// Null until the window is realized; callers then fall back to the toolkit's own values or do
// nothing.
GdkWindow* toplevel_gdk_window(const detail::window_record& record) {
  return gtk_widget_get_realized(record.window) ? gtk_widget_get_window(record.window) : nullptr;
}

}  // namespace

namespace detail {

// The pointer is good until the window is destroyed. Code that runs a handler or the main loop in
// between must call this again.
window_record* find_window(ui_window_id window) {
  auto it = windows().find(window);
  return it == windows().end() ? nullptr : it->second.get();
}

control_record* find_control(ui_window_id window, int control_id) {
  window_record* record = find_window(window);
  if (record == nullptr) return nullptr;
  auto it = record->controls.find(control_id);
  return it == record->controls.end() ? nullptr : it->second.get();
}

// A message for a window that is gone or being destroyed is dropped without notice.
void deliver_message(ui_window_id window, unsigned message, std::uintptr_t wparam) {
  auto handlers = handlers_of(window);
  if (handlers && handlers->message) handlers->message(window, message, wparam);
}

}  // namespace detail

// Checks everything that can be refused before the first widget is made, so a failure leaves
// nothing to clean up. Returns 0 on failure, which no window ever has as its number because
// counting starts at 1. The window stays hidden until show_window.
ui_window_id create_window(const window_spec& spec, std::string& error) {
  if (gdk_display_get_default() == nullptr || !on_ui_thread()) {
    error = "the window layer is not started on this thread";
    return 0;
  }
  if (spec.client_width <= 0 || spec.client_height <= 0) {
    error = "a window needs a positive client size";
    return 0;
  }
  detail::window_record* owner = nullptr;
  if (spec.owner != 0) {
    owner = detail::find_window(spec.owner);
    if (owner == nullptr || owner->destroying) {
      error = "the owner window does not exist";
      return 0;
    }
  }
  auto record = std::make_unique<detail::window_record>();
  record->id = ++last_window_id;
  record->owner = spec.owner;
  // Shared and constant, so the copy taken before each handler call costs a reference count and
  // not a copy of the functions.
  record->handlers = std::make_shared<const window_handlers>(spec.handlers);
  record->client_width = spec.client_width;
  record->client_height = spec.client_height;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record->window = window;
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  if (!spec.class_name.empty()) {
    // The only way to give one window a class of its own; the name part follows the program's.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(GTK_WINDOW(window), g_get_prgname() ? g_get_prgname() : spec.class_name.c_str(),
                           spec.class_name.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // A window the user cannot resize takes its size from its content, so the layout's size request
  // below decides the client size, and set_client_size works the same way.
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  if (spec.tool_window) {
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  }
  // Tells the desktop to keep this window with its owner. Destruction along with the owner is done
  // by destroy_window, through the number in the record.
  if (owner != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(owner->window));
  if (spec.has_position) {
    gtk_window_move(GTK_WINDOW(window), spec.x, spec.y);
    // Only a themed window needs the correction in on_map; for the others the move above is
    // enough.
    record->place_pending = spec.themed_title_bar;
    record->pending_x = spec.x;
    record->pending_y = spec.y;
  }
  if (spec.themed_title_bar) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_widget_set_name(bar, ("quorvane-title-" + std::to_string(record->id)).c_str());
    gtk_widget_set_name(window, ("quorvane-window-" + std::to_string(record->id)).c_str());
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), spec.title.c_str());  // later titles follow the window's
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    // Buttons named after the colon sit at the bar's right end. A tool window gets no minimize
    // button, as it is kept out of the taskbar.
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), spec.tool_window ? ":close" : ":minimize,close");
    gtk_window_set_titlebar(GTK_WINDOW(window), bar);
    gtk_widget_show(bar);
    // A screen-wide provider whose rules name this bar alone: they reach the bar's title and buttons too.
    record->title_css = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(record->title_css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    apply_title_bar(*record, spec.title_colors);
  }

  // A layout rather than a fixed container: its size is its own, so a control placed past the edge never
  // stretches the window.
  GtkWidget* layout = gtk_layout_new(nullptr, nullptr);
  record->layout = layout;
  // The request sets how much room the layout takes in the window; the layout's own size, set
  // next, is the area its content may fill. set_client_size keeps the two equal as well.
  gtk_widget_set_size_request(layout, spec.client_width, spec.client_height);
  gtk_layout_set_size(GTK_LAYOUT(layout), static_cast<guint>(spec.client_width),
                      static_cast<guint>(spec.client_height));
  // The layout gets no button or motion events unless it asks for them, and the mouse handlers
  // below depend on these.
  gtk_widget_add_events(layout, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  gtk_container_add(GTK_CONTAINER(window), layout);
  gtk_widget_show(layout);

  const gpointer data = id_data(record->id);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), data);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), data);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), data);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), data);
  g_signal_connect(layout, "draw", G_CALLBACK(on_client_draw), data);
  g_signal_connect(layout, "button-press-event", G_CALLBACK(on_client_press), data);
  g_signal_connect(layout, "button-release-event", G_CALLBACK(on_client_release), data);
  g_signal_connect(layout, "motion-notify-event", G_CALLBACK(on_client_motion), data);

  // Taken out first, because record is empty after the move into the map.
  const ui_window_id id = record->id;
  windows().emplace(id, std::move(record));
  detail::note_window_created(id);
  return id;
}

bool window_exists(ui_window_id window) { return detail::find_window(window) != nullptr; }

// Takes the window down in a fixed order: mark it, destroy the windows it owns, tell its handler,
// stop its timers, drop the record, destroy the widget. Calling it again for the same window, from
// a handler too, returns at once.
void destroy_window(ui_window_id window) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || record->destroying) return;
  record->destroying = true;
  detail::note_window_gone(window);  // from now on nothing more is posted to it, and nothing queued arrives

  // The numbers are gathered first because each nested call erases from the map, which must not
  // happen while it is being walked. Sorted, they go in the order the windows were created.
  std::vector<ui_window_id> owned;
  for (const auto& [id, other] : windows()) {
    if (other->owner == window && !other->destroying) owned.push_back(id);
  }
  std::sort(owned.begin(), owned.end());
  for (ui_window_id id : owned) destroy_window(id);

  // Taken from the record directly, since handlers_of gives nothing once destroying is set. The
  // widget and the record still exist while this handler runs.
  auto handlers = record->handlers;
  if (handlers->destroyed) handlers->destroyed(window);

  // Still there, whatever the handler did: a nested destroy_window stops at the destroying mark
  // and leaves the record in the map.
  record = detail::find_window(window);
  for (const auto& [timer, source] : record->timers) g_source_remove(source);
  record->timers.clear();
  GtkWidget* widget = record->window;
  // The record leaves the map before the widget is destroyed, so signals sent during the
  // destruction find no window. It is kept alive here because its style provider is needed below.
  std::unique_ptr<detail::window_record> gone = std::move(windows()[window]);
  windows().erase(window);
  gtk_widget_destroy(widget);
  if (gone->title_css != nullptr) {
    // The provider was added to the whole screen and would outlive the window there unless it is
    // taken off.
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(gone->title_css));
    g_object_unref(gone->title_css);
  }
}

// The polite way to end a window: the close handler can return false to keep it. Without a close
// handler the window is destroyed at once. The title bar's button arrives here through on_delete.
void close_window(ui_window_id window) {
  auto handlers = handlers_of(window);
  if (!handlers) return;
  if (!handlers->close || handlers->close(window)) destroy_window(window);
}

void show_window(ui_window_id window) {
  if (detail::window_record* record = detail::find_window(window)) gtk_widget_show(record->window);
}

bool window_visible(ui_window_id window) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr) return false;
  GdkWindow* gdk_window = toplevel_gdk_window(*record);
  return gdk_window != nullptr && gtk_widget_get_mapped(record->window) &&
         (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_WITHDRAWN) == 0;
}

void set_window_title(ui_window_id window, const std::string& title) {
  if (detail::window_record* record = detail::find_window(window)) {
    gtk_window_set_title(GTK_WINDOW(record->window), title.c_str());
  }
}

void set_title_bar_colors(ui_window_id window, const title_bar_colors& colors) {
  // Windows with the desktop's own title bar have no provider, and the call does nothing for them.
  detail::window_record* record = detail::find_window(window);
  if (record != nullptr && record->title_css != nullptr) apply_title_bar(*record, colors);
}

std::string window_title(ui_window_id window) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr) return {};
  const char* title = gtk_window_get_title(GTK_WINDOW(record->window));
  // The toolkit gives null for a window without a title, which a string must not be built from.
  return title ? title : "";
}

// Records the size and asks the toolkit for it. The change takes effect when the main loop next
// lays the window out, so client_size may report the old size until then.
bool set_client_size(ui_window_id window, int width, int height) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || record->destroying || width <= 0 || height <= 0) return false;
  record->client_width = width;
  record->client_height = height;
  gtk_widget_set_size_request(record->layout, width, height);
  gtk_layout_set_size(GTK_LAYOUT(record->layout), static_cast<guint>(width), static_cast<guint>(height));
  return true;
}

bool client_size(ui_window_id window, int& width, int& height) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr) return false;
  // Once realized, the layout's real allocation counts; before that it has none worth reporting,
  // and the size asked for is given.
  if (gtk_widget_get_realized(record->layout)) {
    width = gtk_widget_get_allocated_width(record->layout);
    height = gtk_widget_get_allocated_height(record->layout);
  } else {
    width = record->client_width;
    height = record->client_height;
  }
  return true;
}

// Redraws the whole window, title bar included; invalidate_rect is limited to a part of the client
// area.
void invalidate_window(ui_window_id window) {
  if (detail::window_record* record = detail::find_window(window)) gtk_widget_queue_draw(record->window);
}

void invalidate_rect(ui_window_id window, const ui_rect& area) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || area.width <= 0 || area.height <= 0) return;
  gtk_widget_queue_draw_area(record->layout, area.x, area.y, area.width, area.height);
}

bool set_timer(ui_window_id window, int timer_id, int interval_ms) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || record->destroying) return false;
  // Setting a timer that already runs replaces it and starts its interval anew, so one number
  // never has two sources.
  kill_timer(window, timer_id);
  // Like the system timers the window code was written for: no interval below 10 ms.
  const guint interval = static_cast<guint>(std::max(interval_ms, 10));
  auto* ref = new timer_ref{window, timer_id};
  record->timers[timer_id] = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, on_timer, ref,
                                                [](gpointer data) { delete static_cast<timer_ref*>(data); });
  return true;
}

// Removing the source also frees its timer_ref. An unknown timer number is ignored, which
// set_timer relies on for a first start.
void kill_timer(ui_window_id window, int timer_id) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr) return;
  auto it = record->timers.find(timer_id);
  if (it == record->timers.end()) return;
  g_source_remove(it->second);
  record->timers.erase(it);
}

bool timer_running(ui_window_id window, int timer_id) {
  const detail::window_record* record = detail::find_window(window);
  return record != nullptr && record->timers.contains(timer_id);
}

bool window_position(ui_window_id window, int& x, int& y) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr) return false;
  // A mapped window is read from the X server's frame, which includes the desktop's border. Before
  // that only the toolkit's idea of the place exists.
  if (GdkWindow* gdk_window = toplevel_gdk_window(*record); gdk_window != nullptr && gtk_widget_get_mapped(record->window)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    x = frame.x;
    y = frame.y;
    return true;
  }
  gtk_window_get_position(GTK_WINDOW(record->window), &x, &y);
  return true;
}

bool window_frame_size(ui_window_id window, int& width, int& height) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr) return false;
  if (GdkWindow* gdk_window = toplevel_gdk_window(*record); gdk_window != nullptr && gtk_widget_get_mapped(record->window)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    // Just after mapping, the X window may not have taken the size the toolkit asked for (the title bar's height
    // among it) yet: the frame is at least that size.
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(record->window, nullptr, &natural);
    // With a frame of 300 by 400 and a natural size of 300 by 437, the answer is 300 by 437.
    width = std::max(frame.width, natural.width);
    height = std::max(frame.height, natural.height);
    return true;
  }
  // Not on the screen yet, so there is no frame to measure; the client size alone is given.
  width = record->client_width;
  height = record->client_height;
  return true;
}

// Before the window is mapped, the place is handed to the toolkit and, for a themed window, also
// kept for on_map to check. Afterwards the offset can be measured and is added right away.
void move_window(ui_window_id window, int x, int y) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr) return;
  GdkWindow* gdk_window = toplevel_gdk_window(*record);
  if (gdk_window == nullptr || !gtk_widget_get_mapped(record->window)) {
    // A style provider exists exactly for themed windows, so it serves as the test here.
    record->place_pending = record->title_css != nullptr;
    record->pending_x = x;
    record->pending_y = y;
    gtk_window_move(GTK_WINDOW(record->window), x, y);
    return;
  }
  // The toolkit maps a shown window at once, while the server's map event, which places a themed window where it
  // was asked to be, may still be on its way: that placement must be this one, not an older one.
  if (record->place_pending) {
    record->pending_x = x;
    record->pending_y = y;
  }
  int dx = 0, dy = 0;
  own_title_bar_offset(*record, gdk_window, dx, dy);
  gtk_window_move(GTK_WINDOW(record->window), x + dx, y + dy);
}

// Gives the screen position of the client area's top left corner, without the title bar. False
// until the layout is realized, as it has no place before that.
bool client_origin(ui_window_id window, int& x, int& y) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || !gtk_widget_get_realized(record->layout)) return false;
  GdkWindow* bin = gtk_layout_get_bin_window(GTK_LAYOUT(record->layout));
  if (bin == nullptr) return false;
  gdk_window_get_origin(bin, &x, &y);
  return true;
}

bool is_minimized(ui_window_id window) {
  detail::window_record* record = detail::find_window(window);
  return record != nullptr && record->minimized;
}

void minimize_window(ui_window_id window) {
  if (detail::window_record* record = detail::find_window(window)) gtk_window_iconify(GTK_WINDOW(record->window));
}

void restore_and_raise(ui_window_id window) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || record->destroying) return;
  gtk_window_deiconify(GTK_WINDOW(record->window));
  // A request from outside (a second start) carries no user event; the X server's own time lets the desktop
  // grant the raise.
  guint32 when = GDK_CURRENT_TIME;
  // Asks the X server and waits for its answer, which needs a realized window; otherwise the
  // toolkit's current time is used.
  if (GdkWindow* gdk_window = toplevel_gdk_window(*record)) when = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(GTK_WINDOW(record->window), when);
}

// Asks the desktop to draw attention to the window. on_focus_in takes the request back once the
// user comes to it.
void set_urgent(ui_window_id window, bool urgent) {
  if (detail::window_record* record = detail::find_window(window)) {
    gtk_window_set_urgency_hint(GTK_WINDOW(record->window), urgent ? TRUE : FALSE);
  }
}

bool is_urgent(ui_window_id window) {
  detail::window_record* record = detail::find_window(window);
  return record != nullptr && gtk_window_get_urgency_hint(GTK_WINDOW(record->window));
}

bool window_has_focus(ui_window_id window) {
  detail::window_record* record = detail::find_window(window);
  return record != nullptr && gtk_window_is_active(GTK_WINDOW(record->window));
}

void announce_dpi_change(int dpi) {
  // Handlers may create or destroy windows, so the numbers are collected before any is called.
  // handlers_of then skips a window that an earlier handler has destroyed.
  std::vector<ui_window_id> ids;
  for (const auto& [id, record] : windows()) {
    if (!record->destroying) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  for (ui_window_id id : ids) {
    auto handlers = handlers_of(id);
    if (handlers && handlers->dpi_changed) handlers->dpi_changed(id, dpi);
  }
}

// The X server's number for the window, or 0 while it is not realized and has none.
unsigned long native_window_id(ui_window_id window) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr) return 0;
  GdkWindow* gdk_window = toplevel_gdk_window(*record);
  return gdk_window ? gdk_x11_window_get_xid(gdk_window) : 0;
}

}  // namespace platform::gui
