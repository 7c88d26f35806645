/*
 * Turns the store's and the wallet's lists into the rows the card shows, one builder for each list
 * page. build_page_rows empties list_rows and runs the page's builder, which appends its rows or a
 * single placeholder. Shared lists are read under state_mutex, and rows that need an avatar are
 * added after it is released. Titles are repaired for display, while item_id keeps the raw value
 * that commands and row_identity rely on.
 */
#include "ui/card_rows.hpp"

#include <cstdio>
#include <mutex>

#include "phone/call_state.hpp"
#include "phone/service_loop.hpp"
#include "phone/services.hpp"
#include "phone/store.hpp"
#include "phone/store_edits.hpp"
#include "phone/wallet_view.hpp"
#include "ui/avatar_cache.hpp"
#include "ui/status_line.hpp"
#include "ui/ui_state.hpp"

namespace ui {

std::vector<list_row> list_rows;
call_filter_mode call_filter = call_filter_mode::all;

namespace {

// Text from the store or the wallet on its way to the screen: malformed UTF-8 becomes U+FFFD.
std::string valid_utf8(const std::string& text) { return phone::wide_to_utf8(phone::utf8_to_wide(text)); }

// Makes handles comparable by their local part, whatever their case.
std::string local_lower(const std::string& handle) { return phone::lowercase(phone::handle_local_part(handle)); }

void add_handle_row(list_row row) {
  row.kind = row_handle;
  row.height = S(68);
  // Must come before the move below, which leaves row.key unspecified.
  request_avatar(row.key);
  list_rows.push_back(std::move(row));
}

}  // namespace

// Leaves kind, id and time at their defaults, so row_identity gives an empty string for it.
void add_placeholder_row(const std::string& text) {
  list_row row;
  row.height = S(28);
  row.title = text;
  list_rows.push_back(std::move(row));
}

void add_info_row(const std::string& title, const std::string& detail) {
  list_row row;
  row.kind = row_info;
  row.height = S(68);
  row.title = title;
  row.detail = detail;
  list_rows.push_back(std::move(row));
}

std::string saved_duration(const std::string& codec, std::size_t audio_bytes) {
  // Whole seconds, rounded down: 16000 bytes of "ima" give 32000 / 8000 = 4, shown as "0:04", and
  // 130000 bytes of another codec give 80, shown as "1:20".
  std::size_t secs = codec == "ima" ? audio_bytes * 2 / 8000 : audio_bytes / 1625;
  if (secs < 1) secs = 1;
  char text[32];
  std::snprintf(text, sizeof text, "%zu:%02zu", secs / 60, secs % 60);
  return text;
}

void fill_contact_rows() {
  const std::vector<phone::contact> contacts = phone::read_wallet_view().contacts;  // empty without a wallet
  if (contacts.empty()) return add_placeholder_row("No contacts yet.");
  for (const phone::contact& c : contacts) {
    list_row row;
    // Without an '@' find returns npos and substr keeps the whole text.
    row.key = c.dest.substr(0, c.dest.find('@'));
    row.title = valid_utf8(c.dest);
    row.detail = valid_utf8(c.note);
    row.item_id = c.dest;
    add_handle_row(std::move(row));
  }
}

// Rows are collected under the lock and added after it, so request_avatar isn't called while
// state_mutex is held.
void fill_inbox_rows() {
  std::vector<list_row> rows;
  {
    std::lock_guard lock(phone::state_mutex);
    for (std::size_t i = 0; i < phone::inbox.size(); ++i) {
      const phone::inbox_item& item = phone::inbox[i];
      list_row row;
      row.number = static_cast<std::int32_t>(i);
      // A message without a sender is keyed and titled by its own id.
      row.key = item.from.empty() ? item.id : item.from;
      row.title = valid_utf8(row.key);
      row.detail = format_message_time(item.ts);
      if (item.secs > 0) row.detail += "    " + std::to_string(item.secs) + "s";
      row.item_id = item.id;
      row.item_time = item.ts;
      rows.push_back(std::move(row));
    }
  }
  for (list_row& row : rows) add_handle_row(std::move(row));
  // Still correct after the loop: moving from the elements doesn't change the vector's size.
  if (rows.empty()) {
    add_placeholder_row(phone::wallet_view_connected() ? "No messages yet." : "Connect Keldra as the recipient.");
  }
}

void fill_saved_rows() {
  std::lock_guard lock(phone::state_mutex);
  // Runs before the loop, under the lock it needs, because the rows copy item.n.
  phone::number_saved_messages_locked();
  const std::string me = local_lower(phone::own_handle);
  bool any = false;
  for (std::size_t j = 0; j < phone::saved_list.size(); ++j) {
    const phone::saved_item& item = phone::saved_list[j];
    // Messages from the user's own handle are left out. The empty test matters: without it, an
    // unknown own handle would match every item that has no sender.
    if (!me.empty() && local_lower(item.from) == me) continue;
    list_row row;
    row.kind = row_saved_message;
    row.height = S(86);
    row.number = item.n;
    // The index in saved_list, which differs from the row's position once an item has been
    // skipped.
    row.ref = static_cast<std::int32_t>(j);
    const std::string from = phone::handle_local_part(item.from);
    row.title = from.empty() ? "from someone" : "from " + valid_utf8(from);
    if (!item.audio.empty()) row.detail = saved_duration(item.codec, item.audio.size());
    row.item_id = item.id;
    list_rows.push_back(std::move(row));
    any = true;
  }
  if (!any) add_placeholder_row("No saved messages.");
}

void fill_call_history_rows() {
  std::lock_guard lock(phone::state_mutex);
  std::string me = local_lower(phone::own_handle);
  // The store's id stands in for the user when there is no own handle.
  if (me.empty()) me = phone::store_id;
  bool any = false;
  // Goes from the last entry to the first; the test comes before the decrement, so the unsigned
  // index is safe at zero.
  for (std::size_t k = phone::call_log.size(); k-- > 0;) {
    const phone::call_item& call = phone::call_log[k];
    const std::string from = local_lower(call.from);
    const std::string to = local_lower(call.to);
    // A call from the user to the same handle is neither outgoing nor incoming, and so is one
    // between two others. Both appear only when the filter doesn't ask for a direction.
    const bool outgoing = !me.empty() && from == me && to != me;
    const bool incoming = !me.empty() && to == me && from != me;
    if (call.hide && call_filter != call_filter_mode::with_hidden) continue;
    if (call_filter == call_filter_mode::outgoing && !outgoing) continue;
    if (call_filter == call_filter_mode::incoming && !incoming) continue;
    list_row row;
    row.kind = row_info;
    row.height = S(72);
    row.ref = static_cast<std::int32_t>(k);
    const std::string when = format_message_time(call.ts);
    if (call.missed) {
      // Names the other side: for a user "ann", a missed call from ann to bob reads "Missed call
      // to bob". Anything not outgoing is worded as coming from the caller.
      row.title = outgoing ? "Missed call to " + valid_utf8(phone::handle_local_part(call.to))
                           : "Missed call from " + valid_utf8(call.from);
      row.detail = when;
    } else {
      row.title = valid_utf8(call.from) + "   to   " + valid_utf8(call.to);
      row.detail = when + (when.empty() ? "" : "    ") + std::to_string(call.secs) + " seconds    " +
                   phone::format_amount(call.sats);
    }
    if (call.hide) row.detail += "    hidden";
    row.item_id = call.id;
    row.item_txid = call.txid;
    row.item_time = call.ts;
    list_rows.push_back(std::move(row));
    any = true;
  }
  // Separates an empty log from one whose entries were all passed over, which also happens when
  // every call is hidden.
  if (!any) add_placeholder_row(phone::call_log.empty() ? "No calls yet." : "No calls in this filter.");
}

// Fixed text, not read from the wallet or the settings. With no id and no time, these rows have no
// identity.
void fill_fee_rows() {
  add_info_row("Connecting", "1p in BSV, at the rate. Miner fee, 100 sats per kb.");
  add_info_row("Talking", "Miner fee, 100 sats per kb, plus 2 sats.");
  add_info_row("A message", "Miner fee, 100 sats per kb, plus 2 sats.");
  add_info_row("Ring, answer, hang-up", "Miner fee, 100 sats per kb, plus 2 sats.");
}

void fill_blocked_rows() {
  std::vector<std::string> blocked;
  {
    std::lock_guard lock(phone::state_mutex);
    // Copied so that the lock is gone before the avatars are requested.
    blocked = phone::blocked_handles;
  }
  if (blocked.empty()) return add_placeholder_row("No one is blocked.");
  for (const std::string& handle : blocked) {
    list_row row;
    row.key = handle;
    row.title = valid_utf8(handle);
    row.item_id = handle;
    add_handle_row(std::move(row));
  }
}

// Joins kind, time and id: a blocked "ann" gives "1:0:ann". The number and ref fields stay out
// because they can change when the list does.
std::string row_identity(const list_row& row) {
  if (row.kind == row_placeholder || (row.item_id.empty() && row.item_time == 0)) return {};
  return std::to_string(row.kind) + ":" + std::to_string(row.item_time) + ":" + row.item_id;
}

void build_page_rows(card_page page) {
  // The builders only append, so without this the old page's rows would stay above the new ones.
  // It also leaves menu pages with no rows.
  list_rows.clear();
  switch (page) {
    case card_page::contacts: return fill_contact_rows();
    case card_page::answer_phone: return fill_inbox_rows();
    case card_page::saved_messages: return fill_saved_rows();
    case card_page::call_history: return fill_call_history_rows();
    case card_page::fee_list: return fill_fee_rows();
    case card_page::blocked: return fill_blocked_rows();
    default: return;
  }
}

}  // namespace ui
