/*
 * Defines the variables of the phone's one call with their start values, and the few operations on
 * them as a whole. A change of status stores the text and then tells the main window; a reset
 * returns call, memory and flags to idle. Plain variables need state_mutex, while the three
 * atomics can be read without it.
 */
#include "phone/call_state.hpp"

#include "phone/audio/playback.hpp"
#include "phone/call_memory.hpp"
#include "phone/call_messages_in.hpp"
#include "phone/voice_sender.hpp"
#include "phone/window_events.hpp"

namespace phone {

std::mutex state_mutex;

std::int32_t call_state = call_idle;
std::string call_id;
std::string peer_handle;
std::string peer_pay_address;
std::string peer_pubkey;
std::string peer_greet_address;
std::string invite_txid;
std::int64_t invite_signed_at = 0;
std::string own_handle;
std::string own_pay_address;
std::int64_t call_started_at = 0;
std::int64_t fee_total = 0;
std::string call_caption;
bool message_sending = false;
bool message_in_flight = false;
std::string message_tape;
std::int32_t recorded_secs = 0;
bool tape_sound_started = false;
// Ids are held for 2 * 180 + 60 = 420 seconds, longer than the 360 an invite's window spans end to
// end.
recent_ids declined_calls{declined_calls_limit, rung_call_memory_secs, {}, {}};
std::map<std::string, std::int64_t> rung_calls;

std::atomic<bool> ring_stop{false};
std::atomic<bool> stop_recording{false};
std::atomic<bool> new_message_flag{false};

std::string status_text;
std::string identity_line;

// The caller holds state_mutex. The message carries no text, so its receiver must read status_text
// under the lock.
void set_status_text_locked(const std::string& text) {
    status_text = text;
    post_to_main(msg_status_changed);
}

void set_status_text(const std::string& text) {
    // std::mutex is not recursive: a caller already holding state_mutex must not come through
    // here.
    std::lock_guard lock(state_mutex);
    set_status_text_locked(text);
}

// The caller holds state_mutex. The status and identity lines keep their text, and nothing is
// posted.
void reset_call_variables_locked() {
    call_state = call_idle;
    call_id.clear();
    peer_handle.clear();
    peer_pay_address.clear();
    peer_pubkey.clear();
    peer_greet_address.clear();
    invite_txid.clear();
    invite_signed_at = 0;
    own_handle.clear();
    own_pay_address.clear();
    call_started_at = 0;
    fee_total = 0;
    call_caption.clear();
    message_sending = false;
    message_in_flight = false;
    message_tape.clear();
    recorded_secs = 0;
    tape_sound_started = false;
    forget_all_ids(declined_calls);
    rung_calls.clear();
    forget_call_memory();
    ring_stop = false;
    stop_recording = false;
    new_message_flag = false;
}

void wake_call_workers() {
  audio::wake_audio_thread();
  wake_audio_sender();
}

}  // namespace phone
