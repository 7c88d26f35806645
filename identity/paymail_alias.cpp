// The wallet's handle and what Keldra may change under a loaded wallet.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "identity/paymail_registry.hpp"
#include "identity/wallet_registry.hpp"
#include "identity/wallet_status.hpp"
#include "platform/json_access.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_file.hpp"
#include "wallet/wallet_state.hpp"

namespace identity {
namespace {

using nlohmann::json;

// A receive count as the file gives it: whole numbers only, clamped to the searchable range.
bool count_of(const json& value, std::uint32_t& out) {
  // A number written with a fraction, even 3.0, is a float to the JSON library and is refused
  // here.
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) {
    // The limit is applied in 64 bits, before narrowing; cast first, 4294967297 would turn into 1.
    out = static_cast<std::uint32_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), wallet::max_receive_index));
    return true;
  }
  const std::int64_t n = value.get<std::int64_t>();
  // The parser stores non-negative integers as unsigned, so a parsed value that gets here is
  // negative and becomes 0.
  out = static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, wallet::max_receive_index));
  return true;
}

}  // namespace

std::string paymail_alias_from_handle(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size() && (text[begin] == '@' || text[begin] == '$' || text[begin] == ' ')) ++begin;
  std::size_t end = text.size();
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  std::string alias = text.substr(begin, end - begin);
  // The leading "@" must be gone by now, or the cut would leave nothing of "@alice".
  if (auto at = alias.find('@'); at != std::string::npos) alias.resize(at);
  for (char& c : alias) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return alias;
}

// Works on the loaded wallet's shared state and takes no wallet lock here. An alias the wallet has
// is claimed again; without one, the registry is asked which name the identity key already owns.
void ensure_paymail_alias() {
  if (!wallet::wallet_is_hd || wallet::identity_pub.empty()) return;
  wallet::paymail_alias = paymail_alias_from_handle(wallet::paymail_alias);
  bool from_registry = false;
  if (wallet::paymail_alias.empty()) {
    wallet::paymail_alias = registry_name_for_pubkey(wallet::identity_pub);
    if (wallet::paymail_alias.empty()) return;
    from_registry = true;
  }
  claim_registry_name(wallet::paymail_alias, wallet::identity_pub, wallet::main_address);
  set_wallet_name_to_handle(wallet::bound_wallet_id);
  // Only a name that came from the registry is new to the wallet, so a plain renewal does not save
  // it again.
  if (from_registry) wallet::save_wallet();
}

// The order matters: the sync brings in the alias that is then claimed and the avatar that is then
// published, and the claim creates the entry the avatar is written to.
void refresh_paymail_event() {
  sync_wallet_metadata();
  ensure_paymail_alias();
  if (!wallet::identity_pub.empty()) set_registry_avatar();
}

void sync_wallet_metadata() {
  if (wallet::main_priv.empty() || wallet::main_address.empty()) return;
  const std::string path = wallet::wallet_file_path();
  if (path.empty()) return;
  json document;
  if (!wallet::read_wallet_document(path, document)) return;

  // Declared after the document, so it runs before the document is destroyed, on each way out from
  // here on.
  struct wiper {
    json& document;
    ~wiper() { wallet::cleanse_document(document); }
  } wipe_keys{document};

  const std::uint32_t main_count_before = wallet::recv_counts[1];
  if (const json* recv = platform::member(document, "recv"); recv != nullptr && recv->is_array()) {
    const std::size_t n = std::min<std::size_t>(recv->size(), wallet::account_count);
    for (std::size_t k = 0; k < n; ++k) {
      std::uint32_t count = 0;
      // Counts only rise: 7 in the file against 9 in memory leaves 9, so addresses already handed
      // out stay covered.
      if (count_of((*recv)[k], count) && count > wallet::recv_counts[k]) wallet::recv_counts[k] = count;
    }
  }
  const json* avatar = platform::member(document, "ord_avatar");
  // A missing avatar clears the one in memory, while a missing paymail below leaves the alias as
  // it is.
  if (avatar != nullptr && avatar->is_string()) wallet::ord_avatar = avatar->get<std::string>();
  else wallet::ord_avatar.clear();
  if (auto alias = platform::get_string(document, "paymail")) wallet::paymail_alias = *alias;
  // Keys are derived again only when the count at index 1 grew, which keeps the frequent unchanged
  // refresh cheap.
  if (wallet::wallet_is_hd && wallet::recv_counts[1] != main_count_before) wallet::derive_wallet_keys();
}

std::string get_main_address() {
  auto lock = wallet::lock_wallet();
  if (!wallet::load_wallet()) return {};
  // The return value is built before the lock is released, so the address is copied while still
  // guarded.
  return wallet::main_address;
}

}  // namespace identity
