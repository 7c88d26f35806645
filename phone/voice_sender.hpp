#pragma once
// Voice leaving this phone during a call. One long-lived audio sender thread: while connected it hands chunks of
// captured speech to short-lived voice-chunk senders (at most two in flight, a pause after a failure, longer chunks
// when sends are slow), waking when the capture buffer fills a chunk or a send ends (wake_audio_sender); while the
// caller leaves a message it looks every 40 ms, moves recorded seconds onto the tape and sends it once 60 seconds
// are recorded; while a greeting records it looks every 40 ms and hands the greeting over; with no call it sleeps
// until woken.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "phone/call_texts.hpp"

namespace phone {

inline constexpr const char* status_sixty_seconds_sending = "60 seconds. Sending.";
inline constexpr const char* status_sending_message = "Sending the message.";
inline constexpr const char* status_message_not_sent = "The message did not send.";
inline constexpr const char* status_no_message = "No message to leave.";
inline constexpr const char* message_left_prefix = "Message left for ";

inline constexpr std::uint64_t sender_tick_ms = 40;
// How long an idle audio sender sleeps when nothing wakes it. Every call that begins wakes it, but its idle tick is
// also what wipes the identity key held for a call's signatures once no chunk is in flight, and not every end of a
// call wakes it: the bound keeps that key at most a second past the call.
inline constexpr std::uint64_t idle_sender_wait_ms = 1000;
// How long a connected sender sleeps when nothing wakes it: only a bound, as a filled chunk wakes it, and so does an
// ended send when the window was full or the send failed.
inline constexpr std::uint64_t connected_sender_wait_ms = 1000;
inline constexpr std::size_t most_sends_in_flight = 2;
inline constexpr std::int32_t start_latency_ms = 400;
inline constexpr std::int32_t lowest_latency_avg_ms = 200;
inline constexpr std::int32_t highest_latency_sample_ms = 2000;
inline constexpr std::uint64_t resend_pause_ms = 2000;
inline constexpr std::uint64_t resend_pause_held_ms = 3000;
inline constexpr std::uint64_t tape_retry_pause_ms = 3000;
inline constexpr std::int32_t connected_capture_cap_secs = 300;

// One voice-chunk send, shared by the sender thread and the voice-chunk sender. done is written last and read
// first; the other fields are the sender's until done is set.
struct audio_send_status {
  std::thread thread;
  std::atomic<bool> done{false};
  bool ok = false;
  bool held = false;
  std::int32_t latency = 0;
  std::string returned_chunk;
  std::string call_id;  // the call the chunk was taken in; set before the send starts
};

struct audio_send_job {
  audio_send_status* status = nullptr;
  std::string chunk;  // GSM 6.10
  std::string pay_address;
  std::string peer_key;
  std::string call_id;
  std::int32_t n = 0;
};

// The sends not yet reaped, in start order; the audio sender thread's alone.
extern std::vector<std::unique_ptr<audio_send_status>> audio_senders;
// When the next chunk may go (tick_ms); the audio sender thread's alone.
extern std::uint64_t next_send_at;
// The connected call the sender last served, which its kept chunk and its pause belong to; the audio sender
// thread's alone. A call with another id starts with neither, so no audio of one call ever goes out in the next.
extern std::string sender_call_id;
// Guarded by state_mutex: the number of the last chunk sent (0 when dialling), and no new message attempt before
// tape_retry_at (tick_ms).
extern std::int32_t audio_seq;
extern std::uint64_t tape_retry_at;

// Thread entry: runs until app_running is cleared, then waits for its voice-chunk senders.
void audio_sender_worker();
// One tick of the worker after its pause: reap, then act on the call state. held_back is the chunk kept back after
// a failed send.
void audio_sender_tick(std::string& held_back);
// Collects finished sends: joins them, folds their times into latency_avg_ms and keeps a failed chunk back.
void reap_audio_senders(std::string& held_back);
// The body of a voice-chunk sender; it owns the job.
void send_audio_chunk(std::unique_ptr<audio_send_job> job);
// Sends the recorded message and ends the call: false from the sender thread, true from hang-up in state 4.
void send_message_tape(bool hang_up);

// Ends the audio sender's sleep at once: a call state changed (wake_call_workers), a chunk's worth is captured or
// a send ended.
void wake_audio_sender();

}  // namespace phone
