#pragma once
// The incoming side of the call protocol: what an opened and verified call record does to the one call the phone
// has (invite, accept, box, hangup, audio and tape), and the two writers of call-log entries.
//
// Records reach the state machine only when they are phone records ("protocol" "VL-Phone", "type" "vp") whose
// every field has its expected type, whose signature and identity verify, and, for the messages of a call under
// way ("accept", "box", "hangup", "audio"), whose sender is the call's peer. Anyone who pays a satoshi to this
// phone's address can send a record, so everything else is dropped before anything changes.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace phone {

inline constexpr const char* status_incoming_call = "Incoming call.";
inline constexpr const char* status_connected = "Connected.";
inline constexpr const char* status_answer_phone = "Answer-phone.";
inline constexpr const char* status_they_hung_up = "They hung up.";
inline constexpr const char* status_divert_after_three = "Calls will divert to your answer-phone after three rings.";
inline constexpr const char* status_divert_after_ten = "Calls will divert to your answer-phone after ten rings.";
inline constexpr const char* incoming_caption_prefix = "Incoming  ";
inline constexpr const char* unknown_sender = "someone";

// Seconds either side of now inside which a received invite may still ring.
inline constexpr std::int64_t invite_window_secs = 180;
// How long and how many call ids that rang are remembered (rung_calls): past both ends of the invite window.
inline constexpr std::int64_t rung_call_memory_secs = 2 * invite_window_secs + 60;
inline constexpr std::size_t rung_calls_limit = 512;
// How many declined call ids are held (declined_calls), for as long as rung call ids.
inline constexpr std::size_t declined_calls_limit = 1024;

// A voice message is kept to what a phone can record (the message limit and a small margin, in the bytes of its
// codec) and to a number of parts; a part beyond either is not stored.
inline constexpr std::int32_t message_margin_secs = 5;
inline constexpr std::size_t message_parts_limit = 64;
// The most bytes a voice message in the codec may hold ("ima", "pcm", else GSM 6.10).
std::size_t message_bytes_limit(const std::string& codec);

// The fields of a call record this side reads, each checked for its type. A string field that is absent is empty;
// "handle" defaults to "actor", "codec" to empty (read as "gsm" where it is used).
struct incoming_record {
  std::string protocol, type, kind, id, actor, handle, pay, pubkey, audio, codec;
  std::int32_t pred = 0, ix = 0, n = 0, secs = 0;
  std::int64_t ts = 0;
};
// False when the record is no object or a field it holds has another type (or a number out of range).
bool read_incoming_record(const nlohmann::json& record, incoming_record& out);

// Moves the call on by one opened record. fresh: the envelope's time passed the freshness test; txid: the
// transaction that carried it; envelope_time: the envelope's "ts" (0 or less skips the invite's window); defer:
// set to true when an invite must be tried again later. True only when a voice-message part was stored. Takes
// state_mutex itself; sets status texts without posting (the caller posts).
bool handle_phone_message(const nlohmann::json& record, bool fresh, const std::string& txid, std::int64_t envelope_time,
                          bool* defer = nullptr);

// Appends one missed-call entry per call and saves the store. Caller holds state_mutex.
void log_missed_call(const std::string& from, const std::string& id);
// Appends a call entry for the current call (secs below 0: the elapsed time) and saves the store. Caller holds
// state_mutex.
void log_call(std::int32_t secs);

// A handle as the identity check reads it: trimmed, one leading "@" or "$" dropped, then the lower-cased local part.
// A dialled "$alice" is the peer that signs as "alice".
std::string handle_key(const std::string& handle);

// The status hint that ends a blocked caller's ringing, by the answer-phone switch. Caller holds state_mutex.
std::string answer_phone_hint();

}  // namespace phone
