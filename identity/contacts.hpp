#pragma once
// The user's contact list, kept in the wallet document ("contacts") of a wallet of either form. Destinations are
// normalised (handle lower-cased without the own domain, a paymail of another domain lower-cased, a 1-address as
// it is); notes are trimmed and kept to 80 bytes, never cut inside a character. The list keeps its order and may
// hold duplicates from the file; adding never creates one. Each operation takes wallet_mutex and loads the bound
// wallet first.
#include <string>
#include <vector>

#include "wallet/wallet_state.hpp"

namespace identity {

inline constexpr const char* contacts_error_no_wallet = "error: no Keldra wallet. Create first.";
inline constexpr const char* contacts_error_empty_dest = "error: enter a handle, paymail, or 1-address.";
inline constexpr const char* contacts_error_not_listed = "error: that contact is not in the list.";
// The change stays in memory (and reaches the file with the next save that succeeds), but the user is told.
inline constexpr const char* contacts_error_save = "error: the contact list could not be saved to the wallet file.";

// Empty text on success (the list in stored order), else the error text.
std::string list_contacts(std::vector<wallet::contact>& out);
// Replaces the note of the first contact with that destination, or appends one. "success" or an error text.
std::string add_contact(const std::string& destination, const std::string& note);
// Removes every contact with that destination. "success" or an error text.
std::string remove_contact(const std::string& destination);

}  // namespace identity
