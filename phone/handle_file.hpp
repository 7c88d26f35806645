// The per-handle file "phone-<file id>.json": what one handle keeps (answer-phone, price, greeting, blocked
// handles, saved and received messages, call log) and a copy of the program settings that overrides the settings
// file while the handle is signed in. Built on the first sign-in from what older versions kept in the settings file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "phone/store.hpp"

namespace phone {

// What the per-handle file is written from, copied out of the store so that the writing needs no state_mutex.
struct handle_snapshot {
  std::string store_id;
  bool loaded = false;  // this sign-in's load succeeded
  bool answer_phone_on = false;
  std::int32_t phone_fee = 1;
  bool greet_on = false;
  std::string greet_audio;
  std::vector<std::string> blocked_handles;
  std::vector<std::string> heard_ids;
  std::vector<std::string> tomb_ids;
  std::vector<saved_item> saved_list;
  std::vector<call_item> call_log;
  std::vector<inbox_item> inbox;  // without the parts
};

// Caller holds state_mutex.
handle_snapshot take_handle_snapshot();
// Writes a snapshot to its handle's file, with the same rules as save_handle_file. Caller holds store_mutex.
bool save_handle_snapshot(const handle_snapshot& snapshot);

// Writes the file of store_id from memory. Caller holds state_mutex and store_mutex. Does nothing (true) when no
// handle is signed in; writes nothing (false) when this sign-in's load did not succeed, so an existing file is
// never replaced by an empty store.
bool save_handle_file();
// Loads, or builds on the first sign-in, the file of store_id into the emptied store. Caller holds state_mutex and
// store_mutex. False when a file could not be opened or read: the store then stays empty and later saves leave
// the file alone until a load succeeds.
bool load_handle_file();

nlohmann::json build_handle_data();
nlohmann::json build_handle_data(const handle_snapshot& snapshot);
// Applies a document to the store. A value of the wrong type is skipped (what else the document holds still
// applies); false when anything was skipped, so the caller keeps a copy of the file before it is saved over.
bool load_handle_data(const nlohmann::json& doc);
// The hand-over of the older one-file store's saved messages to exactly one handle. settings_doc is the settings
// file's document, written back through the held settings file when the owner is set.
struct locked_file;
void migrate_legacy_saved(nlohmann::json& settings_doc, const locked_file& settings_file, nlohmann::json& doc);
// A handle document of this program: an object with "saved", "calls", "inbox" or "answerphone".
bool handle_document_qualifies(const nlohmann::json& doc);

// Whether this sign-in's load succeeded (tests).
bool handle_file_loaded();

}  // namespace phone
