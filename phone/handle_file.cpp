/*
 * Keeps the signed-in handle's data (answerphone, fee, greeting, block list, message lists and
 * call log) in a JSON file of its own. load_handle_file reads the file into the shared lists, or
 * builds a first one from the older settings file, and notes the handle in loaded_store_id when
 * that succeeded. Saving goes through a handle_snapshot, so copying the lists and writing the file
 * can be separate steps, and it is refused until the handle's file has been loaded. Both
 * directions open the settings file before the handle file. No mutex is taken here, so guarding
 * the shared lists is up to the callers.
 */
#include "phone/handle_file.hpp"

#include "phone/settings.hpp"
#include "phone/store.hpp"
#include "phone/store_files.hpp"
#include "phone/store_json.hpp"
#include "phone/store_numbers.hpp"
#include "platform/json_access.hpp"
#include "wallet/text.hpp"

namespace phone {
using nlohmann::json;

namespace {

// The file id whose file the last successful load read; saves write only that handle's file.
std::string loaded_store_id;

std::string to_base64(const std::string& bytes) { return wallet::base64_encode(bytes); }

std::string from_base64(const std::string& text) {
  const auto decoded = wallet::base64_decode(text);
  return std::string(decoded.begin(), decoded.end());
}

// Brings different spellings of a handle to one form, so that "Bob" and "bob" are the same entry
// in the block list.
std::string reduced_handle(const std::string& handle) {
  return wallet::lowercase(wallet::handle_local_part(handle));
}

// Reads of one value with the type the file must have; a present value of another type counts as skipped.
struct reader {
  // Once set it stays set, so a single unreadable value makes load_handle_data return false even
  // though the rest was read. An absent value does not set it.
  bool skipped = false;

  std::string text(const json& object, const char* key) {
    const json* v = platform::member(object, key);
    if (v == nullptr) return {};
    if (!v->is_string()) {
      skipped = true;
      return {};
    }
    return v->get<std::string>();
  }
  // A value that store_int64 cannot turn into a number gives the fallback, as an absent one does,
  // but also counts as skipped.
  std::int64_t number(const json& object, const char* key, std::int64_t fallback = 0) {
    const json* v = platform::member(object, key);
    if (v == nullptr) return fallback;
    const auto n = store_int64(*v);
    if (!n) skipped = true;
    return n.value_or(fallback);
  }
  std::int32_t number32(const json& object, const char* key, std::int32_t fallback = 0) {
    const json* v = platform::member(object, key);
    if (v == nullptr) return fallback;
    const auto n = store_int32(*v);
    if (!n) skipped = true;
    return n.value_or(fallback);
  }
  bool flag(const json& object, const char* key) {
    const json* v = platform::member(object, key);
    if (v == nullptr) return false;
    if (!v->is_boolean()) {
      skipped = true;
      return false;
    }
    return v->get<bool>();
  }
  // The elements of an array member; a present value that is not an array is skipped.
  const json* array(const json& object, const char* key) {
    // Null stands for both an absent member and one of the wrong type; just the second counts as
    // skipped. The callers treat both as an empty list.
    const json* v = platform::member(object, key);
    if (v != nullptr && !v->is_array()) {
      skipped = true;
      return nullptr;
    }
    return v;
  }
  bool is_object(const json& element) {
    if (!element.is_object()) skipped = true;
    return element.is_object();
  }
};

void load_string_list(reader& r, const json& doc, const char* key, std::vector<std::string>& list) {
  // Cleared before the key is looked up, so a file without it leaves an empty list and not the
  // entries of the handle loaded before.
  list.clear();
  const json* values = r.array(doc, key);
  if (values == nullptr) return;
  for (const json& v : *values) {
    if (v.is_string()) list.push_back(v.get<std::string>());
  }
}

void load_saved_list(reader& r, const json& doc) {
  saved_list.clear();
  const json* values = r.array(doc, "saved");
  if (values == nullptr) return;
  for (const json& e : *values) {
    if (!r.is_object(e)) continue;
    saved_item item;
    item.n = r.number32(e, "n");
    item.id = r.text(e, "id");
    item.from = r.text(e, "from");
    item.txid = r.text(e, "txid");
    item.audio = from_base64(r.text(e, "audio"));
    item.codec = r.text(e, "codec");
    // saved_json leaves the codec out for GSM, so an absent codec has to be read as "gsm".
    if (item.codec.empty()) item.codec = "gsm";
    // An entry without a positive number or without audio is dropped, and this alone does not
    // count as skipped.
    if (item.n > 0 && !item.audio.empty()) saved_list.push_back(std::move(item));
  }
}

// Unlike the saved list and the inbox, an entry with empty fields is kept here; just elements that
// are not objects are left out.
void load_call_log(reader& r, const json& doc) {
  call_log.clear();
  const json* values = r.array(doc, "calls");
  if (values == nullptr) return;
  for (const json& e : *values) {
    if (!r.is_object(e)) continue;
    call_item item;
    item.from = r.text(e, "from");
    item.to = r.text(e, "to");
    item.secs = r.number32(e, "secs");
    item.sats = r.number(e, "sats");
    item.ts = r.number(e, "ts");
    item.missed = r.flag(e, "missed");
    item.hide = r.flag(e, "hide");
    item.id = r.text(e, "id");
    item.txid = r.text(e, "txid");
    call_log.push_back(std::move(item));
  }
}

// heard_ids and tomb_ids must already be those of this document, because the inbox is filtered by
// them.
void load_inbox(reader& r, const json& doc) {
  inbox.clear();
  const json* values = r.array(doc, "inbox");
  if (values == nullptr) return;
  for (const json& e : *values) {
    if (!r.is_object(e)) continue;
    inbox_item item;
    item.id = r.text(e, "id");
    item.from = r.text(e, "from");
    item.txid = r.text(e, "txid");
    item.ts = r.number(e, "ts");
    item.secs = r.number32(e, "secs");
    item.audio = from_base64(r.text(e, "audio"));
    item.codec = r.text(e, "codec");
    if (item.codec.empty()) item.codec = "gsm";
    if (item.id.empty() || item.audio.empty()) continue;
    // Without this test a message already listed as heard or removed would come back into the
    // inbox after a restart.
    if (string_list_contains(tomb_ids, item.id) || string_list_contains(heard_ids, item.id)) continue;
    inbox.push_back(std::move(item));
  }
  cap_inbox();
}

// Optional fields are written only when they say something: a txid of exactly 64 characters, and a
// codec other than GSM. load_saved_list fills in the same defaults.
json saved_json(const saved_item& item) {
  json o = {{"n", item.n}, {"id", item.id}, {"from", item.from}, {"audio", to_base64(item.audio)}};
  if (item.txid.size() == 64) o["txid"] = item.txid;
  if (!item.codec.empty() && item.codec != "gsm") o["codec"] = item.codec;
  return o;
}

json call_json(const call_item& item) {
  json o = {{"from", item.from}, {"to", item.to},     {"secs", item.secs},
            {"sats", item.sats}, {"ts", item.ts},     {"missed", item.missed}};
  // Left out when false, since an absent flag is read back as false.
  if (item.hide) o["hide"] = true;
  if (!item.id.empty()) o["id"] = item.id;
  if (!item.txid.empty()) o["txid"] = item.txid;
  return o;
}

json inbox_json(const inbox_item& item) {
  json o = {{"id", item.id}, {"from", item.from}, {"ts", item.ts}, {"secs", item.secs},
            {"audio", to_base64(item.audio)}};
  if (item.txid.size() == 64) o["txid"] = item.txid;
  if (!item.codec.empty() && item.codec != "gsm") o["codec"] = item.codec;
  return o;
}

// The first sign-in of a handle on this computer: its share of what the older one-file store kept.
json rebuild_from_settings(json& settings_doc, const locked_file& settings_file) {
  json doc = json::object();
  doc["answerphone"] = settings_doc.is_object() && platform::bool_or(settings_doc, "answerphone", false);
  // These lists are taken over whole, as they are not sorted by handle here; a value that is not
  // an array becomes an empty list.
  for (const char* key : {"heard", "tomb", "saved"}) {
    const json* v = platform::member(settings_doc, key);
    doc[key] = v != nullptr && v->is_array() ? *v : json::array();
  }
  // Has to follow the copy of "saved", because it removes from that copy the messages another
  // handle has claimed.
  migrate_legacy_saved(settings_doc, settings_file, doc);
  doc["inbox"] = json::array();
  json calls = json::array();
  if (const json* old = platform::member(settings_doc, "calls"); old != nullptr && old->is_array()) {
    for (const json& e : *old) {
      if (!e.is_object()) continue;
      // A call belongs to this handle when it stands on either side. A call between two handles of
      // this computer therefore goes into the files of both.
      if (handle_file_id(platform::string_or(e, "from")) == store_id ||
          handle_file_id(platform::string_or(e, "to")) == store_id)
        calls.push_back(e);
    }
  }
  doc["calls"] = calls;
  return doc;
}

}  // namespace

// One of the four keys is enough. A document such as {"phone_fee": 5} has none of them, so
// load_handle_file sets it aside and rebuilds the file.
bool handle_document_qualifies(const json& doc) {
  if (!doc.is_object()) return false;
  for (const char* key : {"saved", "calls", "inbox", "answerphone"}) {
    if (doc.contains(key)) return true;
  }
  return false;
}

// Turns false by itself when store_id changes to another handle, until that handle's file has been
// loaded.
bool handle_file_loaded() { return !store_id.empty() && loaded_store_id == store_id; }

// Trims the shared inbox as well as copying it. store_id and the loaded flag are taken along with
// the data, so a later write goes to the handle the data belongs to even if another has signed in
// since.
handle_snapshot take_handle_snapshot() {
  cap_inbox();
  handle_snapshot s;
  s.store_id = store_id;
  s.loaded = handle_file_loaded();
  s.answer_phone_on = answer_phone_on;
  s.phone_fee = phone_fee;
  s.greet_on = greet_on;
  s.greet_audio = greet_audio;
  s.blocked_handles = blocked_handles;
  s.heard_ids = heard_ids;
  s.tomb_ids = tomb_ids;
  s.saved_list = saved_list;
  s.call_log = call_log;
  s.inbox.reserve(inbox.size());
  for (const inbox_item& item : inbox) {
    if (item.id.empty() || item.audio.empty()) continue;
    // Copied field by field, with the fields inbox_json writes. A new stored field has to be added
    // here, in inbox_json and in load_inbox, or it is lost on the next save.
    inbox_item& copy = s.inbox.emplace_back();
    copy.id = item.id;
    copy.from = item.from;
    copy.audio = item.audio;
    copy.codec = item.codec;
    copy.txid = item.txid;
    copy.ts = item.ts;
    copy.secs = item.secs;
  }
  return s;
}

json build_handle_data() { return build_handle_data(take_handle_snapshot()); }

json build_handle_data(const handle_snapshot& s) {
  json doc = json::object();
  doc["answerphone"] = s.answer_phone_on;
  doc["phone_fee"] = s.phone_fee;
  doc["greet_on"] = s.greet_on;
  // An absent greeting reads back as empty audio, so nothing is written for it.
  if (!s.greet_audio.empty()) doc["greet_audio"] = to_base64(s.greet_audio);
  doc["blocked"] = s.blocked_handles;
  doc["heard"] = s.heard_ids;
  doc["tomb"] = s.tomb_ids;
  json saved = json::array(), calls = json::array(), received = json::array();
  for (const auto& item : s.saved_list) saved.push_back(saved_json(item));
  for (const auto& item : s.call_log) calls.push_back(call_json(item));
  for (const auto& item : s.inbox) received.push_back(inbox_json(item));
  doc["saved"] = std::move(saved);
  doc["calls"] = std::move(calls);
  doc["inbox"] = std::move(received);
  // The counterpart of apply_settings_keys in load_handle_data.
  write_settings_keys(doc, false);
  return doc;
}

// Replaces the shared data even when it returns false: false means that something was skipped, not
// that nothing was loaded.
bool load_handle_data(const json& doc) {
  reader r;
  answer_phone_on = r.flag(doc, "answerphone");
  const std::int32_t fee = r.number32(doc, "phone_fee", 1);
  // A fee outside 1 to 100 falls back to 1 and is not moved to the nearest bound: 250 becomes 1,
  // not 100.
  phone_fee = fee < 1 || fee > 100 ? 1 : fee;
  greet_on = r.flag(doc, "greet_on");
  greet_audio = from_base64(r.text(doc, "greet_audio"));
  blocked_handles.clear();
  if (const json* blocked = r.array(doc, "blocked")) {
    for (const json& e : *blocked) {
      if (!e.is_string()) continue;
      const std::string reduced = reduced_handle(e.get<std::string>());
      // Entries are reduced before they are compared, so a file listing "Bob" and "bob" gives one
      // entry.
      if (!reduced.empty() && !string_list_contains(blocked_handles, reduced)) blocked_handles.push_back(reduced);
    }
  }
  // These two lists must be loaded before load_inbox, which leaves out the messages they name.
  load_string_list(r, doc, "heard", heard_ids);
  load_string_list(r, doc, "tomb", tomb_ids);
  load_saved_list(r, doc);
  load_call_log(r, doc);
  load_inbox(r, doc);
  if (!apply_settings_keys(doc, true)) r.skipped = true;
  return !r.skipped;
}

// The older store kept one saved list for the whole computer, and the first handle to get here
// claims it. If A claimed messages 1 and 2, and B's document holds 1, 2 and 3, B keeps just 3. A's
// own document is left as it is.
void migrate_legacy_saved(json& settings_doc, const locked_file& settings_file, json& doc) {
  const json* legacy = platform::member(settings_doc, "saved");
  if (legacy == nullptr || !legacy->is_array() || legacy->empty()) return;
  std::vector<std::string> legacy_ids;
  for (const json& e : *legacy) {
    if (!e.is_object()) continue;
    const std::string id = platform::string_or(e, "id");
    if (!id.empty()) legacy_ids.push_back(id);
  }
  std::string owner = platform::string_or(settings_doc, "legacy_saved_owner");
  if (owner.empty()) {
    settings_doc["legacy_saved_owner"] = store_id;
    // The claim is written to the settings file at once, so that a handle signing in later finds
    // the owner.
    write_locked_file(settings_file, store_dump(settings_doc));
    owner = store_id;
  }
  if (owner == store_id) return;
  json* saved = doc.is_object() && doc.contains("saved") ? &doc["saved"] : nullptr;
  if (saved == nullptr || !saved->is_array()) return;
  json kept = json::array();
  for (const json& e : *saved) {
    const std::string id = e.is_object() ? platform::string_or(e, "id") : std::string();
    // An entry without an id cannot be matched with the older list, so it is kept.
    if (id.empty() || !string_list_contains(legacy_ids, id)) kept.push_back(e);
  }
  *saved = std::move(kept);
}

bool save_handle_file() { return save_handle_snapshot(take_handle_snapshot()); }

bool save_handle_snapshot(const handle_snapshot& snapshot) {
  // With no handle signed in there is nothing to save, which counts as success.
  if (snapshot.store_id.empty()) return true;
  // Until the handle's file has been read, the lists may be empty or belong to another handle, and
  // writing them would replace good data.
  if (!snapshot.loaded) return false;
  // Taken in the same order as in load_handle_file: in the opposite order, a load and a save at
  // the same time could wait for each other.
  locked_file settings;
  open_locked_file(settings_file_path(), settings);  // held for the lock order only; a failure does not stop the save
  locked_file file;
  bool written = false;
  if (open_locked_file(handle_file_path_of(snapshot.store_id), file)) {
    written = write_locked_file(file, store_dump(build_handle_data(snapshot)));
  }
  close_locked_file(file);
  close_locked_file(settings);
  return written;
}

bool load_handle_file() {
  // Whatever an earlier sign-in loaded, only a load that succeeds now lets a save replace this handle's file.
  loaded_store_id.clear();
  // Succeeds without a handle, but loaded_store_id stays empty, so handle_file_loaded still
  // answers false.
  if (store_id.empty()) return true;
  const std::string handle_path = handle_file_path_of(store_id);
  locked_file settings;
  // Required here, unlike in a save, because the older lists and their owner are read from this
  // file.
  if (!open_locked_file(settings_file_path(), settings)) return false;
  std::string settings_text;
  if (!read_locked_file(settings, settings_text)) {
    close_locked_file(settings);
    return false;
  }
  // Settings that do not parse count as an empty object. migrate_legacy_saved then finds no saved
  // list and returns before its write, so the unreadable settings file is not overwritten.
  json settings_doc = json::object();
  if (!settings_text.empty()) {
    if (auto parsed = platform::parse_json(settings_text)) settings_doc = std::move(*parsed);
  }
  locked_file file;
  std::string text;
  if (!open_locked_file(handle_path, file) || !read_locked_file(file, text)) {
    close_locked_file(file);
    close_locked_file(settings);
    return false;
  }
  bool loaded = true;
  // An empty file is a new one, not a damaged one: it is rebuilt from the settings without a copy
  // being kept.
  auto doc = text.empty() ? std::nullopt : platform::parse_json(text);
  if (doc && handle_document_qualifies(*doc)) {
    // Done before the document is loaded, so messages another handle has claimed do not reach
    // saved_list.
    migrate_legacy_saved(settings_doc, settings, *doc);
    if (!load_handle_data(*doc)) {
      // Something in the file could not be read; the save after the sign-in would drop it, so keep the file.
      loaded = keep_damaged_copy(handle_path, text);
    }
  } else {
    // A file this program cannot use is kept aside before the rebuilt one takes its name.
    if (!text.empty() && !keep_damaged_copy(handle_path, text)) loaded = false;
    // When the copy could not be kept, the file and the shared lists stay as they were.
    if (loaded) {
      json rebuilt = rebuild_from_settings(settings_doc, settings);
      loaded = write_locked_file(file, store_dump(rebuilt));
      // Loaded even when the write failed: the handle can be used with the rebuilt data, but saves
      // stay refused because loaded_store_id is not set.
      load_handle_data(rebuilt);
    }
  }
  close_locked_file(file);
  close_locked_file(settings);
  // Set last, after the document has been loaded and a copy kept where one was needed; from here
  // on saves may replace the file.
  if (loaded) loaded_store_id = store_id;
  return loaded;
}

}  // namespace phone
