/*
 * Asks the user a question through a GTK message box, popup menu or folder chooser, and blocks the
 * caller until there is an answer. Each of the three public functions first looks at the shared
 * script pointer: when set, the request is recorded and the next queued answer taken, with no GTK
 * call made. Otherwise a nested main loop runs, so other handlers can run and even destroy the
 * owner before the call returns. The menu's signal handlers pass their result back through a
 * record on popup_menu's stack.
 */
#include "platform/gui/dialogs.hpp"

#include "platform/gui/gtk_internal.hpp"

namespace platform::gui {
namespace {

// Borrowed from the caller and not freed here; null selects the real dialogs.
dialog_script* active_script = nullptr;

GtkMessageType message_type(box_icon icon) {
  switch (icon) {
    case box_icon::information: return GTK_MESSAGE_INFO;
    case box_icon::warning: return GTK_MESSAGE_WARNING;
    case box_icon::error: return GTK_MESSAGE_ERROR;
    case box_icon::question: return GTK_MESSAGE_QUESTION;
    case box_icon::none: break;
  }
  return GTK_MESSAGE_OTHER;
}

// Filters scripted and real choices alike. Id 0 is refused because it already means dismissed. If
// two items share an id, one enabled item is enough.
bool choosable(const std::vector<menu_item>& items, int id) {
  for (const menu_item& item : items) {
    if (!item.separator && item.enabled && item.id == id && id != 0) return true;
  }
  return false;
}

// Lives on popup_menu's stack while its loop runs, so handlers holding its address must not fire
// after that call returns. A chosen value still 0 means nothing was picked.
struct menu_run {
  GMainLoop* loop = nullptr;
  int chosen = 0;
};

void on_menu_item_activate(GtkMenuItem* item, gpointer data) {
  auto* run = static_cast<menu_run*>(data);
  run->chosen = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "quorvane-menu-id"));
}

void on_menu_deactivate(GtkMenuShell*, gpointer data) {
  auto* run = static_cast<menu_run*>(data);
  // The chosen item's activate follows in this same dispatch, before the loop notices it should stop.
  g_main_loop_quit(run->loop);
}

// Ends the wait when the menu is destroyed while open; a second quit after deactivate does no
// harm.
void on_menu_gone(GtkWidget*, gpointer data) { g_main_loop_quit(static_cast<menu_run*>(data)->loop); }

}  // namespace

void set_dialog_script(dialog_script* script) { active_script = script; }

box_answer message_box(ui_window_id owner, const std::string& text, const std::string& caption, box_buttons buttons,
                       box_icon icon) {
  const box_answer dismissed = buttons == box_buttons::yes_no ? box_answer::no : box_answer::ok;
  if (active_script != nullptr) {
    // Noted before the queue is checked, so a box with no scripted answer is still recorded.
    active_script->boxes_shown.push_back({owner, text, caption, buttons, icon});
    if (active_script->box_answers.empty()) return dismissed;
    const box_answer answer = active_script->box_answers.front();
    active_script->box_answers.pop_front();
    // An OK box uses up a queued answer but ignores its value. On a Yes/No box anything except yes
    // becomes no, so a queued ok returns no.
    if (buttons == box_buttons::ok) return box_answer::ok;
    return answer == box_answer::yes ? box_answer::yes : box_answer::no;
  }
  if (gdk_display_get_default() == nullptr) return dismissed;
  detail::window_record* parent = detail::find_window(owner);
  // An owner that is missing or being destroyed gives a box without a parent; the question is
  // still asked.
  GtkWindow* parent_window = parent != nullptr && !parent->destroying ? GTK_WINDOW(parent->window) : nullptr;
  // The "%s" format keeps percent signs in the text literal.
  GtkWidget* dialog = gtk_message_dialog_new(parent_window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             message_type(icon), GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  if (buttons == box_buttons::yes_no) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Yes", GTK_RESPONSE_YES, "_No", GTK_RESPONSE_NO, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }
  // Our own reference: the box goes with its owner, which a handler may destroy while the box waits.
  g_object_ref(dialog);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  if (buttons == box_buttons::ok) return box_answer::ok;
  // Escape, the close box and destruction along with the owner give other response codes, which
  // all count as no.
  return response == GTK_RESPONSE_YES ? box_answer::yes : box_answer::no;
}

int popup_menu(ui_window_id window, const std::vector<menu_item>& items, int x, int y) {
  if (active_script != nullptr) {
    active_script->menus_shown.push_back(items);
    if (active_script->menu_choices.empty()) return 0;
    const int choice = active_script->menu_choices.front();
    active_script->menu_choices.pop_front();
    return choosable(items, choice) ? choice : 0;
  }
  detail::window_record* record = detail::find_window(window);
  if (record == nullptr || record->destroying || items.empty()) return 0;
  // Null until the layout is realized; without it there is nothing to place the menu against.
  GdkWindow* where = gtk_layout_get_bin_window(GTK_LAYOUT(record->layout));
  if (where == nullptr) return 0;

  menu_run run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);  // ours until the end, even if the window it hangs on goes meanwhile
  for (const menu_item& item : items) {
    GtkWidget* entry = nullptr;
    if (item.separator) {
      entry = gtk_separator_menu_item_new();
    } else if (item.checked) {
      entry = gtk_check_menu_item_new_with_label(item.text.c_str());
      // Setting the tick emits activate, so it must come before the handler is connected.
      // Otherwise a dismissed menu could return a checked item's id.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), TRUE);
    } else {
      entry = gtk_menu_item_new_with_label(item.text.c_str());
    }
    if (!item.separator) {
      g_object_set_data(G_OBJECT(entry), "quorvane-menu-id", GINT_TO_POINTER(item.id));
      gtk_widget_set_sensitive(entry, item.enabled ? TRUE : FALSE);
      g_signal_connect(entry, "activate", G_CALLBACK(on_menu_item_activate), &run);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    gtk_widget_show(entry);
  }
  gtk_menu_attach_to_widget(GTK_MENU(menu), record->layout, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivate), &run);
  g_signal_connect(menu, "destroy", G_CALLBACK(on_menu_gone), &run);
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), where, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  // If the menu did not open, no deactivate would come and the loop would wait forever.
  if (gtk_widget_get_visible(menu)) g_main_loop_run(run.loop);
  // Must precede the unref and destroy below: destroying the menu emits destroy, and on_menu_gone
  // would then quit a freed loop.
  g_signal_handlers_disconnect_by_data(menu, &run);
  g_main_loop_unref(run.loop);
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  // Reads the caller's items again after the wait, so the vector must stay alive and unchanged
  // while the menu is open.
  return choosable(items, run.chosen) ? run.chosen : 0;
}

std::optional<std::string> choose_folder(ui_window_id owner, const std::string& title) {
  if (active_script != nullptr) {
    active_script->folder_titles_shown.push_back(title);
    if (active_script->folder_answers.empty()) return std::nullopt;
    // A queued nullopt cancels just as an empty queue does; a queued path is returned unchecked.
    std::optional<std::string> answer = std::move(active_script->folder_answers.front());
    active_script->folder_answers.pop_front();
    return answer;
  }
  if (gdk_display_get_default() == nullptr) return std::nullopt;
  detail::window_record* parent = detail::find_window(owner);
  GtkWindow* parent_window = parent != nullptr && !parent->destroying ? GTK_WINDOW(parent->window) : nullptr;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent_window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);  // a path of the file system, never a URI
  g_object_ref(dialog);  // as with message boxes: the owner may go while the dialog waits
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The returned string is ours to free. A null one leaves the result empty, as a cancel would.
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    }
  }
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  return chosen;
}

}  // namespace platform::gui
