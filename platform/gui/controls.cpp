/*
 * Adds buttons and edits to a window and handles their events. A button is a bare drawing area
 * painted by the window's handler; an edit is a GTK entry dressed by a style sheet. The window's
 * record owns a record for each control, holding its widget, place and pointer state. GTK
 * callbacks carry only the window and control numbers and look up what they need at each event, so
 * a removed control is simply not found. Adding one checks the request, builds the record,
 * connects the signals, hands the record to the window and, for an edit, applies the style last.
 */
#include "platform/gui/controls.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/gui/fonts.hpp"
#include "platform/gui/gtk_internal.hpp"

namespace platform::gui {
namespace {

// The data given to the signal callbacks. It holds numbers rather than a pointer to the record,
// since the record may be gone while the widget still sends events.
struct control_ref {
  ui_window_id window = 0;
  int control = 0;
};

const control_ref& ref_of(gpointer data) { return *static_cast<const control_ref*>(data); }

// Null once the window is gone or being destroyed, so callbacks stop reaching its handlers. The
// caller's shared pointer keeps the handlers alive while one of them runs, even if it closes the
// window.
std::shared_ptr<const window_handlers> live_handlers(ui_window_id window) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || record->destroying) return nullptr;
  return record->handlers;
}

// Without a GDK window, before the widget is realized, there is nothing to set. A null cursor
// makes the button show its parent's. The GDK window keeps its own reference, so ours is dropped
// at the end.
void set_button_cursor(GtkWidget* widget, bool hand) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return;
  GdkCursor* cursor = hand ? gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), "pointer") : nullptr;
  gdk_window_set_cursor(gdk_window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

// Catches up with enable_control, which could not set a cursor while the button had no GDK window.
void on_button_realize(GtkWidget* widget, gpointer) { set_button_cursor(widget, gtk_widget_get_sensitive(widget)); }

gboolean on_button_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const control_ref ref = ref_of(data);
  detail::control_record* control = detail::find_control(ref.window, ref.control);
  auto handlers = live_handlers(ref.window);
  // FALSE leaves the drawing to GTK when there is no painter to call.
  if (control == nullptr || !handlers || !handlers->draw_item) return FALSE;
  const std::string text = control->text;  // the painter may change the caption while it paints
  canvas target{cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  // The pressed look needs both the held button and the pointer over it, so dragging off shows the
  // button raised while the press is still pending.
  const draw_item item{ref.control, target, target.width, target.height,
                       control->pressing && control->pointer_inside, !gtk_widget_get_sensitive(widget), text,
                       control->hovered};
  // Undoes whatever clip or transformation the painter leaves behind. The control's record is not
  // touched after the call, because the painter may have changed the window's controls.
  cairo_save(cr);
  handlers->draw_item(ref.window, item);
  cairo_restore(cr);
  return TRUE;
}

// The right and bottom edges are outside: at width 80, x = 79.9 is inside and 80 is not. Negative
// positions occur too, since GTK keeps sending events to the pressed widget after the pointer
// leaves it.
bool inside_widget(GtkWidget* widget, double x, double y) {
  return x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(widget) && y < gtk_widget_get_allocated_height(widget);
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  // GTK reports a double click as an extra event besides the two ordinary presses, so skipping it
  // loses no click. TRUE keeps ignored presses from reaching the parent as well.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return TRUE;
  const control_ref ref = ref_of(data);
  detail::control_record* control = detail::find_control(ref.window, ref.control);
  if (control == nullptr) return TRUE;
  control->pressing = true;
  control->pointer_inside = true;
  gtk_widget_queue_draw(widget);
  return TRUE;
}

// A click is a press and a release on the button; leaving it while held shows it raised, coming back pressed.
gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  if (event->button != 1) return TRUE;
  const control_ref ref = ref_of(data);
  detail::control_record* control = detail::find_control(ref.window, ref.control);
  // A release counts only after a press that is still pending; disabling or hiding the button, or
  // a broken grab, has cleared it.
  if (control == nullptr || !control->pressing) return TRUE;
  const bool clicked = inside_widget(widget, event->x, event->y);
  // The state is cleared and the redraw queued before the command runs, because the command may
  // remove this very control or close the window.
  control->pressing = false;
  control->pointer_inside = false;
  gtk_widget_queue_draw(widget);
  if (!clicked) return TRUE;
  auto handlers = live_handlers(ref.window);
  if (handlers && handlers->command) handlers->command(ref.window, ref.control);
  return TRUE;
}

gboolean on_button_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  const control_ref ref = ref_of(data);
  detail::control_record* control = detail::find_control(ref.window, ref.control);
  // Movement matters only during a press; plain hovering is tracked by on_button_crossing.
  if (control == nullptr || !control->pressing) return TRUE;
  const bool inside = inside_widget(widget, event->x, event->y);
  // Redraws when the pointer crosses the edge, not on every movement.
  if (inside != control->pointer_inside) {
    control->pointer_inside = inside;
    gtk_widget_queue_draw(widget);
  }
  return TRUE;
}

// Something else has taken the pointer, so the release may never arrive. The press is dropped
// without a command; otherwise the button would stay down.
gboolean on_button_grab_broken(GtkWidget* widget, GdkEvent*, gpointer data) {
  const control_ref ref = ref_of(data);
  if (detail::control_record* control = detail::find_control(ref.window, ref.control)) {
    control->pressing = false;
    gtk_widget_queue_draw(widget);
  }
  return FALSE;
}

// Hover follows the pointer entering and leaving the button itself; crossings into its own inner windows are not
// leaving it.
gboolean on_button_crossing(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
  if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  const control_ref ref = ref_of(data);
  detail::control_record* control = detail::find_control(ref.window, ref.control);
  if (control == nullptr) return FALSE;
  // Connected to both the enter and the leave signal, so the event's type tells which one this is.
  const bool hovered = event->type == GDK_ENTER_NOTIFY;
  if (hovered != control->hovered) {
    control->hovered = hovered;
    gtk_widget_queue_draw(widget);
  }
  return FALSE;
}

void on_edit_activate(GtkEntry*, gpointer data) {
  const control_ref ref = ref_of(data);
  auto handlers = live_handlers(ref.window);
  if (handlers && handlers->edit_enter) handlers->edit_enter(ref.window, ref.control);
}

void set_source_argb(cairo_t* cr, argb colour) {
  cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0,
                        ((colour >> 24) & 0xFF) / 255.0);
}

// The cue is drawn here rather than by the toolkit, whose placeholder hides while the edit has the focus.
gboolean on_edit_draw_cue(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const control_ref ref = ref_of(data);
  detail::control_record* control = detail::find_control(ref.window, ref.control);
  if (control == nullptr || control->style.cue.empty()) return FALSE;
  // The cue shows only while the edit is empty, focused or not.
  if (gtk_entry_get_text_length(GTK_ENTRY(widget)) != 0) return FALSE;
  // A layout made from the widget uses the entry's own font, and the offsets below are where its
  // text would start, so the cue sits exactly where typing will appear.
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, control->style.cue.c_str());
  gint x = 0;
  gint y = 0;
  gtk_entry_get_layout_offsets(GTK_ENTRY(widget), &x, &y);
  cairo_save(cr);
  set_source_argb(cr, control->style.cue_colour);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  // FALSE lets any further draw handlers run.
  return FALSE;
}

// Only letters, digits, spaces and hyphens reach the style sheet.
std::string safe_family(const std::string& family) {
  // The name ends up between quotes in the style sheet, where a stray quote would end the string
  // and spoil the rules after it. Foo"; x comes out as Foo x. The filter runs on the mapped name,
  // and a name with nothing left gets a fixed family.
  std::string out;
  for (char c : map_font_family(family)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-') {
      out += c;
    }
  }
  return out.empty() ? "DejaVu Sans" : out;
}

void apply_edit_style(detail::control_record& control) {
  GtkStyleContext* context = gtk_widget_get_style_context(control.widget);
  // One provider per edit, added once. Loading new data replaces its old rules, so restyling does
  // not pile up providers on the widget.
  if (control.css == nullptr) {
    control.css = gtk_css_provider_new();
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(control.css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string css = detail::edit_css(control.style);
  gtk_css_provider_load_from_data(control.css, css.c_str(), static_cast<gssize>(css.size()), nullptr);
  // Zero means no limit to GTK. Setting a limit also cuts text already in the entry that is
  // longer.
  gtk_entry_set_max_length(GTK_ENTRY(control.widget), control.style.max_chars > 0 ? control.style.max_chars : 0);
  gtk_widget_queue_draw(control.widget);
}

// Takes the record over and returns false when the window does not accept it; insert_control has
// then destroyed the widget.
bool add_control(ui_window_id window, std::unique_ptr<detail::control_record> control) {
  auto* ref = new control_ref{window, control->id};
  // The widget owns this and deletes it when it goes, so the pointer given to the signals below
  // stays valid for as long as they can fire.
  g_object_set_data_full(G_OBJECT(control->widget), "quorvane-control", ref,
                         [](gpointer data) { delete static_cast<control_ref*>(data); });
  GtkWidget* widget = control->widget;
  if (control->kind == detail::control_kind::button) {
    g_signal_connect(widget, "realize", G_CALLBACK(on_button_realize), ref);
    g_signal_connect(widget, "draw", G_CALLBACK(on_button_draw), ref);
    g_signal_connect(widget, "button-press-event", G_CALLBACK(on_button_press), ref);
    g_signal_connect(widget, "button-release-event", G_CALLBACK(on_button_release), ref);
    g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_button_motion), ref);
    g_signal_connect(widget, "grab-broken-event", G_CALLBACK(on_button_grab_broken), ref);
    g_signal_connect(widget, "enter-notify-event", G_CALLBACK(on_button_crossing), ref);
    g_signal_connect(widget, "leave-notify-event", G_CALLBACK(on_button_crossing), ref);
  } else {
    g_signal_connect(widget, "activate", G_CALLBACK(on_edit_activate), ref);
    // Connected to run after the entry's own drawing, whose background would otherwise cover the
    // cue.
    g_signal_connect_after(widget, "draw", G_CALLBACK(on_edit_draw_cue), ref);
  }
  // Read now, because the pointer is empty after the move below.
  const bool edit = control->kind == detail::control_kind::edit;
  // Refers to the record itself, which stays at its address when its owner changes. After a failed
  // insert it no longer exists, so it is used only on success.
  detail::control_record& stored = *control;
  if (!detail::insert_control(window, std::move(control))) return false;
  if (edit) apply_edit_style(stored);
  return true;
}

// Run before a widget is created, so a taken number, a negative size or a closing window costs
// nothing. Zero sizes are allowed.
bool can_add(ui_window_id window, int control_id, const ui_rect& place) {
  detail::window_record* record = detail::find_window(window);
  return record != nullptr && !record->destroying && !record->controls.contains(control_id) && place.width >= 0 &&
         place.height >= 0;
}

}  // namespace

namespace detail {

bool insert_control(ui_window_id window, std::unique_ptr<control_record> control) {
  window_record* record = find_window(window);
  GtkWidget* widget = control->widget;
  if (record == nullptr || record->destroying || record->controls.contains(control->id)) {
    // A new widget has only a floating reference. Claiming it first gives this code a real one to
    // release after destroying the widget, so that nothing leaks.
    g_object_ref_sink(widget);
    gtk_widget_destroy(widget);
    g_object_unref(widget);
    return false;
  }
  // Copied because the record is moved away on the next line.
  const ui_rect place = control->place;
  // Stored before the widget is placed and shown, so that callbacks set off by showing it find the
  // record.
  record->controls.emplace(control->id, std::move(control));
  // GtkLayout sizes its children by what they request, so the request is how a control gets its
  // width and height.
  gtk_widget_set_size_request(widget, place.width, place.height);
  gtk_layout_put(GTK_LAYOUT(record->layout), widget, place.x, place.y);
  gtk_widget_show(widget);
  return true;
}

std::string css_colour(argb colour) {
  // The opacity in thousandths, written with integers: a "%f" would take the decimal comma of the user's locale,
  // and the style sheet's parser refuses the whole colour then.
  const unsigned thousandths = (((colour >> 24) & 0xFFu) * 1000u + 127u) / 255u;
  // The longest result, such as rgba(255,255,255,1.000), has 23 characters.
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%u.%03u)", (colour >> 16) & 0xFFu, (colour >> 8) & 0xFFu,
                colour & 0xFFu, thousandths / 1000u, thousandths % 1000u);
  return text;
}

std::string edit_css(const edit_style& style) {
  const std::string text = css_colour(style.text_colour);
  // Borders, margins and minimum sizes are cleared so that the theme cannot make the entry larger
  // than its place. Padding goes top, right, bottom, left: 4 on the right and 8 on the left give
  // "0 4px 0 8px". Negative paddings count as 0, and the font is at least 1 pixel.
  return "entry { color: " + text + "; caret-color: " + text + "; background-color: " + css_colour(style.background) +
         "; background-image: none; border: none; border-radius: 0; box-shadow: none; outline: none;"
         " min-height: 0; min-width: 0; margin: 0; padding: 0 " +
         std::to_string(std::max(style.padding_right, 0)) + "px 0 " + std::to_string(std::max(style.padding_left, 0)) +
         "px; font-family: \"" + safe_family(style.font_family) + "\"; font-size: " +
         std::to_string(std::max(style.font_pixels, 1)) + "px; font-weight: normal; font-style: normal; }\n" +
         // Disabled, the edit keeps the enabled colours unless it is given its own.
         "entry:disabled { color: " + css_colour(style.disabled_text_colour.value_or(style.text_colour)) +
         "; background-color: " + css_colour(style.disabled_background.value_or(style.background)) + "; }\n";
}

}  // namespace detail

bool add_button(ui_window_id window, int control_id, const ui_rect& place, const std::string& text) {
  if (!can_add(window, control_id, place)) return false;
  auto control = std::make_unique<detail::control_record>();
  control->id = control_id;
  control->kind = detail::control_kind::button;
  control->place = place;
  // GTK does not show this text; it is handed to the window's painter at each draw.
  control->text = text;
  control->widget = gtk_drawing_area_new();
  // A drawing area does not get pointer events unless it asks for them, and the press, motion and
  // hover callbacks depend on these.
  gtk_widget_add_events(control->widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                             GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  return add_control(window, std::move(control));
}

bool control_hovered(ui_window_id window, int control_id) {
  detail::control_record* control = detail::find_control(window, control_id);
  return control != nullptr && control->hovered;
}

bool add_edit(ui_window_id window, int control_id, const ui_rect& place, const edit_style& style) {
  if (!can_add(window, control_id, place)) return false;
  auto control = std::make_unique<detail::control_record>();
  control->id = control_id;
  control->kind = detail::control_kind::edit;
  control->place = place;
  // Only stored here; add_control turns it into a style sheet once the window has accepted the
  // edit.
  control->style = style;
  control->widget = gtk_entry_new();
  gtk_entry_set_has_frame(GTK_ENTRY(control->widget), FALSE);
  gtk_entry_set_width_chars(GTK_ENTRY(control->widget), 0);  // as narrow as it is placed, not a default width
  return add_control(window, std::move(control));
}

bool control_exists(ui_window_id window, int control_id) { return detail::find_control(window, control_id) != nullptr; }

void move_control(ui_window_id window, int control_id, const ui_rect& place) {
  detail::window_record* record = detail::find_window(window);
  detail::control_record* control = detail::find_control(window, control_id);
  // A negative size leaves the control where it was, with its stored place unchanged.
  if (control == nullptr || place.width < 0 || place.height < 0) return;
  control->place = place;
  gtk_widget_set_size_request(control->widget, place.width, place.height);
  gtk_layout_move(GTK_LAYOUT(record->layout), control->widget, place.x, place.y);
}

// Gives the place last asked for rather than GTK's allocation, so it is right immediately after
// move_control, before the next layout pass.
ui_rect control_rect(ui_window_id window, int control_id) {
  detail::control_record* control = detail::find_control(window, control_id);
  return control ? control->place : ui_rect{};
}

void show_control(ui_window_id window, int control_id, bool shown) {
  if (detail::control_record* control = detail::find_control(window, control_id)) {
    gtk_widget_set_visible(control->widget, shown ? TRUE : FALSE);
    // A hidden button gets no release, so a pending press is dropped; otherwise it would still
    // look held when shown again.
    if (!shown) control->pressing = false;
  }
}

// Reports the control's own flag: it can be true while the window itself is hidden.
bool control_visible(ui_window_id window, int control_id) {
  detail::control_record* control = detail::find_control(window, control_id);
  return control != nullptr && gtk_widget_get_visible(control->widget);
}

// Asks GDK for the cursor actually set, so the answer is false before the button is realized and
// while it is disabled.
bool control_shows_hand(ui_window_id window, int control_id) {
  detail::control_record* control = detail::find_control(window, control_id);
  if (control == nullptr || control->kind != detail::control_kind::button) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(control->widget);
  return gdk_window != nullptr && gdk_window_get_cursor(gdk_window) != nullptr;
}

void enable_control(ui_window_id window, int control_id, bool enabled) {
  detail::control_record* control = detail::find_control(window, control_id);
  if (control == nullptr) return;
  gtk_widget_set_sensitive(control->widget, enabled ? TRUE : FALSE);
  if (control->kind == detail::control_kind::button) {
    // Disabling a button in mid-press cancels the click, since on_button_release needs a pending
    // press.
    if (!enabled) control->pressing = false;
    set_button_cursor(control->widget, enabled);  // the hand only over a button that can be clicked
    gtk_widget_queue_draw(control->widget);
  }
}

bool control_enabled(ui_window_id window, int control_id) {
  detail::control_record* control = detail::find_control(window, control_id);
  return control != nullptr && gtk_widget_get_sensitive(control->widget);
}

void invalidate_control(ui_window_id window, int control_id) {
  if (detail::control_record* control = detail::find_control(window, control_id)) {
    gtk_widget_queue_draw(control->widget);
  }
}

// An edit's text lives in the GTK entry and a button's in its record, so each kind is written, and
// read back in control_text, at its own place.
void set_control_text(ui_window_id window, int control_id, const std::string& text) {
  detail::control_record* control = detail::find_control(window, control_id);
  if (control == nullptr) return;
  if (control->kind == detail::control_kind::edit) {
    gtk_entry_set_text(GTK_ENTRY(control->widget), text.c_str());
  } else {
    control->text = text;
    gtk_widget_queue_draw(control->widget);
  }
}

std::string control_text(ui_window_id window, int control_id) {
  detail::control_record* control = detail::find_control(window, control_id);
  if (control == nullptr) return {};
  // The entry keeps ownership of its text; the returned string is a copy that later typing does
  // not change.
  if (control->kind == detail::control_kind::edit) return gtk_entry_get_text(GTK_ENTRY(control->widget));
  return control->text;
}

// Replaces the whole style. Typed text stays, except what exceeds a new max_chars.
void set_edit_style(ui_window_id window, int control_id, const edit_style& style) {
  detail::control_record* control = detail::find_control(window, control_id);
  if (control == nullptr || control->kind != detail::control_kind::edit) return;
  control->style = style;
  apply_edit_style(*control);
}

void recolour_fields(ui_window_id window, argb edit_text, argb edit_background, argb list_background) {
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || record->destroying) return;
  for (auto& [id, control] : record->controls) {
    if (control->kind == detail::control_kind::edit) {
      // Only these two colours change. Disabled colours the edit was given stay, while missing
      // ones follow the new values through edit_css.
      control->style.text_colour = edit_text;
      control->style.background = edit_background;
      apply_edit_style(*control);
    } else if (control->kind == detail::control_kind::list) {
      // A list has no style sheet here: the colour is stored in its record and takes effect when
      // its rows are drawn again.
      control->list_background = list_background;
      gtk_widget_queue_draw(control->rows_area);
    }
  }
}

void focus_control(ui_window_id window, int control_id) {
  if (detail::control_record* control = detail::find_control(window, control_id)) {
    // GTK normally selects an entry's whole text when it is focused this way, so the next key
    // typed replaces it.
    gtk_widget_grab_focus(control->widget);
  }
}

bool control_has_focus(ui_window_id window, int control_id) {
  detail::control_record* control = detail::find_control(window, control_id);
  // True only while the window has the keyboard focus as well; the focused edit of an inactive
  // window gives false.
  return control != nullptr && gtk_widget_has_focus(control->widget);
}

}  // namespace platform::gui
