#pragma once
// What the phone must still know of its calls after a restart, kept beside the store in "calls-<file id>.json":
// the call ids that rang here or were declined (an invite is taken for minutes after it was sent, and the inbox
// lists it again after a restart), and the calls this phone dialled or answered itself, so that a peer that is
// still in one of them after it ended here can be told so.
//
// Every change is written at once (a few small writes per call); the file holds only what is still within its
// time and count bounds. Guarded by state_mutex like the call variables; the file is written under store_mutex and
// its own lock like every store file.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace phone {

struct incoming_record;

// A call this phone dialled or answered.
struct own_call {
  std::int64_t at = 0;        // Unix seconds it was dialled or answered
  std::string peer;           // the peer's handle
  std::int64_t told_at = 0;   // when a hang-up of it went out or came in; 0 while the peer was never told
  bool peer_told_again = false;  // a hang-up already went out to a peer still in it after it ended here
};

// How long and how many own calls are remembered. A peer can stay in a call that ended here for as long as its
// user lets it; a day covers what a user leaves running unattended, and the count what a phone dials in that time.
inline constexpr std::int64_t own_call_memory_secs = 24 * 60 * 60;
inline constexpr std::size_t own_calls_limit = 256;

extern std::map<std::string, own_call> own_calls;

// The file of a store file id; empty when the data folder or the id is unknown.
std::string call_memory_path_of(const std::string& file_id);

// Adds the call ids of the signed-in handle's file (store_id) that are still within their bounds to those in
// memory. Caller holds state_mutex and store_mutex. False when the file could not be read or did not parse (it is
// then kept aside and rewritten from memory at the next change).
bool load_call_memory_locked();
// Writes what memory holds for the signed-in handle; true without a handle. Caller holds state_mutex.
bool save_call_memory();

// Each records one fact and writes the file. Caller holds state_mutex.
void note_rung_call(const std::string& id);
void note_declined_call(const std::string& id);
void note_own_call(const std::string& id, const std::string& peer);
void note_call_hung_up(const std::string& id);

// A record of a call under way ("accept" or "audio") that names a call this phone dialled or answered, which is no
// longer its current call: whether the peer should be told with a hang-up. True at most once per call, only for
// the call's own peer, and not while a hang-up this side sent or took is still fresh at the peer (the peer's late
// records then cross it). Marks the call as told and writes the file. Caller holds state_mutex.
bool tell_peer_call_ended(const incoming_record& r);

// The document written to the file, and what a document adds to memory (tests).
nlohmann::json build_call_memory(std::int64_t now);
bool merge_call_memory(const nlohmann::json& doc, std::int64_t now);

void forget_call_memory();

}  // namespace phone
