#include "phone/startup.hpp"

#include <mutex>

#include "identity/keldra.hpp"
#include "phone/audio/audio_locks.hpp"
#include "phone/audio/codec.hpp"
#include "phone/audio/microphone.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/audio/playback.hpp"
#include "phone/call_state.hpp"
#include "phone/heap_memory.hpp"
#include "phone/service_loop.hpp"
#include "phone/services.hpp"
#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/tx_inbox.hpp"
#include "phone/voice_sender.hpp"

namespace phone {

void load_settings_and_bind(void (*between)()) {
  limit_heap_arenas();
  load_settings_file();
  if (between != nullptr) between();
  services().start_app_mode(identity::phone_app_name, exe_folder_utf8());
}

void start_engine_workers(engine_workers& workers) {
  start_store_saver();
  std::thread(&phone_service_worker).detach();
  std::thread(&hex_fetch_worker).detach();
  workers.audio_sender = std::thread(&audio_sender_worker);
  workers.audio = std::thread(&audio::audio_thread);
}

void stop_engine(engine_workers& workers) {
  // Both may be asleep with nothing to do; once both have returned no pump step and no capture step runs any more.
  // The closing save has been made; what was marked after it is written now.
  stop_store_saver();
  wake_call_workers();
  if (workers.audio.joinable()) workers.audio.join();
  if (workers.audio_sender.joinable()) workers.audio_sender.join();
  audio::gsm_codec_close();
  audio::close_microphone();
  std::lock_guard lock(audio::output_mutex);
  audio::close_output_streams();
}

}  // namespace phone
