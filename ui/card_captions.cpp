/*
 * Turns the phone's settings and state into the words on the card's buttons. card_buttons copies
 * the values that need phone::state_mutex in one short hold, then walks card_buttons_in_order and
 * asks caption_of for the text of each id. The captions that follow a single setting come from
 * small functions that are also exported, so a command that changes one setting can relabel its
 * own button in the same words without building the whole set again.
 */
#include "ui/card_captions.hpp"

#include <mutex>

#include "phone/answer_phone.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/call_state.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "ui/main_window.hpp"
#include "ui/startup_entry.hpp"

namespace ui {

namespace {

// What the captions depend on that only the engine's lock guards, read once for all of them.
struct locked_state {
  bool answer_on = false;
  bool recording = false;
  int fee = 1;
};

// Takes no lock itself: the caller fills state under phone::state_mutex first, while the other
// settings, the startup entry and the output device are read at the moment of the call.
std::string caption_of(card_control id, const locked_state& state) {
  switch (id) {
    case id_use_contact: return "Use";
    case id_save_message: return "Save";
    case id_delete_message: return "Delete";
    case id_play_message: return "Play";
    case id_pause_playback: return "Pause";
    case id_stop_playback: return "Stop";
    case id_answer_phone_switch: return phone::answer_phone_caption(state.answer_on);
    case id_open_saved_messages: return "Saved msgs";
    case id_record_greeting: return state.recording ? "Stop" : "Record Greeting";
    case id_play_greeting: return "Play Recording";
    case id_delete_greeting: return "Deleted Recording";
    case id_open_call_history: return "Call history";
    case id_close_card: return "Close";
    case id_calls_to: return "Calls to";
    case id_calls_from: return "Calls from";
    case id_show_all_calls: return "Show all";
    case id_hide_call: return "Hide";
    case id_notifications: return notify_caption(phone::notify_mode);
    case id_display_unit: return display_unit_caption(phone::display_bsv);
    case id_startup_entry: return startup_caption(startup_entry_exists());
    case id_output_device: return phone::audio::output_device_label();
    case id_volume: return volume_caption(phone::volume_percent.load());
    case id_open_fee_list: return "Fee list";
    case id_connection_fee: return fee_caption(state.fee);
    case id_add_contact: return "Add";
    case id_remove_contact: return "Remove";
    case id_open_blocked: return "Blocked";
    case id_open_sounds: return "Sounds";
    case id_open_fees: return "Fees";
    case id_open_options: return "Options";
    case id_open_themes: return "Themes";
    case id_block_handle: return "Block";
    case id_unblock_handle: return "Unblock";
    case id_theme_blue: return "Blue";
    case id_theme_rose: return "Rose";
    case id_theme_gold: return "Gold";
    case id_theme_green: return "Green";
    case id_theme_black_gold: return "Black-gold";
    case id_back_to_settings: return "Back";
    // The list and the edit share the id type with the buttons but carry no caption.
    case card_list_id:
    case card_edit_id: return "";
  }
  // Reached only by a value no case names. The switch has no default label, so a compiler that
  // warns about unhandled enumerators can point at a new button without a caption.
  return "";
}

}  // namespace

std::string notify_caption(int mode) {
  switch (mode) {
    case phone::notify_sound: return "Notifications sound";
    case phone::notify_vibrate: return "Notifications vibrate";
    case phone::notify_off: return "Notifications off";
    default: return "Notifications all";
  }
}

std::string fee_caption(int fee) { return "Connection fee " + std::to_string(fee) + " sat/s"; }

std::string display_unit_caption(bool display_bsv) { return display_bsv ? "Display BSV" : "Display sats"; }

std::string startup_caption(bool entry_exists) { return entry_exists ? "Remove from Startup" : "Add to Startup"; }

std::vector<card_button> card_buttons() {
  locked_state state;
  {
    std::lock_guard lock(phone::state_mutex);
    state.answer_on = phone::answer_phone_on;
    // In this same state a press of the greeting button ends the recording, hence its "Stop"
    // caption.
    state.recording = phone::call_state == phone::call_recording_greeting;
    state.fee = phone::phone_fee;
  }
  // The lock is free again from here, so the look-ups of the startup entry and the output device
  // do not hold up the engine.
  std::vector<card_button> buttons;
  for (const card_control id : card_buttons_in_order) buttons.push_back({id, caption_of(id, state)});
  return buttons;
}

}  // namespace ui
