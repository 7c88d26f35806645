#pragma once
// The own greeting: a short recording (at most 10 seconds) that callers hear before they leave a message. It is
// published on the chain as a signed, unsealed phone record of kind "greet" paid to the owner's greeting address,
// which the phone record tells callers. Here: recording it (call state 5), sending it, playing it back, deleting
// it, and finding and checking a greeting among the transactions of a greeting address.
#include <cstdint>
#include <string>
#include <vector>

#include "phone/call_texts.hpp"

#include <nlohmann/json.hpp>

namespace phone {

inline constexpr const char* status_connect_with_handle = "Connect Keldra, with a published handle.";
inline constexpr const char* status_no_speakers = "Could not open the speakers.";
inline constexpr const char* status_record_after_beep = "Record your greeting after the beep.";
inline constexpr const char* status_recording_greeting = "Recording the greeting.";
inline constexpr const char* status_no_greeting_recorded = "No greeting recorded.";
inline constexpr const char* status_sending_greeting = "Sending the greeting.";
inline constexpr const char* status_could_not_sign_greeting = "Could not sign the greeting.";
inline constexpr const char* status_greeting_saved = "Greeting saved.";
inline constexpr const char* status_greeting_saved_unpublished =
    "Greeting saved. The paymail host has not published it yet.";
inline constexpr const char* status_greeting_not_sent = "The greeting did not send.";
inline constexpr const char* status_hang_up_first = "Hang up before playing the greeting.";
inline constexpr const char* status_no_recording = "No recording made.";
inline constexpr const char* status_loading_greeting = "Loading the greeting.";
inline constexpr const char* status_greeting_not_loaded = "The greeting did not load.";
inline constexpr const char* status_could_not_open_playback = "Could not open playback.";
inline constexpr const char* status_playing_greeting = "Playing the greeting.";
inline constexpr const char* status_greeting_not_played = "The greeting did not play.";
inline constexpr const char* status_stop_greeting_first = "Stop the greeting first.";
inline constexpr const char* status_recording_deleted = "Recording deleted.";

inline constexpr const char* record_button_text = "Record Greeting";
inline constexpr const char* stop_button_text = "Stop";
// A search looks closely at no more than greeting_candidate_limit transactions that might be a greeting. Anyone can
// pay a satoshi to a greeting address, so a transaction whose document shows it cannot be one (no greeting in its
// data) does not count; the list asked for, and so the documents fetched, stop at greeting_listing_limit.
inline constexpr std::size_t greeting_candidate_limit = 8;
inline constexpr std::size_t greeting_listing_limit = 32;
inline constexpr std::uint32_t greeting_timeout_ms = 4000;
inline constexpr std::uint32_t greeting_backoff_ms = 8000;
inline constexpr std::size_t shortest_gsm_greeting = 65;   // one GSM 6.10 block
inline constexpr std::size_t shortest_ima_greeting = 160;

// What the card's record button reads for the wparam of msg_record_caption. Workers never touch the button: they
// post msg_record_caption to the card, whose UI thread sets the caption.
const char* record_button_caption(std::uintptr_t wparam);

// Thread bodies started by the card's buttons.
void record_greeting_worker();
void play_own_greeting_worker();
void delete_greeting();

// Called by the audio sender thread while a greeting records; guards against a second send and leaves state 5.
void send_greeting();
// Back to idle with a status text.
void end_greeting_recording(const std::string& text);

// The audio of the greeting that the key signed among the transactions of the greeting address, empty when none
// passes the checks; codec (when given) receives the greeting's codec. Takes no lock; may wait for the network.
std::string fetch_greeting(const std::string& address, const std::string& expected_key, std::string* codec = nullptr);
// Appends the reply's candidate txids (exactly 64 characters each) until the list holds 8.
void collect_txids(std::vector<std::string>& candidates, const nlohmann::json& reply);

}  // namespace phone
