/*
 * Records the phone's own greeting, sends and saves it, plays it back, deletes it, and finds a
 * signed greeting among the transactions of an address. A recording moves the call state from idle
 * to call_recording_greeting in record_greeting_worker; send_greeting then turns the tape into a
 * signed record, and end_greeting_recording brings the phone back to idle. The call state, the
 * tape and the stored greeting are shared under state_mutex, which is released before the work on
 * the wallet, the network or the sound devices. Playback prefers the stored audio and falls back
 * on fetch_greeting, which trusts no reply until the record's kind, signature, key and length have
 * been checked.
 */
#include "phone/greetings.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/codec.hpp"
#include "phone/audio/microphone.hpp"
#include "phone/audio/output_devices.hpp"
#include "phone/audio/playback.hpp"
#include "phone/audio/tones.hpp"
#include "phone/audio/audio_locks.hpp"
#include "phone/audio/capture_analysis.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_state.hpp"
#include "phone/clock.hpp"
#include "phone/host_requests.hpp"
#include "phone/payload_extract.hpp"
#include "phone/phone_record.hpp"
#include "phone/services.hpp"
#include "phone/store.hpp"
#include "phone/web_client.hpp"
#include "phone/window_events.hpp"
#include "platform/audio/sound.hpp"
#include "platform/json_access.hpp"
#include "platform/network_settings.hpp"
#include "wallet/service_host.hpp"
#include "wallet/text.hpp"

namespace phone {

namespace {

using nlohmann::json;

// Nothing captured before the beep counts: the microphone opens with the beep still ahead.
constexpr std::uint64_t recording_start_quiet_ms = 8000;

void set_record_button(bool recording) { post_to_card(msg_record_caption, recording ? 1 : 0); }

// A snapshot: the state may change as soon as the lock is released. Code that goes on to change
// the state has to test it again under the lock that makes the change, as record_greeting_worker
// does.
std::int32_t read_state() {
  std::lock_guard lock(state_mutex);
  return call_state;
}

// The wallet's published handle, made current first; empty without a connected wallet.
std::string connected_alias() {
  // Asked before wallet_mutex is taken, because this question may itself wait for the wallet's
  // lock.
  if (!services().wallet_connected()) return {};
  std::unique_lock lock(wallet_mutex);
  if (!services().load_wallet()) return {};
  services().ensure_paymail_alias();
  return paymail_alias;
}

// The key the own records carry: the identity key of an HD wallet, else the receive key; empty without a wallet.
std::string own_record_key() {
  // The result is the key play_own_greeting_worker expects on its own greeting. An empty one fails
  // the length test in fetch_greeting, so without a wallet no request goes out.
  std::unique_lock lock(wallet_mutex);
  if (!services().load_wallet()) return {};
  return wallet_is_hd ? identity_pub : main_pub;
}

std::string host_get(const std::string& path) {
  return https_get(platform::current_network().service_host, path, greeting_timeout_ms, nullptr, greeting_backoff_ms);
}

// A GET on the chain explorer, whose base URL names the host and the path prefix ("/v1/bsv/main").
std::string explorer_get(const std::string& path) {
  const std::string& base = platform::current_network().woc_base_url;
  const std::string scheme = "https://";
  // A base URL with another scheme gives an empty reply and no request.
  if (base.rfind(scheme, 0) != 0) return {};
  // The search starts at position 8, behind the two slashes of the scheme. With a base path of
  // "/v1/bsv/main" the host ends where that path begins, and "/tx/ab" is requested as
  // "/v1/bsv/main/tx/ab". A base without a path leaves the prefix empty.
  const std::size_t slash = base.find('/', scheme.size());
  const std::size_t host_end = slash == std::string::npos ? base.size() : slash;
  const std::string host = base.substr(scheme.size(), host_end - scheme.size());
  const std::string prefix = slash == std::string::npos ? std::string() : base.substr(slash);
  return https_get(host, prefix + path, greeting_timeout_ms, nullptr, greeting_backoff_ms);
}

// The address comes from the callee's published record: it becomes one path segment whatever it holds, dots
// included (a segment ".." would climb out of the address's path, and no address holds a dot).
std::string address_path_segment(const std::string& address) {
  std::string segment;
  for (char c : wallet::service_host::encode_path_segment(address)) {
    // Dots are replaced after the encoding, so ".." ends as "%2E%2E"; replaced before it, the new
    // percent signs would be encoded a second time.
    if (c == '.') segment += "%2E";
    else segment += c;
  }
  return segment;
}

// A body that does not parse adds nothing, which lets fetch_greeting go on to its next source.
void collect_from_body(std::vector<std::string>& candidates, const std::string& body) {
  // Every reply of another host is read through the guarded parser: a deep or dense reply is refused as damaged
  // rather than costing the caller's thread its time and memory.
  if (const std::optional<json> reply = platform::parse_json(body)) collect_txids(candidates, *reply);
}

// Tells a transaction from an error reply that is valid JSON too: without "vout" the document is
// refused and the next source is asked.
bool is_tx_object(const json& document) { return document.is_object() && document.contains("vout"); }

// The transaction's document from the service host, else from the explorer; null when neither has one.
json fetch_tx_document(const std::string& txid) {
  std::optional<json> document = platform::parse_json(host_get(tx_document_path(txid)));
  if (document && is_tx_object(*document)) return std::move(*document);
  document = platform::parse_json(explorer_get("/tx/" + txid));
  if (document && is_tx_object(*document)) return std::move(*document);
  return nullptr;
}

// The greeting a payload carries when it is a signed greeting record of the expected key: its audio, with the
// codec written out. Empty otherwise.
bool may_be_greeting(const std::string& payload) {
  // A cheap text test that spares ordinary payments the parse and the signature check. The word
  // may stand anywhere in the payload, so a match proves nothing and greeting_from_payload still
  // reads the kind.
  return payload.size() > 6 && payload.find("\"greet\"") != std::string::npos;
}

// The key must be given in lower case, since just the record's side is lowered here. codec_out is
// written before the length test, so it means something only when the returned audio is not empty.
std::string greeting_from_payload(const std::string& payload, const std::string& key, std::string* codec_out) {
  if (!may_be_greeting(payload)) return {};
  const std::optional<json> parsed = platform::parse_json(payload);
  if (!parsed || !parsed->is_object()) return {};
  const json& record = *parsed;
  auto kind = record.find("kind");
  if (kind == record.end() || !kind->is_string() || kind->get<std::string>() != "greet") return {};
  if (!services().verify_record(record)) return {};
  // A good signature is not enough: anyone can sign a greeting with a key of their own and pay it
  // to this address. The record must also name the expected key.
  if (wallet::lowercase(platform::string_or(record, "pubkey")) != key) return {};
  const auto decoded = base64_decode(platform::string_or(record, "audio"));
  std::string audio(decoded.begin(), decoded.end());
  std::string codec = platform::string_or(record, "codec");
  if (codec.empty()) codec = "gsm";
  if (codec_out != nullptr) *codec_out = codec;
  // Codecs other than "ima" are measured by the GSM minimum: 64 bytes are refused and 65 pass,
  // while "ima" needs 160.
  const std::size_t shortest = codec == "ima" ? shortest_ima_greeting : shortest_gsm_greeting;
  if (audio.size() < shortest) return {};
  return audio;
}

}  // namespace

const char* record_button_caption(std::uintptr_t wparam) { return wparam == 1 ? stop_button_text : record_button_text; }

// Understands a bare array, an object with a "txids" array and one with a "result" array; "txids"
// wins when both are arrays. Ids from earlier replies stay in the list and count towards
// greeting_listing_limit.
void collect_txids(std::vector<std::string>& candidates, const json& reply) {
  const json* list = nullptr;
  if (reply.is_array()) {
    list = &reply;
  } else if (reply.is_object()) {
    auto txids = reply.find("txids");
    auto result = reply.find("result");
    if (txids != reply.end() && txids->is_array()) list = &*txids;
    else if (result != reply.end() && result->is_array()) list = &*result;
  }
  if (list == nullptr) return;
  for (const json& element : *list) {
    if (candidates.size() >= greeting_listing_limit) return;
    std::string txid;
    if (element.is_string()) {
      txid = element.get<std::string>();
    } else if (element.is_object()) {
      auto member = element.find("tx_hash");
      // Entries may name their transaction "tx_hash" or "txid", and the first is preferred. An
      // entry with neither is passed over.
      if (member == element.end()) member = element.find("txid");
      if (member == element.end()) continue;
      if (!member->is_string()) return;  // a malformed entry ends this reply
      txid = member->get<std::string>();
    } else {
      continue;
    }
    // Just the length is tested here; fetch_greeting checks that the characters are hexadecimal
    // before it builds a path from them.
    if (txid.size() == 64) candidates.push_back(std::move(txid));
  }
}

std::string fetch_greeting(const std::string& address, const std::string& expected_key, std::string* codec) {
  if (address.empty() || expected_key.size() != 66) return {};
  std::vector<std::string> candidates;
  collect_from_body(candidates, host_get(inbox_query_path(address, static_cast<int>(greeting_listing_limit))));
  const std::string segment = "/address/" + address_path_segment(address);
  // The explorer is asked only while there are no candidates: first for unconfirmed transactions,
  // so that a greeting sent a moment ago can be found, then for the confirmed history.
  if (candidates.empty()) collect_from_body(candidates, explorer_get(segment + "/unconfirmed/history"));
  if (candidates.empty()) collect_from_body(candidates, explorer_get(segment + "/history"));
  const std::string key = wallet::lowercase(expected_key);
  std::size_t tried = 0;
  for (const std::string& txid : candidates) {
    if (tried >= greeting_candidate_limit) break;
    // A candidate that is not a txid names no transaction and must not become part of a request path.
    if (!wallet::is_hex64(txid)) continue;
    const json document = fetch_tx_document(txid);
    // A document that cannot be had counts as a try, so with the network down the search ends
    // after 8 txids instead of running through 32.
    if (document.is_null()) {
      ++tried;
      continue;
    }
    const std::string payload = op_return_from_tx_json(document);
    // Plain payments cost a fetch but no try: 20 of them ahead of the greeting in the list do not
    // use up the 8 tries.
    if (!may_be_greeting(payload)) continue;
    ++tried;
    std::string audio = greeting_from_payload(payload, key, codec);
    // The first candidate in list order that passes the checks wins; later ones are not fetched.
    if (!audio.empty()) return audio;
  }
  return {};
}

// Used for success and failure alike. The state, tape and text change under one lock, so no reader
// of the state sees idle with the old tape; the messages are posted after the lock is released.
void end_greeting_recording(const std::string& text) {
  {
    std::lock_guard lock(state_mutex);
    call_state = call_idle;
    message_tape.clear();
    recorded_secs = 0;
    stop_recording = false;
    status_text = text;
  }
  set_record_button(false);
  post_to_main(msg_status_changed);
}

// The slow checks come first and the phone is claimed afterwards, so a refusal there has no call
// state to undo. From the claim on, a failure has to set the state back to idle itself.
void record_greeting_worker() {
  if (connected_alias().empty() || services().greet_address().empty()) {
    set_status_text(status_connect_with_handle);
    return;
  }
  if (!platform::audio::sound().input_available() || !audio::output_device_available()) {
    set_status_text(status_needs_microphone);
    return;
  }
  audio::stop_playback_and_notify();
  if (!audio::reopen_output_stream()) {
    set_status_text(status_no_speakers);
    return;
  }
  {
    std::lock_guard lock(state_mutex);
    // The checks took time: a call that began meanwhile keeps the phone, and this worker leaves
    // without touching its status text.
    if (call_state != call_idle) return;
    call_state = call_recording_greeting;
    wake_call_workers();
    message_tape.clear();
    recorded_secs = 0;
    tape_sound_started = false;
    stop_recording = false;
    // send_greeting returns at once while this flag is set and does not clear it after a success,
    // so a new recording has to start with it cleared.
    message_sending = false;
    call_started_at = 0;
    status_text = status_record_after_beep;
  }
  // The 8 seconds are an upper mark, not a wait: at tick 1,000,000 the mark is 1,008,000, and it
  // is pulled back to the current tick once play_beep has returned.
  audio::capture_resume_at = tick_ms() + recording_start_quiet_ms;
  audio::clear_capture();
  if (!audio::open_microphone()) {
    {
      std::lock_guard lock(state_mutex);
      call_state = call_idle;
      status_text = status_needs_microphone;
    }
    post_to_main(msg_status_changed);
    set_record_button(false);
    return;
  }
  set_record_button(true);
  post_to_main(msg_status_changed);
  audio::play_beep();
  // Cleared a second time to drop what was captured while the beep played, and before the mark is
  // moved back to now.
  audio::clear_capture();
  audio::capture_resume_at = tick_ms();
  bool started = false;
  {
    std::lock_guard lock(state_mutex);
    // The recording may have been ended during the beep. Then the start time and status of
    // whatever came after it are left alone.
    if (call_state == call_recording_greeting) {
      call_started_at = unix_time();
      status_text = status_recording_greeting;
      started = true;
    }
  }
  if (started) post_to_main(msg_status_changed);
}

// message_sending is tested and set under one lock, so of two calls for the same recording the
// second returns without sending.
void send_greeting() {
  {
    std::lock_guard lock(state_mutex);
    if (call_state != call_recording_greeting || message_sending) return;
    message_sending = true;
  }
  audio::collect_recording(true);
  std::string tape;
  std::int32_t secs = 0;
  {
    // Copies are taken so that signing and sending, which may be slow, run without state_mutex.
    std::lock_guard lock(state_mutex);
    tape = message_tape;
    secs = recorded_secs;
  }
  const std::string greet_to = services().greet_address();
  auto fail = [](const std::string& text) {
    {
      std::lock_guard lock(state_mutex);
      message_sending = false;
    }
    end_greeting_recording(text);
  };
  if (tape.empty() || greet_to.empty()) return fail(status_no_greeting_recorded);
  set_status_text(status_sending_greeting);
  std::string alias;
  {
    std::unique_lock lock(wallet_mutex);
    if (services().load_wallet()) {
      services().ensure_paymail_alias();
      alias = paymail_alias;
    }
  }
  // The record has to be complete before sign_record sees it, since a field changed later would
  // not match the signature. A recording counted as 0 seconds is stated as 1.
  json record = {{"audio", base64_encode(tape)}, {"codec", "gsm"},      {"handle", alias},
                 {"kind", "greet"},              {"location", call_location}, {"pay", services().get_main_address()},
                 {"protocol", call_protocol},    {"secs", std::max<std::int32_t>(1, secs)}, {"type", call_record_type}};
  std::string error;
  if (!services().sign_record(record, error)) return fail(error.empty() ? status_could_not_sign_greeting : error);
  const std::string reply = services().send_phone_payload(greet_to, record.dump(), false,
                                                          platform::current_network().phone_service_address);
  // Stricter than connect_reply_succeeded: the colon is required, and a bare "ok" counts as not
  // sent.
  if (reply.rfind("success:", 0) != 0) return fail(status_greeting_not_sent);
  {
    // The stored greeting is replaced only after the send succeeded, so a failed attempt leaves
    // the earlier greeting in place.
    std::lock_guard lock(state_mutex);
    greet_on = true;
    greet_audio = tape;
    save_all_soon();
  }
  // A failure here does not undo the greeting, which is already sent and saved; it changes just
  // the closing status text.
  const bool published = publish_phone_record(false);
  end_greeting_recording(published ? status_greeting_saved : status_greeting_saved_unpublished);
}

void play_own_greeting_worker() {
  if (read_state() != call_idle) {
    set_status_text(status_hang_up_first);
    return;
  }
  std::string audio_bytes;
  bool published = false;
  {
    std::lock_guard lock(state_mutex);
    audio_bytes = greet_audio;
    published = greet_on;
  }
  std::string codec = "gsm";
  // Stored audio is played even when greet_on is false. With greet_on set and no audio stored, the
  // greeting is fetched; with neither there is nothing to play.
  if (!published && audio_bytes.empty()) {
    set_status_text(status_no_recording);
    return;
  }
  if (audio_bytes.empty()) {
    set_status_text(status_loading_greeting);
    audio_bytes = fetch_greeting(services().greet_address(), own_record_key(), &codec);
    if (audio_bytes.empty()) {
      set_status_text(status_greeting_not_loaded);
      return;
    }
    // The store keeps the own greeting as GSM, the codec the phone records in: a greeting of another codec is
    // played from the chain each time rather than kept and played back in the wrong codec.
    if (codec == "gsm") {
      std::lock_guard lock(state_mutex);
      // The fetch ran without the lock, so a new greeting may have been stored meanwhile; that one
      // is kept, and the fetched one is just played.
      if (greet_audio.empty()) greet_audio = audio_bytes;
      save_all_soon();
    }
  }
  // "ima" audio does not need the GSM codec, so a failure to open it matters for the other codecs
  // alone.
  if (codec != "ima" && !audio::gsm_codec_open()) {
    set_status_text(status_could_not_open_playback);
    return;
  }
  audio::stop_playback_and_notify();
  switch (audio::start_message_playback(codec, audio_bytes)) {
    case audio::playback_start_result::started:
      set_status_text(status_playing_greeting);
      break;
    case audio::playback_start_result::no_output:
      set_status_text(status_no_speakers);
      break;
    case audio::playback_start_result::nothing_to_play:
      set_status_text(status_greeting_not_played);
      break;
  }
}

void delete_greeting() {
  if (read_state() == call_recording_greeting) {
    set_status_text(status_stop_greeting_first);
    return;
  }
  bool had_one = false;
  {
    std::lock_guard lock(state_mutex);
    // Noted before the fields are cleared, because it decides whether there is anything to save
    // and withdraw.
    had_one = greet_on || !greet_audio.empty();
    greet_on = false;
    greet_audio.clear();
  }
  audio::stop_playback_and_notify();
  if (!had_one) {
    set_status_text(status_no_recording);
    return;
  }
  save_all_soon();
  set_status_text(status_recording_deleted);
  // Detached, so the deletion is reported without waiting for greeting_clear_thread to finish.
  std::thread(greeting_clear_thread).detach();
}

}  // namespace phone
