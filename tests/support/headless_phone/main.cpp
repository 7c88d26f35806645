// One phone engine without windows, in a process of its own, for end-to-end runs and benchmarks. It starts the
// engine as the program does (settings, the Keldra binding of the data folder's only wallet, the four long-lived
// workers), with the fake sound backend in place of the sound server: its microphone hears what the driver is told
// to say, in real time, and its speaker plays in real time so that what reached it can be looked at afterwards.
//
// The data folder and the network come from the environment (LOCALAPPDATA, QUORVANE_NETWORK). Commands arrive one
// per line on standard input and each is answered with one JSON line on standard output:
//   status                     the call, the lines the windows would show, the wallet and the store
//   fee N                      the price per second callers pay; publishes the phone record
//   price yes|no               the answer to the price question a dial asks
//   answerphone on|off         the answer-phone switch
//   dial HANDLE | answer | hangup
//   say HZ | say silence       what the microphone hears from now on (a sine tone of HZ, or nothing)
//   said                       when the current tone was first spoken (wall clock, ms)
//   mark                       what the speaker played before this no longer counts for "heard"
//   heard HZ                   whether the tone was played since the mark, and when it was first heard
//   record-greeting | stop-recording | play-greeting
//   calls | messages           the call log and the received voice messages
//   play-message N             plays the received message N (0 = the newest) on the speaker
//   coins                      how many coins are ready for paying a call
//   cpu                        the process's CPU time so far (cpu_ms), and the part of it the stand-in sound
//                              device's own two threads used (sound_device_ms), which a real device does not
//                              spend in the phone's process
//   seen TXID                  whether the inbox has taken the transaction up
//   heap                       bytes the allocator holds: in use, and taken from the system
//   quit                       shuts down as the program does (waits for the audio workers)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <nlohmann/json.hpp>
#include <malloc.h>
#include <unistd.h>

#include "identity/keldra.hpp"
#include "phone/answer_phone.hpp"
#include "phone/app_state.hpp"
#include "phone/audio/audio_locks.hpp"
#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/capture_analysis.hpp"
#include "phone/audio/codec.hpp"
#include "phone/clock.hpp"
#include "phone/audio/microphone.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/audio/playback.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_state.hpp"
#include "phone/calling.hpp"
#include "phone/greetings.hpp"
#include "phone/phone_record.hpp"
#include "phone/service_loop.hpp"
#include "phone/services.hpp"
#include "phone/settings.hpp"
#include "phone/startup.hpp"
#include "phone/store.hpp"
#include "phone/tx_inbox.hpp"
#include "phone/voice_sender.hpp"
#include "phone/window_events.hpp"
#include "phone/worker_threads.hpp"
#include "platform/curl_transfer.hpp"
#include "support/fake_sound.hpp"

namespace {

using nlohmann::json;
namespace sound = platform::audio;

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// --- What the windows would be told ------------------------------------------------------------------------------

std::mutex posts_mutex;
std::vector<unsigned> posts;

void record_post(std::uint64_t, unsigned message, std::uintptr_t) {
  std::lock_guard lock(posts_mutex);
  posts.push_back(message);
}

int count_posts(unsigned message) {
  std::lock_guard lock(posts_mutex);
  return static_cast<int>(std::count(posts.begin(), posts.end(), message));
}

std::atomic<bool> price_answer{false};
bool answer_price(const std::string&, const std::string&) { return price_answer.load(); }

// --- The stand-in sound device's CPU clocks ----------------------------------------------------------------------

// The CPU clocks of the microphone and speaker threads below, each set by its thread when it starts.
std::mutex device_clock_mutex;
std::vector<clockid_t> device_clocks;

void count_as_sound_device() {
  clockid_t clock{};
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;
  std::lock_guard lock(device_clock_mutex);
  device_clocks.push_back(clock);
}

double sound_device_cpu_ms() {
  std::lock_guard lock(device_clock_mutex);
  double total = 0;
  for (clockid_t clock : device_clocks) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) continue;
    total += static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  return total;
}

// --- The microphone: what the user says, delivered as the sound layer would -------------------------------------

std::atomic<int> say_hz{0};
std::atomic<std::int64_t> say_started_ms{0};  // when the current tone was first spoken

// Every 200 ms the microphone delivers the 200 ms just heard, as a real device does: the first sample of a buffer
// was spoken 200 ms before the buffer arrives.
void microphone_thread() {
  count_as_sound_device();
  constexpr int buffer_samples = static_cast<int>(sound::capture_buffer_bytes / 2);
  double phase = 0;
  bool was_open = false;
  auto next = std::chrono::steady_clock::now();
  while (phone::app_running.load()) {
    next += std::chrono::milliseconds(200);
    std::this_thread::sleep_until(next);
    const bool open = test_support::fake_sound_capture_is_open();
    if (!open) {
      was_open = false;
      continue;
    }
    if (!was_open) {
      was_open = true;
      continue;  // the device opened meanwhile; its first buffer covers the next 200 ms
    }
    const int hz = say_hz.load();
    std::string pcm(sound::capture_buffer_bytes, '\0');
    for (int i = 0; i < buffer_samples; ++i) {
      std::int16_t sample = 0;
      if (hz > 0) {
        sample = static_cast<std::int16_t>(std::lround(9000.0 * std::sin(phase)));
        phase += 2.0 * M_PI * hz / 8000.0;
        if (phase > 2.0 * M_PI) phase -= 2.0 * M_PI;
      }
      pcm[static_cast<std::size_t>(2 * i)] = static_cast<char>(sample & 0xff);
      pcm[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>((sample >> 8) & 0xff);
    }
    if (hz > 0 && say_started_ms.load() == 0) say_started_ms = wall_ms() - 200;
    test_support::fake_sound_feed_microphone(pcm);
  }
}

// --- The speaker: plays in real time and remembers when each part was played ------------------------------------

struct played_at {
  std::int64_t ms;       // wall clock
  std::uint64_t frames;  // frames of the stream played by then
};

// Half a minute of the speaker's 48 kHz stereo 16-bit audio: "heard" looks back a few seconds to the last mark.
constexpr std::size_t speaker_keep_bytes = 30 * 48000 * 4;

std::mutex speaker_mutex;
std::vector<std::vector<played_at>> speaker_times;  // per stream, in the fake's opening order
std::vector<std::uint64_t> mark_bytes;             // per stream: bytes written before the mark

void speaker_thread() {
  count_as_sound_device();
  auto next = std::chrono::steady_clock::now();
  while (phone::app_running.load()) {
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
    test_support::fake_sound_play(10);
    const auto streams = test_support::fake_sound_progress();
    const std::int64_t now = wall_ms();
    std::lock_guard lock(speaker_mutex);
    speaker_times.resize(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!streams[i].playing) continue;
      auto& times = speaker_times[i];
      const std::uint64_t played = streams[i].played_frames;
      if (times.empty() || times.back().frames != played) times.push_back({now, played});
    }
  }
}

// One channel of a stream's written audio as samples between -1 and 1, from the kept byte from_byte on.
std::vector<double> first_channel(const test_support::fake_stream_record& s, std::size_t from_byte) {
  std::vector<double> out;
  const auto align = static_cast<std::size_t>(s.format.block_align);
  if (align == 0) return out;
  for (std::size_t at = from_byte - from_byte % align; at + align <= s.written.size(); at += align) {
    if (s.format.is_float && s.format.bits == 32) {
      float v = 0;
      std::memcpy(&v, s.written.data() + at, sizeof v);
      out.push_back(v);
    } else if (s.format.bits == 16) {
      std::int16_t v = 0;
      std::memcpy(&v, s.written.data() + at, sizeof v);
      out.push_back(v / 32768.0);
    } else if (s.format.bits == 32) {
      std::int32_t v = 0;
      std::memcpy(&v, s.written.data() + at, sizeof v);
      out.push_back(v / 2147483648.0);
    }
  }
  return out;
}

// The share of a window's energy at one frequency: about 1 for a pure tone there, about 0 for other sounds.
double tone_share(const std::vector<double>& x, std::size_t from, std::size_t n, double hz, double rate) {
  const double w = 2.0 * M_PI * hz / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    const double s0 = x[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += x[i] * x[i];
  }
  if (energy < 1e-6 * static_cast<double>(n)) return 0;  // silence
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2.0 * power / (static_cast<double>(n) * energy);
}

// Where the tone was heard since the mark: its windows, the first one's wall time, and the best share.
json heard(double hz) {
  const auto streams = test_support::fake_sound_streams();
  std::lock_guard lock(speaker_mutex);
  int windows = 0;
  double best = 0;
  std::int64_t first_ms = -1;
  std::size_t first_stream = 0;
  std::uint64_t first_frame = 0;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto& s = streams[i];
    // The mark counts every byte the stream was given; the record keeps only the newest of them.
    const std::uint64_t mark = i < mark_bytes.size() ? mark_bytes[i] : 0;
    const auto from = static_cast<std::size_t>(mark > s.written_dropped ? mark - s.written_dropped : 0);
    const auto x = first_channel(s, from);
    const auto rate = static_cast<double>(s.format.rate);
    const auto n = static_cast<std::size_t>(rate * 0.04);  // 40 ms windows
    if (n == 0) continue;
    const std::uint64_t base = (s.written_dropped + from) / static_cast<std::size_t>(std::max(1, s.format.block_align));
    for (std::size_t at = 0; at + n <= x.size(); at += n) {
      const double share = tone_share(x, at, n, hz, rate);
      best = std::max(best, share);
      if (share < 0.5) continue;
      if (windows++ == 0) {
        first_stream = i;
        first_frame = base + at;
      }
    }
  }
  if (windows > 0 && first_stream < speaker_times.size()) {
    for (const played_at& t : speaker_times[first_stream]) {
      if (t.frames > first_frame) {
        first_ms = t.ms;
        break;
      }
    }
  }
  return {{"windows", windows}, {"best", best}, {"first_ms", first_ms}, {"ms", windows * 40}};
}

void mark_speaker() {
  const auto streams = test_support::fake_sound_streams();
  std::lock_guard lock(speaker_mutex);
  mark_bytes.clear();
  for (const auto& s : streams) mark_bytes.push_back(s.written_dropped + s.written.size());
}

// --- Commands ---------------------------------------------------------------------------------------------------

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

json status() {
  json out;
  {
    std::lock_guard lock(phone::state_mutex);
    out = {{"state", phone::call_state},       {"status", phone::status_text},
           {"identity", phone::identity_line}, {"call_id", phone::call_id},
           {"peer", phone::peer_handle},       {"own_handle", phone::own_handle},
           {"own_address", phone::own_pay_address}, {"message_in_flight", phone::message_in_flight},
           {"fee_total", phone::fee_total},    {"balance", phone::balance_sats},
           {"recorded_secs", phone::recorded_secs}};
  }
  {
    std::lock_guard lock(phone::store_mutex);
    out["answer_phone"] = phone::answer_phone_on;
    out["phone_fee"] = phone::phone_fee;
    out["greet_on"] = phone::greet_on;
    out["calls"] = phone::call_log.size();
    out["messages"] = phone::inbox.size();
  }
  out["connected"] = phone::services().wallet_connected();
  out["workers"] = phone::workers_running();
  out["playing"] = phone::audio::playback_playing.load();
  out["playback_ended"] = count_posts(phone::msg_playback_ended);
  out["ring_started"] = count_posts(phone::msg_ring_started);
  {
    std::lock_guard lock(phone::audio::audio_mutex);
    out["captured_bytes"] = phone::audio::capture_buffer.size();
    out["play_queue"] = phone::audio::play_queue.size();
  }
  out["mic_reads"] = test_support::fake_sound_capture_reads();
  json speaker = json::array();
  for (const auto& p : test_support::fake_sound_progress()) {
    speaker.push_back({p.written_frames, p.played_frames, p.playing});
  }
  out["speaker"] = speaker;
  out["mute"] = phone::audio::mute_on.load();
  out["capture_paused_ms"] =
      static_cast<std::int64_t>(phone::audio::capture_resume_at.load()) - static_cast<std::int64_t>(phone::tick_ms());
  {
    std::lock_guard lock(phone::state_mutex);
    out["audio_seq"] = phone::audio_seq;
  }
  return out;
}

json call_log() {
  std::lock_guard lock(phone::state_mutex);
  std::lock_guard store(phone::store_mutex);
  json list = json::array();
  for (const auto& c : phone::call_log) {
    list.push_back({{"from", c.from}, {"to", c.to}, {"secs", c.secs}, {"sats", c.sats}, {"missed", c.missed},
                    {"id", c.id}, {"txid", c.txid}});
  }
  return {{"calls", list}};
}

json messages() {
  std::lock_guard lock(phone::state_mutex);
  std::lock_guard store(phone::store_mutex);
  json list = json::array();
  for (const auto& m : phone::inbox) {
    list.push_back({{"id", m.id}, {"from", m.from}, {"secs", m.secs}, {"codec", m.codec},
                    {"bytes", m.audio.size()}, {"txid", m.txid}});
  }
  return {{"messages", list}};
}

json play_message(std::size_t index) {
  std::string codec, audio;
  {
    std::lock_guard lock(phone::state_mutex);
    std::lock_guard store(phone::store_mutex);
    if (index >= phone::inbox.size()) return {{"error", "no such message"}};
    codec = phone::inbox[index].codec;
    audio = phone::inbox[index].audio;
  }
  const auto result = phone::audio::start_message_playback(codec, audio);
  return {{"started", result == phone::audio::playback_start_result::started}};
}

void set_answer_phone(bool on) {
  bool now = false;
  {
    std::lock_guard lock(phone::store_mutex);
    now = phone::answer_phone_on;
  }
  if (now != on) phone::toggle_answer_phone();
}

json set_fee(std::int32_t fee) {
  {
    std::lock_guard lock(phone::state_mutex);
    phone::phone_fee = phone::clamp_phone_fee(fee);
    phone::save_all();
  }
  return {{"published", phone::publish_phone_record(false)}};
}

json run_command(const std::string& line) {
  std::istringstream words(line);
  std::string command, argument;
  words >> command;
  std::getline(words >> std::ws, argument);
  if (command == "status") return status();
  if (command == "fee") return set_fee(std::stoi(argument));
  if (command == "price") {
    price_answer = argument == "yes";
    return {{"ok", true}};
  }
  if (command == "answerphone") {
    set_answer_phone(argument == "on");
    return {{"ok", true}};
  }
  if (command == "dial") {
    phone::start_worker([argument] { phone::dial_worker(argument); });
    return {{"ok", true}};
  }
  if (command == "answer") {
    phone::start_worker(&phone::answer_worker);
    return {{"ok", true}};
  }
  if (command == "hangup") {
    phone::start_worker([] { phone::hang_up(); });
    return {{"ok", true}};
  }
  if (command == "say") {
    const int hz = argument == "silence" ? 0 : std::stoi(argument);
    say_started_ms = 0;
    say_hz = hz;
    return {{"ok", true}};
  }
  if (command == "said") return {{"started_ms", say_started_ms.load()}};
  if (command == "mark") {
    mark_speaker();
    return {{"ok", true}};
  }
  if (command == "heard") return heard(std::stod(argument));
  if (command == "record-greeting") {
    phone::start_worker(&phone::record_greeting_worker);
    return {{"ok", true}};
  }
  if (command == "stop-recording") {
    phone::stop_recording = true;
    return {{"ok", true}};
  }
  if (command == "play-greeting") {
    phone::start_worker(&phone::play_own_greeting_worker);
    return {{"ok", true}};
  }
  if (command == "calls") return call_log();
  if (command == "messages") return messages();
  if (command == "play-message") return play_message(static_cast<std::size_t>(std::stoul(argument)));
  if (command == "coins") return {{"ready", phone::services().count_ready_coins()}};
  if (command == "cpu") return {{"cpu_ms", cpu_ms()}, {"sound_device_ms", sound_device_cpu_ms()}, {"wall_ms", wall_ms()}};
  if (command == "heap") {
    // What the allocator holds: in use by the program, and taken from the system in all.
    const struct mallinfo2 info = mallinfo2();
    return {{"in_use", info.uordblks + info.hblkhd}, {"from_system", info.arena + info.hblkhd}};
  }
  if (command == "seen") {
    std::lock_guard lock(phone::state_mutex);
    return {{"seen", phone::holds_id(phone::seen_txids, argument)}};
  }
  return {{"error", "unknown command: " + command}};
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  platform::start_curl();

  test_support::install_fake_sound();
  // The last half minute of the speaker's audio is kept to be looked at; a phone left running for long would
  // otherwise hold every byte it ever played.
  test_support::fake_sound_keep_written(speaker_keep_bytes);
  test_support::fake_sound_set_speakers({{"speaker", "Speakers"}});
  phone::set_window_poster(&record_post);
  phone::main_hwnd = 1;
  phone::card_hwnd = 2;  // as if the card window were open: it is told when a message has played
  phone::set_price_question(&answer_price);
  phone::install_phone_record_sync();

  phone::load_settings_and_bind();
  phone::engine_workers workers;
  phone::start_engine_workers(workers);
  std::thread microphone(&microphone_thread);
  std::thread speaker(&speaker_thread);

  std::cout << json{{"ready", true}, {"pid", ::getpid()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    if (line == "quit") break;
    json reply;
    try {
      reply = run_command(line);
    } catch (const std::exception& e) {
      reply = {{"error", std::string("bad command: ") + e.what()}};
    }
    std::cout << reply.dump() << std::endl;
  }

  // Shutdown as the program does: the audio workers end, then the codec, the microphone and the speaker close.
  phone::app_running = false;
  microphone.join();
  speaker.join();
  phone::stop_engine(workers);
  std::cout << json{{"bye", true}}.dump() << std::endl;
  // The detached workers may still be inside a network request and touch process-wide state when they wake: the
  // process ends here without running static destructors under them.
  std::_Exit(0);
}
