#include "wallet/own_splits.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_access.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/phone_payments.hpp"
#include "wallet/text.hpp"

namespace wallet {
namespace {

// The splits this process knows, oldest first, each once, as the file lists them.
std::vector<std::string> split_order;

void note_split(const std::string& txid) {
  own_split_txids.insert(txid);
  own_split_txids.insert(reverse_hex64(txid));
  const std::string lower = lowercase(txid);
  std::erase_if(split_order, [&](const std::string& known) { return lowercase(known) == lower; });
  split_order.push_back(txid);
  if (split_order.size() > own_splits_kept) {
    split_order.erase(split_order.begin(), split_order.end() - static_cast<std::ptrdiff_t>(own_splits_kept));
  }
}

}  // namespace

std::string own_splits_path() { return coin_state_file_path(splits_file_suffix); }

void load_own_splits() {
  const auto document = read_coin_file(own_splits_path());
  if (!document) return;
  const nlohmann::json* txids = platform::member(*document, "txids");
  if (txids == nullptr || !txids->is_array()) return;
  for (const nlohmann::json& txid : *txids) {
    if (!txid.is_string() || !is_hex64(txid.get_ref<const std::string&>())) continue;
    if (own_split_txids.count(txid.get_ref<const std::string&>()) != 0) continue;
    note_split(txid.get<std::string>());
  }
}

void remember_own_split(const std::string& txid) {
  if (!is_hex64(txid)) return;
  // Another run of this wallet may have split since this one last looked: its splits stay in the file.
  load_own_splits();
  note_split(txid);
  write_coin_file(own_splits_path(), nlohmann::json{{"txids", split_order}}.dump());
}

void clear_own_split_order() { split_order.clear(); }

}  // namespace wallet
