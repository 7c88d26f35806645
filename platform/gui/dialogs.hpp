#pragma once
// Modal message boxes and popup menus that return the user's choice. UI thread only; while one is open the loop
// keeps running (posted messages and timers are handled meanwhile). Tests script the answers instead of showing
// anything (set_dialog_script).
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/window.hpp"

namespace platform::gui {

enum class box_buttons { ok, yes_no };
enum class box_icon { none, information, warning, error, question };
// The numbers the window code was written against (IDOK, IDYES, IDNO).
enum class box_answer { ok = 1, yes = 6, no = 7 };

// Shows a message box over `owner` (0: no owner) and waits for the answer. A Yes/No box has No as its default:
// Enter on it, Escape and the close box all answer No. An OK box answers OK however it is closed.
box_answer message_box(ui_window_id owner, const std::string& text, const std::string& caption, box_buttons buttons,
                       box_icon icon);

struct menu_item {
  int id = 0;
  std::string text;
  bool checked = false;
  bool enabled = true;
  bool separator = false;
};

// Shows a popup menu at a point of the window's client area and waits: the chosen item's id, or 0 when the menu
// was dismissed (or the window does not exist). Call it from the handler of the click that opens it.
int popup_menu(ui_window_id window, const std::vector<menu_item>& items, int x, int y);

// Lets the user pick a folder of the file system, in a dialog titled `title` over `owner`: its path, or nothing when
// the dialog was cancelled or could not be shown.
std::optional<std::string> choose_folder(ui_window_id owner, const std::string& title);

// Scripted answers: while a script is set, message_box, popup_menu and choose_folder show nothing, note what they were asked and
// answer from the script's queues. An empty queue answers as dismissing would (No, OK, 0, nothing); a menu choice that is
// not an enabled item of that menu answers 0.
struct box_request {
  ui_window_id owner = 0;
  std::string text;
  std::string caption;
  box_buttons buttons = box_buttons::ok;
  box_icon icon = box_icon::none;
};
struct dialog_script {
  std::deque<box_answer> box_answers;
  std::deque<int> menu_choices;
  std::deque<std::optional<std::string>> folder_answers;  // an empty queue cancels
  std::vector<box_request> boxes_shown;
  std::vector<std::vector<menu_item>> menus_shown;
  std::vector<std::string> folder_titles_shown;
};
// Null puts the real dialogs back. The script is the caller's and must outlive its use.
void set_dialog_script(dialog_script* script);

}  // namespace platform::gui
