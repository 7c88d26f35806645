/*
 * Builds a scrolled drawing area and keeps the rows painted on it. Positions come from item_tops,
 * the running sum of the row heights with one entry more than items: list_add extends it,
 * list_reset restarts it, and painting, hit tests and scrolling read it. GTK signals carry only a
 * window and a control number, and the record is looked up at each event. Painting, measuring and
 * menus go on to the window's handlers, which may change or remove the list, so a record pointer
 * must be fetched again after such a call.
 */
#include "platform/gui/list.hpp"

#include <algorithm>

#include "platform/gui/gtk_internal.hpp"

namespace platform::gui {
namespace {

// The signal handlers copy this before they do anything else, because the original belongs to the
// drawing area and goes away with it.
struct list_ref {
  ui_window_id window = 0;
  int control = 0;
};

// Also null for a button or an edit with this number: those have no rows_area and an empty
// item_tops, which the functions here would read.
detail::control_record* find_list(ui_window_id window, int control_id) {
  detail::control_record* control = detail::find_control(window, control_id);
  return control != nullptr && control->kind == detail::control_kind::list ? control : nullptr;
}

// The shared pointer keeps the handlers alive during a call into them, even when that call
// destroys the window.
std::shared_ptr<const window_handlers> live_handlers(ui_window_id window) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || record->destroying) return nullptr;
  return record->handlers;
}

GtkAdjustment* vertical(const detail::control_record& list) {
  return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(list.widget));
}

double scrolled(const detail::control_record& list) { return gtk_adjustment_get_value(vertical(list)); }

// item_tops is never empty: add_list and list_reset leave a 0 in it, so a list without rows has
// height 0.
int total_height(const detail::control_record& list) { return list.item_tops.back(); }

// The row whose band holds content height y, or -1.
int row_at_content(const detail::control_record& list, double y) {
  if (y < 0 || y >= total_height(list)) return -1;
  // The first top beyond y belongs to the next row. With tops {0, 28, 60}, y = 28 finds the 60 at
  // position 2 and gives row 1; y = 60 was already turned away as past the end.
  auto above = std::upper_bound(list.item_tops.begin(), list.item_tops.end(), static_cast<int>(y));
  return static_cast<int>(above - list.item_tops.begin()) - 1;
}

int visible_width(const detail::control_record& list) { return gtk_widget_get_allocated_width(list.rows_area); }

// The requested height is what the scrolled window scrolls over. It takes effect at the next
// layout, so the adjustment's range lags behind item_tops until then.
void fit_content(detail::control_record& list) {
  gtk_widget_set_size_request(list.rows_area, -1, total_height(list));
  gtk_widget_queue_draw(list.rows_area);
}

// The area is as tall as all the rows and is moved as a whole by scrolling, so item_tops serve as
// drawing coordinates without a scroll offset.
gboolean on_rows_draw(GtkWidget* area, cairo_t* cr, gpointer data) {
  const list_ref ref = *static_cast<list_ref*>(data);
  detail::control_record* list = find_list(ref.window, ref.control);
  if (list == nullptr) return FALSE;
  const int width = gtk_widget_get_allocated_width(area);
  const int height = gtk_widget_get_allocated_height(area);
  canvas whole{cr, width, height};
  fill_rect(whole, 0, 0, width, height, list->list_background);
  auto handlers = live_handlers(ref.window);
  if (!handlers || !handlers->draw_list_item) return TRUE;
  double clip_x1 = 0, clip_y1 = 0, clip_x2 = 0, clip_y2 = 0;
  cairo_clip_extents(cr, &clip_x1, &clip_y1, &clip_x2, &clip_y2);
  // Only rows touching the clip need painting. With tops {0, 28, 60, 90} and a clip from 30 to 60,
  // the loop starts at row 1 and stops at row 2, whose top is 60.
  const int first = std::max(row_at_content(*list, clip_y1), 0);
  for (int i = first; i < static_cast<int>(list->items.size()); ++i) {
    list = find_list(ref.window, ref.control);  // a painter may change the list
    if (list == nullptr || i >= static_cast<int>(list->items.size())) break;
    const int top = list->item_tops[i];
    if (top >= clip_y2) break;
    const int row_height = list->item_tops[i + 1] - top;
    // A copy, since the painter may change the items while it still uses the text.
    const std::string text = list->items[i];
    // The painter sees its row's top as 0 and cannot draw outside the row; the restore undoes both
    // the shift and the clip before the next row.
    cairo_save(cr);
    cairo_translate(cr, 0, top);
    cairo_rectangle(cr, 0, 0, width, row_height);
    cairo_clip(cr);
    canvas row{cr, width, row_height};
    handlers->draw_list_item(ref.window, list_draw_item{ref.control, i, row, width, row_height, i == list->selection, text});
    cairo_restore(cr);
  }
  return TRUE;
}

void set_hand(detail::control_record& list, bool hand) {
  // Motion events come in great numbers, so the cursor is touched only on a change. The flag is
  // set after the window check, so an attempt made before the area has a window is repeated later.
  if (hand == list.list_hand) return;
  GdkWindow* gdk_window = gtk_widget_get_window(list.rows_area);
  if (gdk_window == nullptr) return;
  list.list_hand = hand;
  // A null cursor lets the area show its parent's cursor again.
  GdkCursor* cursor = hand ? gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), "pointer") : nullptr;
  gdk_window_set_cursor(gdk_window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

gboolean on_rows_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  const list_ref ref = *static_cast<list_ref*>(data);
  if (detail::control_record* list = find_list(ref.window, ref.control)) {
    set_hand(*list, row_at_content(*list, event->y) >= 0);
  }
  return FALSE;
}

gboolean on_rows_press(GtkWidget* area, GdkEventButton* event, gpointer data) {
  const list_ref ref = *static_cast<list_ref*>(data);
  detail::control_record* list = find_list(ref.window, ref.control);
  if (list == nullptr) return FALSE;
  const int row = row_at_content(*list, event->y);
  // Focus is taken so that the arrow keys reach the area. A click below the last row leaves the
  // selection as it was.
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
    gtk_widget_grab_focus(area);
    if (row >= 0 && row != list->selection) {
      list->selection = row;
      gtk_widget_queue_draw(area);
    }
    return TRUE;
  }
  // GTK sends the ordinary press first, so the row is already selected here. The handler gets -1
  // for a double click below the rows.
  if (event->button == 1 && event->type == GDK_2BUTTON_PRESS) {
    auto handlers = live_handlers(ref.window);
    if (handlers && handlers->list_double_click) handlers->list_double_click(ref.window, ref.control, row);
    return TRUE;
  }
  // A right press is consumed without selecting; the menu follows on release.
  return event->button == 3;
}

gboolean on_rows_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  const list_ref ref = *static_cast<list_ref*>(data);
  detail::control_record* list = find_list(ref.window, ref.control);
  if (list == nullptr || event->button != 3) return FALSE;
  const int x = static_cast<int>(event->x);
  // The event is in content coordinates, while the handler gets visible ones, as list_item_at
  // takes: y = 300 scrolled by 250 is reported as 50.
  const int y = static_cast<int>(event->y - scrolled(*list));
  auto handlers = live_handlers(ref.window);
  if (handlers && handlers->list_context_menu) handlers->list_context_menu(ref.window, ref.control, x, y);
  return TRUE;
}

gboolean on_rows_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  const list_ref ref = *static_cast<list_ref*>(data);
  detail::control_record* list = find_list(ref.window, ref.control);
  if (list == nullptr) return FALSE;
  const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
  if (event->keyval == GDK_KEY_Menu || (shift && event->keyval == GDK_KEY_F10)) {
    auto handlers = live_handlers(ref.window);
    // -1, -1 tells the handler that the menu came from the keyboard and has no point.
    if (handlers && handlers->list_context_menu) handlers->list_context_menu(ref.window, ref.control, -1, -1);
    return TRUE;
  }
  const int count = static_cast<int>(list->items.size());
  if (count == 0) return FALSE;
  // With no selection, Up and Down both go to row 0. At either end the selection stays put and
  // does not wrap round.
  int next = list->selection;
  switch (event->keyval) {
    case GDK_KEY_Up: case GDK_KEY_KP_Up: next = next < 0 ? 0 : std::max(next - 1, 0); break;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: next = std::min(next + 1, count - 1); break;
    case GDK_KEY_Home: case GDK_KEY_KP_Home: next = 0; break;
    case GDK_KEY_End: case GDK_KEY_KP_End: next = count - 1; break;
    default: return FALSE;
  }
  list_select(ref.window, ref.control, next);
  return TRUE;
}

}  // namespace

bool add_list(ui_window_id window, int control_id, const ui_rect& place, const list_style& style) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || record->destroying || record->controls.contains(control_id) || place.width < 0 ||
      place.height < 0) {
    return false;
  }
  auto control = std::make_unique<detail::control_record>();
  control->id = control_id;
  control->kind = detail::control_kind::list;
  control->place = place;
  control->list_background = style.background;
  // Heights of at least 1 keep item_tops strictly rising, so every row can be hit.
  control->default_row_height = std::max(style.default_row_height, 1);
  control->item_tops = {0};

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);  // a plain scroll bar
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_NONE);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), 0);
  GtkWidget* area = gtk_drawing_area_new();
  // A drawing area by default takes no focus and asks for no mouse events; without these two calls
  // the input handlers below would not run.
  gtk_widget_set_can_focus(area, TRUE);
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                  GDK_KEY_PRESS_MASK);
  gtk_container_add(GTK_CONTAINER(scroller), area);
  gtk_widget_show(area);
  // A drawing area cannot scroll by itself, so the container wraps it in a viewport, which has a
  // shadow of its own to turn off.
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(scroller)); GTK_IS_VIEWPORT(viewport)) {
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  }
  auto* ref = new list_ref{window, control_id};
  // The area owns ref and deletes it when it is itself finalized, so the pointer given to the
  // signals below lasts as long as they do.
  g_object_set_data_full(G_OBJECT(area), "quorvane-list", ref, [](gpointer data) { delete static_cast<list_ref*>(data); });
  g_signal_connect(area, "draw", G_CALLBACK(on_rows_draw), ref);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(on_rows_motion), ref);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_rows_press), ref);
  g_signal_connect(area, "button-release-event", G_CALLBACK(on_rows_release), ref);
  g_signal_connect(area, "key-press-event", G_CALLBACK(on_rows_key), ref);
  control->widget = scroller;
  control->rows_area = area;
  return detail::insert_control(window, std::move(control));
}

void set_list_style(ui_window_id window, int control_id, const list_style& style) {
  detail::control_record* list = detail::find_control(window, control_id);
  if (list == nullptr || list->kind != detail::control_kind::list) return;
  list->list_background = style.background;
  // The new default counts only for rows added later.
  list->default_row_height = std::max(style.default_row_height, 1);
  gtk_widget_queue_draw(list->rows_area);
}

list_style current_list_style(ui_window_id window, int control_id) {
  const detail::control_record* list = find_list(window, control_id);
  if (list == nullptr) return {};
  return list_style{list->list_background, list->default_row_height};
}

void list_reset(ui_window_id window, int control_id) {
  detail::control_record* list = find_list(window, control_id);
  if (list == nullptr) return;
  list->items.clear();
  // The leading 0 must come back before fit_content reads the last entry.
  list->item_tops = {0};
  list->selection = -1;
  gtk_adjustment_set_value(vertical(*list), 0);
  fit_content(*list);
}

int list_add(ui_window_id window, int control_id, const std::string& text) {
  detail::control_record* list = find_list(window, control_id);
  if (list == nullptr) return -1;
  const int index = static_cast<int>(list->items.size());
  int height = 0;
  // The row is measured before it is stored, so during this call list_count does not include it
  // yet.
  if (auto handlers = live_handlers(window); handlers && handlers->measure_item) {
    height = handlers->measure_item(window, control_id, index);
    list = find_list(window, control_id);
    if (list == nullptr) return -1;
  }
  if (height < 1) height = list->default_row_height;
  list->items.push_back(text);
  // The old total is the new row's top, and the new total goes after it: {0, 28} with a height of
  // 32 becomes {0, 28, 60}.
  list->item_tops.push_back(list->item_tops.back() + height);
  fit_content(*list);
  return index;
}

int list_count(ui_window_id window, int control_id) {
  detail::control_record* list = find_list(window, control_id);
  return list ? static_cast<int>(list->items.size()) : 0;
}

std::string list_text(ui_window_id window, int control_id, int index) {
  detail::control_record* list = find_list(window, control_id);
  // An empty answer can mean a missing row or a row with empty text.
  if (list == nullptr || index < 0 || index >= static_cast<int>(list->items.size())) return {};
  return list->items[index];
}

int list_selection(ui_window_id window, int control_id) {
  detail::control_record* list = find_list(window, control_id);
  return list ? list->selection : -1;
}

void list_select(ui_window_id window, int control_id, int index) {
  detail::control_record* list = find_list(window, control_id);
  if (list == nullptr) return;
  if (index < 0 || index >= static_cast<int>(list->items.size())) index = -1;
  list->selection = index;
  gtk_widget_queue_draw(list->rows_area);
  if (index < 0) return;
  GtkAdjustment* adjustment = vertical(*list);
  const double top = list->item_tops[index];
  const double bottom = list->item_tops[index + 1];
  const double page = gtk_adjustment_get_page_size(adjustment);
  const double value = gtk_adjustment_get_value(adjustment);
  // Scrolls no further than needed. With 100 to 300 showing, a row from 280 to 320 moves the view
  // to 120; a row from 280 to 600 is taller than the page, so its top wins and the view moves to
  // 280.
  if (top < value) {
    gtk_adjustment_set_value(adjustment, top);
  } else if (page > 0 && bottom > value + page) {
    gtk_adjustment_set_value(adjustment, std::min(top, bottom - page));
  }
}

int list_item_at(ui_window_id window, int control_id, int x, int y) {
  detail::control_record* list = find_list(window, control_id);
  if (list == nullptr || x < 0 || y < 0 || x >= visible_width(*list)) return -1;
  const double page = gtk_adjustment_get_page_size(vertical(*list));
  // Without this, a point below the visible part would hit a row that is scrolled out of sight.
  if (page > 0 && y >= page) return -1;
  return row_at_content(*list, y + scrolled(*list));
}

bool list_item_rect(ui_window_id window, int control_id, int index, ui_rect& out) {
  detail::control_record* list = find_list(window, control_id);
  // True does not mean visible: a row wholly out of view gets a rectangle too. On false, out is
  // left untouched.
  if (list == nullptr || index < 0 || index >= static_cast<int>(list->items.size())) return false;
  const int top = list->item_tops[index] - static_cast<int>(scrolled(*list));
  out = {0, top, visible_width(*list), list->item_tops[index + 1] - list->item_tops[index]};
  return true;
}

void list_scroll_to(ui_window_id window, int control_id, int index) {
  detail::control_record* list = find_list(window, control_id);
  if (list == nullptr || index < 0 || index >= static_cast<int>(list->items.size())) return;
  GtkAdjustment* adjustment = vertical(*list);
  // Rows added since the last layout are not in the adjustment's range yet; the list knows their height already,
  // and the next layout keeps a place within it.
  const double content = total_height(*list);
  if (gtk_adjustment_get_upper(adjustment) < content) gtk_adjustment_set_upper(adjustment, content);
  // The last rows cannot reach the top: with a content of 90 and a page of 50, a row at 60 stops
  // at 40. The floor of 0 covers a page taller than the content, where clamp would get its bounds
  // reversed.
  const double most = gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment);
  gtk_adjustment_set_value(adjustment, std::clamp<double>(list->item_tops[index], 0, std::max(most, 0.0)));
}

}  // namespace platform::gui
