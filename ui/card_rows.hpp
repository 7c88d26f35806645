#pragma once
// The rows of the card's list pages: what each row shows (kind, height, texts, the avatar's handle) and which item
// of its source list it stands for, so that a command acts on that item even after a worker changed the list.
// Built and read on the UI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/card_ids.hpp"

namespace ui {

enum row_kind : std::int32_t {
  row_placeholder = 0,
  row_handle = 1,
  row_info = 2,
  row_saved_message = 5,
};

struct list_row {
  std::int32_t height = 28;  // already scaled
  std::int32_t kind = row_placeholder;
  std::int32_t number = -1;  // the inbox index (Answer-phone), the saved message's number (Saved messages)
  std::int32_t ref = -1;     // the index in saved_list or call_log when built
  std::string key;           // the handle whose avatar the row shows
  std::string title;         // UTF-8; also the list's item text
  std::string detail;
  // What the row is about, kept with it: a message id, or a call's id, txid and time, or a handle.
  std::string item_id;
  std::int64_t item_time = 0;
  std::string item_txid;  // calls only: one invite can leave several entries, told apart by their ids
};

// Which item a row stands for, the same after the list is rebuilt wherever the item now sits; empty for rows that
// stand for none.
std::string row_identity(const list_row& row);

// The rows of the page shown.
extern std::vector<list_row> list_rows;

// The calls the Call history page lists.
extern call_filter_mode call_filter;

void add_placeholder_row(const std::string& text);
void add_info_row(const std::string& title, const std::string& detail);

// The builders of the list pages; each appends to list_rows and asks for the avatars of its handle rows. They take
// state_mutex themselves for the store's lists (never hold it when calling).
void fill_contact_rows();
void fill_inbox_rows();
void fill_saved_rows();
void fill_call_history_rows();
void fill_fee_rows();
void fill_blocked_rows();
// Clears list_rows and builds the page's rows (menu pages build none).
void build_page_rows(card_page page);

// "m:ss" of a saved message's audio: bytes x 2 / 8000 seconds for "ima", bytes / 1625 otherwise, at least 1.
std::string saved_duration(const std::string& codec, std::size_t audio_bytes);

}  // namespace ui
