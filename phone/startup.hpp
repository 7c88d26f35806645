#pragma once
// How the phone engine is started and stopped, the same for the program and for a phone without windows: the
// settings and the Keldra binding first, then the four long-lived workers in their order, and at the end the
// audio workers joined before the codec, the microphone and the speaker close.
#include <thread>

namespace phone {

// Loads the program's settings and registers this phone as an app of the Keldra wallet (binding it silently when
// the data folder holds exactly one wallet), running `between` (when given) after the settings and before the
// binding. Before any window or worker exists; it also sets the heap's arena limit (heap_memory.hpp).
void load_settings_and_bind(void (*between)() = nullptr);

// The two long-lived workers the shutdown waits for; the service loop and the transaction fetcher stay detached.
struct engine_workers {
  std::thread audio_sender;
  std::thread audio;
};

// Starts the store saver, then phone_service_worker, hex_fetch_worker, audio_sender_worker and audio_thread, in this
// order. A thread that cannot be started ends the process.
void start_engine_workers(engine_workers& workers);

// After app_running was cleared: stops the store saver (writing what is still marked), waits for the audio sender
// and the audio thread, then closes the codec streams,
// the microphone and the output streams, each under its own lock. Detached workers that still run afterwards find
// everything closed.
void stop_engine(engine_workers& workers);

}  // namespace phone
