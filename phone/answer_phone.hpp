#pragma once
// The answer-phone switch, flipped from the main window's lamp and the card window's answer-phone button. It only
// changes the setting and the texts; how many rings come before a call diverts is the ring thread's business.
namespace phone {

inline constexpr const char* status_answer_phone_on = "Calls will divert to your answer-phone after three rings.";
inline constexpr const char* status_answer_phone_off = "Calls will divert to your answer-phone after ten rings.";
inline constexpr const char* caption_answer_phone_on = "Answer-phone on";
inline constexpr const char* caption_answer_phone_off = "Answer-phone off";

// The card button's caption for a switch position.
const char* answer_phone_caption(bool on);

// What the windows show of the switch: the card button's caption (when the card is open), the main window's lamp
// and both windows' frames. The user interface installs it; toggle_answer_phone calls it on the UI thread with
// the new position, holding no lock.
using answer_phone_painter = void (*)(bool on);
void set_answer_phone_painter(answer_phone_painter painter);

// Inverts answer_phone_on, saves the store, sets the status line after the new position and has the windows
// repainted. Runs on the UI thread; takes state_mutex itself.
void toggle_answer_phone();

}  // namespace phone
