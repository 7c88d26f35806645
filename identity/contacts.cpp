/*
 * Serves the contact list out of the wallet's memory. Each operation locks the wallet, loads it
 * and works on the shared wallet::contacts; the two edits then save the wallet before they report
 * success. Destinations are normalised before they are compared with the stored ones.
 */
#include "identity/contacts.hpp"

#include <algorithm>

#include "wallet/wallet_document.hpp"

namespace identity {

std::string list_contacts(std::vector<wallet::contact>& out) {
  // Emptied before the load, so an error never leaves the caller's earlier entries behind.
  out.clear();
  auto lock = wallet::lock_wallet();
  if (!wallet::load_wallet()) return contacts_error_no_wallet;
  out = wallet::contacts;
  return {};
}

std::string add_contact(const std::string& destination, const std::string& note) {
  auto lock = wallet::lock_wallet();
  if (!wallet::load_wallet()) return contacts_error_no_wallet;
  const std::string dest = wallet::normalize_contact_dest(destination);
  if (dest.empty()) return contacts_error_empty_dest;
  std::string kept_note = wallet::normalize_contact_note(note);
  auto it = std::find_if(wallet::contacts.begin(), wallet::contacts.end(),
                         [&](const wallet::contact& c) { return c.dest == dest; });
  // The search stops at the first match, so later duplicates keep their old notes.
  if (it != wallet::contacts.end()) it->note = std::move(kept_note);
  else wallet::contacts.push_back(wallet::contact{dest, std::move(kept_note)});
  if (!wallet::save_wallet()) return contacts_error_save;
  return "success";
}

std::string remove_contact(const std::string& destination) {
  auto lock = wallet::lock_wallet();
  if (!wallet::load_wallet()) return contacts_error_no_wallet;
  const std::string dest = wallet::normalize_contact_dest(destination);
  const auto removed = std::erase_if(wallet::contacts, [&](const wallet::contact& c) { return c.dest == dest; });
  // Nothing matched, so the list is unchanged and needs no save.
  if (removed == 0) return contacts_error_not_listed;
  if (!wallet::save_wallet()) return contacts_error_save;
  return "success";
}

}  // namespace identity
