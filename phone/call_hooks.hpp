#pragma once
// Where the incoming side of the call engine reaches work that other parts of the phone do: the ring-in worker,
// and queueing received voice for playback. Each is a plain function pointer with a default; the parts that do
// the work install theirs at start, tests install recording ones. Install before the workers that call them run.
#include <atomic>
#include <string>

namespace phone {

struct call_hooks {
  // Body of the detached thread that rings a received call; it clears ring_started when it ends. The default
  // is the phone's own ring_in_worker (calling.hpp).
  void (*ring_in_worker)();
  // Queues 8 kHz 16-bit mono PCM for playback (the playback queue by default).
  void (*queue_playback_pcm)(const std::string& pcm);
  // Decodes GSM 6.10 blocks and queues the PCM for playback (the playback queue by default).
  void (*decode_gsm_to_playback)(const std::string& gsm);
  // Sends the recorded voice message and ends the call; hang_up true when the user hung up while recording (the
  // voice sender's send_message_tape by default).
  void (*send_message_tape)(bool hang_up);
  // The greeting published at a greeting address and signed by the given identity key (hex), with its codec
  // ("gsm" when the greeting names none); empty when none was found (the greetings' fetch_greeting by default).
  std::string (*fetch_greeting)(const std::string& greet_address, const std::string& signer_pubkey,
                                std::string* codec);
  // Called with state_mutex held when a dial starts a call and when ringing out turns into leaving a message: the
  // voice sender's chunk numbering (audio_seq) and message retry time (tape_retry_at) start again.
  void (*reset_voice_counters)(bool new_call);
};

// True while a ring-in worker runs: set by the opener of incoming payloads before it starts one, cleared by the
// worker when it ends.
extern std::atomic<bool> ring_started;

call_hooks current_call_hooks();
// Puts hooks in force; a null member keeps that hook's default. Null brings every default back.
void install_call_hooks(const call_hooks* hooks);

}  // namespace phone
