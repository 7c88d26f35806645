// The one call the phone has at a time: its state and the variables of the current call. Everything here is
// process-wide and guarded by state_mutex unless it is atomic. The transitions live with the code that makes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "phone/recent_ids.hpp"

namespace phone {

enum call_states : std::int32_t {
    call_idle = 0,
    call_calling = 1,             // an invite was sent; the phone rings out
    call_ringing = 2,             // an invite was received; the phone rings in
    call_connected = 3,           // both sides talk; voice chunks flow and tolls are paid
    call_leaving_message = 4,     // the caller records a message after the callee's greeting
    call_recording_greeting = 5,  // the user records the own greeting (no peer)
};

// Guards every non-atomic variable below, the status and identity lines, and the store's in-memory lists. Taken
// before wallet_mutex and store_mutex, never after them.
extern std::mutex state_mutex;

extern std::int32_t call_state;
extern std::string call_id;             // 16 lower-case hex digits
extern std::string peer_handle;
extern std::string peer_pay_address;
extern std::string peer_pubkey;         // hex; records of this call are sealed to it
extern std::string peer_greet_address;  // caller side only
extern std::string invite_txid;
extern std::int64_t invite_signed_at;  // Unix seconds inside the signed invite that rings here; 0 when none
extern std::string own_handle;
extern std::string own_pay_address;
extern std::int64_t call_started_at;    // Unix seconds
extern std::int64_t fee_total;          // satoshis of the call records this side sent; tolls are not in it
extern std::string call_caption;        // UTF-8
extern bool message_sending;
extern bool message_in_flight;
extern std::string message_tape;        // the recording in progress (codec bytes)
extern std::int32_t recorded_secs;
extern bool tape_sound_started;
// Call ids whose invite must not ring (declined, blocked, or answered by a message), with the Unix time of that:
// held while such an invite's signed time can stay inside its window (rung_call_memory_secs), at most
// declined_calls_limit of them. Kept across restarts with rung_calls (call_memory.hpp).
extern recent_ids declined_calls;
// Call ids that rang here, with the Unix time they rang: an invite's sealed record is public on the chain and can
// be paid to this phone again in a new envelope, so a call id rings once. Kept for longer than an invite's signed
// time can stay inside its window, and no more than rung_calls_limit of them (the oldest go first).
extern std::map<std::string, std::int64_t> rung_calls;

extern std::atomic<bool> ring_stop;
extern std::atomic<bool> stop_recording;
extern std::atomic<bool> new_message_flag;

// The status line and the identity line (UTF-8), guarded by state_mutex.
extern std::string status_text;
extern std::string identity_line;

// Sets the status line under state_mutex and posts msg_status_changed to the main window. Callers that already
// hold state_mutex use set_status_text_locked.
void set_status_text(const std::string& text);
void set_status_text_locked(const std::string& text);

// Clears every call variable back to its start value (tests and sign-out).
void reset_call_variables_locked();

// Wakes the audio thread and the audio sender, which sleep while the phone has no call and nothing to play. Every
// move of call_state away from call_idle calls it; it takes no lock that state_mutex could be waiting for.
void wake_call_workers();

}  // namespace phone
