#pragma once
// The outgoing side of the call state machine: placing a call, ringing out and playing the callee's greeting,
// ringing in, diverting a ringing call to the answer-phone, answering and hanging up. Each runs on a detached
// thread of its own (worker_threads.hpp); all of them read and write the call variables under state_mutex, never
// across a send, a look-up, the price question or a wait, and send their control records carefully.
//
// Every road here changes only the call it started on: a dial whose toll was being paid while a call came in
// leaves that call alone, and a hang-up (or a failed toll) of one call never ends a later one.
#include <cstdint>
#include <string>

#include "phone/call_texts.hpp"

namespace phone {

inline constexpr const char* status_type_a_handle = "Type a handle first.";
inline constexpr const char* status_still_sending_message = "Still sending the last message.";
inline constexpr const char* status_connect_first = "Connect Keldra, with a published handle.";
inline constexpr const char* status_no_payment_address = "No payment address for that handle.";
inline constexpr const char* status_call_cancelled = "Call cancelled.";
inline constexpr const char* status_not_enough_for_fee = "Not enough for their fee.";
inline constexpr const char* status_their_greeting = "Their greeting.";
inline constexpr const char* status_greeting_did_not_load = "Their greeting did not load.";
inline constexpr const char* status_leave_a_message = "Leave a message.";
inline constexpr const char* status_sent_to_answer_phone = "Sent them to answer-phone.";
inline constexpr const char* status_fee_did_not_send = "Their fee did not send.";
inline constexpr const char* calling_caption_prefix = "Calling  ";
inline constexpr const char* ringing_status_prefix = "Ringing  ";
inline constexpr const char* price_question_caption = "Quorvane";

inline constexpr std::size_t typed_handle_limit = 179;  // characters the handle edit holds
inline constexpr int most_rings = 10;
inline constexpr int rings_before_box = 3;       // a box lets at most this many rings play
inline constexpr int rings_before_divert = 3;    // the answer-phone takes the call when the fourth ring is due
inline constexpr int ring_wait_steps = 30;       // a ring: one second of tone, then up to 30 waits of 100 ms
inline constexpr std::uint64_t ring_step_ms = 100;
inline constexpr std::uint64_t greeting_tail_ms = 600;
inline constexpr std::size_t ima_bytes_per_ms = 4;
inline constexpr int dial_coin_threshold = 39;  // a dial starts a coin preparation at this many ready coins or fewer

// "Finding " + handle + "."; "No paymail key for " + handle + "."; handle + " charges " + price + " sats a second.";
// the price question's text.
std::string finding_text(const std::string& handle);
std::string no_paymail_key_text(const std::string& handle);
std::string charges_text(const std::string& handle, std::int32_t price);
std::string price_question_text(const std::string& handle, std::int32_t price);

// The question a dial asks before it pays a price above 1: true only for Yes. The user interface installs one that
// shows a Yes/No box (No the default) owned by the main window and waits for it on its own thread; without one
// installed every such question is answered No.
using price_question = bool (*)(const std::string& caption, const std::string& text);
void set_price_question(price_question ask);

// A new call id: 16 lower-case hex digits from the system's random generator.
std::string new_call_id();

// What the handle edit held, reduced to the handle a dial calls: at most 179 characters, its local part.
std::string dial_handle_from_typed(const std::string& typed);

// Thread bodies. dial_worker places a call to the handle the user typed (handed over when the Call button starts
// it); ring_out_worker rings out for the call it is given and goes on to the greeting and the message.
void dial_worker(const std::string& typed_handle);
void ring_out_worker(const std::string& id);
void ring_in_worker();
void answer_worker();
// Ends whatever is going on. With a call id, only that call: a toll that failed ends its own call, never one that
// took the phone meanwhile.
void hang_up(const std::string& only_call_id = {});

// True when the ringing call was handed to the answer-phone.
bool divert_to_answerphone();

}  // namespace phone
