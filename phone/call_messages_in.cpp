#include "phone/call_messages_in.hpp"

#include <algorithm>
#include <mutex>

#include "phone/audio/capture_analysis.hpp"
#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/ima_adpcm.hpp"
#include "phone/audio/pcm.hpp"
#include "phone/call_hooks.hpp"
#include "phone/call_memory.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_state.hpp"
#include "phone/calling.hpp"
#include "phone/clock.hpp"
#include "phone/services.hpp"
#include "phone/stage_log.hpp"
#include "phone/store.hpp"
#include "phone/window_events.hpp"
#include "phone/worker_threads.hpp"
#include "platform/json_access.hpp"

namespace phone {

namespace {

using nlohmann::json;

// A present member must have the type; an absent one keeps the default.
bool read_string(const json& record, const char* key, std::string& out) {
  if (!record.contains(key)) return true;
  std::optional<std::string> value = platform::get_string(record, key);
  if (!value) return false;
  out = std::move(*value);
  return true;
}

template <class T, class Read>
bool read_number(const json& record, const char* key, T& out, Read read) {
  if (!record.contains(key)) return true;
  auto value = read(record, key);
  if (!value) return false;
  out = *value;
  return true;
}

bool from_peer(const incoming_record& r) {
  const std::string peer = handle_key(peer_handle);
  return !peer.empty() && handle_key(r.handle) == peer;
}

std::string to_text(const wallet::bytes& data) { return std::string(data.begin(), data.end()); }

// Ends the ringing of the call id when it is the call ringing now.
void end_ringing_of(const std::string& id) {
  if (call_state == call_ringing && id == call_id) {
    call_state = call_idle;
    call_caption.clear();
    ring_stop = true;
  }
}

void decline_blocked(const incoming_record& r) {
  note_declined_call(r.id);
  if (call_state == call_ringing && r.id == call_id) {
    end_ringing_of(r.id);
    status_text = answer_phone_hint();
  }
}

// An invite's time (Unix seconds) lies within the window around now; 0 or less passes only when allowed (an
// envelope without a time).
bool inside_invite_window(std::int64_t ts, std::int64_t now, bool none_passes) {
  if (ts <= 0) return none_passes;
  return ts >= now - invite_window_secs && ts <= now + invite_window_secs;
}

void forget_old_rung_calls(std::int64_t now) {
  std::erase_if(rung_calls, [now](const auto& entry) { return entry.second < now - rung_call_memory_secs; });
}

// A newer call of the caller whose call rings now: signed later than the ringing invite, and never rung here.
bool takes_over_ringing_call(const incoming_record& r) {
  return !message_in_flight && from_peer(r) && invite_signed_at > 0 && r.ts > invite_signed_at && rung_calls.count(r.id) == 0;
}

void handle_invite(const incoming_record& r, const std::string& txid, std::int64_t envelope_time, bool* defer) {
  if (is_blocked(r.handle)) {
    decline_blocked(r);
    return;
  }
  // The envelope's time is not signed: anyone can wrap an old sealed invite in a new envelope. The window is
  // therefore also held against the time inside the signed record.
  const std::int64_t now = unix_time();
  if (!inside_invite_window(envelope_time, now, true) || !inside_invite_window(r.ts, now, false)) return;
  if (holds_id(declined_calls, r.id)) return;
  // The sealed record of an invite is public on the chain and anyone may pay it to this phone again: a call that
  // already rang here never rings a second time.
  forget_old_rung_calls(now);
  if (!r.id.empty() && r.id == call_id && call_state != call_ringing) return;
  if (call_state != call_ringing && rung_calls.count(r.id) != 0) return;
  if (!r.handle.empty() && r.handle == own_handle) return;
  if (call_state == call_ringing && r.id == call_id) return;
  if (call_state == call_ringing && takes_over_ringing_call(r)) {
    // The caller dialled again while its earlier call still rings here: it left that call without a word (it
    // restarted, or its hang-up never came), and nobody is left to end it. It ends as the caller's hang-up ends it.
    note_call_hung_up(call_id);
    log_missed_call(peer_handle, call_id);
    call_state = call_idle;
  }
  if (call_state == call_ringing || call_state == call_connected || message_in_flight) {
    if (defer != nullptr) *defer = true;
    return;
  }
  // Idle, calling out, leaving a message or recording a greeting: the invite takes the phone, and whatever ran
  // stops on its own because the state is no longer its own.
  message_tape.clear();
  recorded_secs = 0;
  stop_recording = false;
  message_sending = false;
  call_state = call_ringing;
  wake_call_workers();
  call_id = r.id;
  note_rung_call(r.id);
  peer_handle = r.handle;
  peer_pay_address = r.pay;
  peer_pubkey = r.pubkey;
  invite_txid = txid;
  invite_signed_at = r.ts;
  call_caption = incoming_caption_prefix + r.handle;
  status_text = status_incoming_call;
  ring_stop = false;
}

void connect_call() {
  call_state = call_connected;
  wake_call_workers();
  call_started_at = unix_time();
  status_text = status_connected;
  ring_stop = true;
}

void play_audio(const incoming_record& r) {
  const bool own_pay = !r.pay.empty() && r.pay == own_pay_address;
  const bool own_handle_voice = !r.handle.empty() && handle_key(r.handle) == handle_key(own_handle);
  if (own_pay || own_handle_voice) return;
  const std::string audio = to_text(base64_decode(r.audio));
  if (audio.empty()) return;
  const call_hooks hooks = current_call_hooks();
  if (r.codec == "ima") {
    std::string pcm = audio::ima_adpcm_decode(audio, r.pred, r.ix);
    if (!pcm.empty()) hooks.queue_playback_pcm(pcm);
  } else if (r.codec == "pcm") {
    hooks.queue_playback_pcm(audio);
  } else {
    hooks.decode_gsm_to_playback(audio);
  }
  note_stage("queued", "-", r.n);
}

bool store_tape(const incoming_record& r, const std::string& txid) {
  if (txid.size() == 64) {
    bool gave = false;
    for (saved_item& item : saved_list) {
      if (item.id == r.id && item.txid.size() != 64) {
        item.txid = txid;
        gave = true;
      }
    }
    if (gave) {
      save_all_soon();
      post_to_card(msg_lists_changed);
    }
  }
  if (is_blocked(r.handle)) {
    decline_blocked(r);
    return false;
  }
  if (string_list_contains(tomb_ids, r.id) || string_list_contains(heard_ids, r.id)) return false;
  const std::string audio = to_text(base64_decode(r.audio));
  if (audio.empty()) return false;
  const std::string codec = r.codec.empty() ? "gsm" : r.codec;

  auto entry = std::find_if(inbox.begin(), inbox.end(), [&](const inbox_item& item) { return item.id == r.id; });
  const bool is_new = entry == inbox.end();
  // Anyone can send parts to this phone: a message holds no more than a phone records, in a bounded number of
  // parts. The entry's own codec, once set, is the one its parts are held to.
  const std::string& held_codec = is_new || entry->codec.empty() ? codec : entry->codec;
  const std::size_t held_bytes = is_new ? 0 : entry->audio.size();
  const std::size_t held_parts = is_new ? 0 : entry->parts.size();
  const std::size_t most_bytes = message_bytes_limit(held_codec);
  if (held_parts >= message_parts_limit || held_bytes >= most_bytes || audio.size() > most_bytes - held_bytes)
    return false;
  if (is_new) {
    inbox_item item;
    item.id = r.id;
    item.from = r.handle;
    item.txid = txid;
    item.ts = r.ts;
    item.secs = r.secs;
    item.codec = codec;
    inbox.push_back(std::move(item));
    entry = inbox.end() - 1;
  }
  if (entry->codec.empty()) entry->codec = codec;
  if (entry->txid.size() != 64 && txid.size() == 64) entry->txid = txid;
  if (std::none_of(entry->parts.begin(), entry->parts.end(), [&](const inbox_part& p) { return p.n == r.n; }))
    entry->parts.push_back({r.n, audio});
  std::stable_sort(entry->parts.begin(), entry->parts.end(),
                   [](const inbox_part& a, const inbox_part& b) { return a.n < b.n; });
  entry->audio.clear();
  for (const inbox_part& part : entry->parts) entry->audio += part.audio;
  if (entry->secs <= 0) entry->secs = r.secs;

  if (!is_new) {
    save_all_soon();
    return true;
  }
  note_declined_call(r.id);
  end_ringing_of(r.id);
  const std::string from = r.handle.empty() ? unknown_sender : r.handle;
  log_missed_call(from, r.id);
  new_message_flag = true;
  status_text = "Message from " + from + ".";
  save_all_soon();
  return true;
}

}  // namespace

std::string handle_key(const std::string& handle) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  std::size_t begin = 0, end = handle.size();
  while (begin < end && blank(handle[begin])) ++begin;
  while (end > begin && blank(handle[end - 1])) --end;
  if (begin < end && (handle[begin] == '@' || handle[begin] == '$')) ++begin;
  return lowercase(handle_local_part(handle.substr(begin, end - begin)));
}

std::size_t message_bytes_limit(const std::string& codec) {
  const std::size_t secs = static_cast<std::size_t>(audio::message_limit_secs + message_margin_secs);
  if (codec == "ima") return secs * 1000 * ima_bytes_per_ms;
  if (codec == "pcm") return secs * audio::pcm_bytes_per_second;
  return secs * audio::gsm_bytes_per_second;
}

bool read_incoming_record(const json& record, incoming_record& out) {
  out = incoming_record{};
  if (!record.is_object()) return false;
  for (auto [key, field] : {std::pair{"protocol", &out.protocol}, {"type", &out.type}, {"kind", &out.kind},
                            {"id", &out.id}, {"actor", &out.actor}, {"handle", &out.handle}, {"pay", &out.pay},
                            {"pubkey", &out.pubkey}, {"audio", &out.audio}, {"codec", &out.codec}}) {
    if (!read_string(record, key, *field)) return false;
  }
  if (!record.contains("handle")) out.handle = out.actor;
  for (auto [key, field] : {std::pair{"pred", &out.pred}, {"ix", &out.ix}, {"n", &out.n}, {"secs", &out.secs}}) {
    if (!read_number(record, key, *field, platform::get_int32)) return false;
  }
  return read_number(record, "ts", out.ts, platform::get_int64);
}

std::string answer_phone_hint() { return answer_phone_on ? status_divert_after_three : status_divert_after_ten; }

bool handle_phone_message(const json& record, bool fresh, const std::string& txid, std::int64_t envelope_time,
                          bool* defer) {
  incoming_record r;
  if (!read_incoming_record(record, r)) return false;
  if (r.protocol != call_protocol || r.type != call_record_type) return false;
  if (!services().verify_record(record)) return false;
  if (r.kind == "audio") note_stage("opened", txid, r.n);

  bool empty_capture = false;
  bool stored = false;
  bool tell_call_ended = false;
  {
    std::lock_guard lock(state_mutex);
    if (r.kind == "invite") {
      handle_invite(r, txid, envelope_time, defer);
    } else if (!fresh && r.kind != "tape") {
      // Stale messages of a call mean nothing any more; a voice message keeps however old it is.
    } else if (tell_peer_call_ended(r)) {
      // The peer is still in a call of ours that ended here (this phone restarted, or another call took it): it
      // is told the way a hang-up tells it, so that it stops talking and paying into a call nobody hears.
      tell_call_ended = true;
    } else if (r.kind == "accept" || r.kind == "box") {
      if (r.id == call_id && from_peer(r)) {
        if (call_state == call_calling && r.kind == "box") {
          status_text = status_answer_phone;
          ring_stop = true;
        } else if (call_state == call_calling) {
          connect_call();
          empty_capture = true;
        } else if (call_state == call_leaving_message && r.kind == "accept" && !message_sending &&
                   !message_in_flight) {
          stop_recording = true;
          message_tape.clear();
          recorded_secs = 0;
          tape_sound_started = false;
          connect_call();
          empty_capture = true;
        }
      }
    } else if (r.kind == "hangup") {
      if (r.id == call_id && call_state != call_idle && from_peer(r)) {
        note_call_hung_up(r.id);
        if (call_state == call_ringing) log_missed_call(peer_handle, r.id);
        call_state = call_idle;
        wake_call_workers();
        status_text = status_they_hung_up;
        call_caption.clear();
        ring_stop = true;
      }
    } else if (r.kind == "audio") {
      if (call_state == call_connected && r.id == call_id && from_peer(r)) play_audio(r);
    } else if (r.kind == "tape") {
      stored = store_tape(r, txid);
    }
  }
  if (empty_capture) audio::clear_capture();
  if (tell_call_ended) {
    start_worker([address = r.pay, key = r.pubkey, id = r.id] {
      send_call_message(address, key, {{"kind", "hangup"}, {"id", id}}, true);
    });
  }
  return stored;
}

void log_missed_call(const std::string& from, const std::string& id) {
  if (from.empty()) return;
  if (!id.empty() && std::any_of(call_log.begin(), call_log.end(),
                                 [&](const call_item& item) { return item.missed && item.id == id; }))
    return;
  call_item item;
  item.from = from;
  item.to = own_handle;
  item.ts = unix_time();
  item.missed = true;
  item.id = id;
  item.txid = invite_txid;
  append_call_item(std::move(item));
  save_all_soon();
}

void log_call(std::int32_t secs) {
  call_item item;
  item.from = own_handle;
  item.to = peer_handle;
  if (secs >= 0) {
    item.secs = secs;
  } else if (call_started_at != 0) {
    item.secs = static_cast<std::int32_t>(std::clamp<std::int64_t>(unix_time() - call_started_at, 0, INT32_MAX));
  } else {
    item.secs = recorded_secs;
  }
  item.sats = fee_total;
  item.ts = unix_time();
  if (peer_handle.empty()) return;
  item.txid = invite_txid;
  append_call_item(std::move(item));
  save_all_soon();
}

}  // namespace phone
